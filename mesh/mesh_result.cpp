/*
 * Maps a mesh load's result code to the name and message of its table entry; codes 1 to 9 each
 * name one entry, and any other code, 0 included, gives null.
 */
#include "mesh/mesh_result.h"

const MeshResultText kMeshResultTexts[9] = {
    {"RES_UNKNOWN", "Unknown mesh load error"},
    {"RES_FILE_OPEN_ERROR", "Unable to open file"},
    {"RES_FILE_FORMAT_ERROR", "Unexpected file format"},
    {"RES_FILE_VERSION_ERROR", "Incompatible file version"},
    {"RES_NO_MATERIAL_MANAGER", "Unable to find material manager in Render Kernel"},
    {"RES_UNSUPPORTED_MATERIAL", "Unable to create requested material"},
    {"RES_UNKNOWN_MATERIAL", "Unable to find the type of a requested material"},
    {"RES_FAIL_CHUNK_CREATE", "Failed to create geometry chunk"},
    {"RES_FILE_DATA_ERROR", "File contains invalid data"},
};

const char* MeshResultName(uint32_t code) {
    // Code 1 reads entry 0 and code 9 entry 8, so the range check keeps every read inside the
    // table's nine entries.
    return code >= 1 && code <= 9 ? kMeshResultTexts[code - 1].name : nullptr;
}

const char* MeshResultMessage(uint32_t code) {
    return code >= 1 && code <= 9 ? kMeshResultTexts[code - 1].message : nullptr;
}
