# Fails when the build puts a file under the staged install tree that the target halvex_stage
# does not build: a tree made from that target (scripts/demo) would then lack it, and a command
# that needs it would fail there alone. Run by ctest as
#   cmake -DBUILD_DIR=<build> -DSTAGE=<stage folder> -DNINJA=<ninja> -P check_stage_target.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var BUILD_DIR STAGE NINJA)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check_stage_target: ${var} not given")
    endif()
endforeach()

function(ninja_tool out)
    execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -t ${ARGN}
                    OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "check_stage_target: ninja -t ${ARGN} failed: ${err}")
    endif()
    string(REPLACE "\n" ";" lines "${text}")
    set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# Ninja names a file of the build folder relative to it, or by its absolute path where a rule
# wrote it so: both are brought to the relative form.
function(relative_to_build out path)
    string(FIND "${path}" "${BUILD_DIR}/" at)
    if(at EQUAL 0)
        string(LENGTH "${BUILD_DIR}/" skip)
        string(SUBSTRING "${path}" ${skip} -1 path)
    endif()
    set(${out} "${path}" PARENT_SCOPE)
endfunction()

file(RELATIVE_PATH stage_rel ${BUILD_DIR} ${STAGE})

# Every file any rule of the build writes under the stage.
ninja_tool(targets targets all)
set(staged)
foreach(line IN LISTS targets)
    string(REGEX REPLACE ":[^:]*$" "" path "${line}")
    relative_to_build(path "${path}")
    string(FIND "${path}" "${stage_rel}/" at)
    if(at EQUAL 0)
        list(APPEND staged "${path}")
    endif()
endforeach()
list(REMOVE_DUPLICATES staged)
list(LENGTH staged count)
if(count EQUAL 0)
    message(FATAL_ERROR "check_stage_target: the build names no file under ${STAGE}")
endif()

# Every file halvex_stage needs, built or read: the nodes of its dependency graph.
ninja_tool(graph graph halvex_stage)
set(built)
foreach(line IN LISTS graph)
    if(line MATCHES "\\[label=\"([^\"]+)\"")
        relative_to_build(path "${CMAKE_MATCH_1}")
        list(APPEND built "${path}")
    endif()
endforeach()

set(missing)
foreach(path IN LISTS staged)
    if(NOT path IN_LIST built)
        list(APPEND missing "${path}")
    endif()
endforeach()
if(missing)
    list(JOIN missing "\n  " text)
    message(FATAL_ERROR "halvex_stage does not build these files of the install tree:\n  ${text}")
endif()
message(STATUS "halvex_stage builds all ${count} files the build stages")
