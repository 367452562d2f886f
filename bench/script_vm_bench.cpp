// The script machine beside Lua 5.4 embedded in the same process: a counting loop, recursive
// fib, a sieve, string building and method calls, each the same program in both languages.
// Every iteration checks the result code ("ER_Done": a time-out would look fast) and the
// value. Each run stays within the machine's 16,777,216-byte time-out. Then the load, verify
// and link of a generated library of about 200 KiB beside Lua loading the same program's
// precompiled chunk and beside reading the library's file, and the release of
// a linked list of 100,000 and of 1,000,000 script objects (linear: a ratio of about 10).
#include <benchmark/benchmark.h>
#include <lua5.4/lauxlib.h>
#include <lua5.4/lua.h>
#include <lua5.4/lualib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "script/compiler/testing/program_generator.h"
#include "script/vm/gs_context.h"
#include "script/vm/gs_thread.h"
#include "script/vm/reference_region.h"
#include "script/vm/testing/script_runner.h"

namespace {

using GSRuntime::testing::ScriptRun;
using GSRuntime::testing::ScriptRunner;

struct Workload {
    const char* name;
    const char* gs;   // class T with "int Run()"
    const char* lua;  // defines run()
    int expected;
};

const Workload kWorkloads[] = {
    {"loop",
     "class T { int Run() { int i, s = 0; for (i = 0; i < 300000; i++) s = s + (i & 7); "
     "return s; } };",
     "function run() local s = 0 for i = 0, 299999 do s = s + (i & 7) end return s end", 1050000},
    {"fib",
     "class T { int Fib(int n) { if (n < 2) return n; return Fib(n - 1) + Fib(n - 2); } "
     "int Run() { return Fib(22); } };",
     "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end "
     "function run() return fib(22) end",
     17711},
    {"sieve",
     "class T { int Run() { int n = 30000; int[] composite = new int[n]; int i, j, count = 0; "
     "for (i = 2; i < n; i++) { if (composite[i] == 0) { count++; "
     "for (j = i + i; j < n; j = j + i) composite[j] = 1; } } return count; } };",
     "function run() local n = 30000 local composite = {} local count = 0 "
     "for i = 2, n - 1 do if not composite[i] then count = count + 1 "
     "for j = i + i, n - 1, i do composite[j] = true end end end return count end",
     3245},
    {"strings",
     "class T { int Run() { string s = \"\"; int i; for (i = 0; i < 2000; i++) s = s + i; "
     "return s.size(); } };",
     "function run() local s = \"\" for i = 0, 1999 do s = s .. i end return #s end", 6890},
    {"method_calls",
     "class Counter { public int n; public void Add(int x) { n = n + x; } };\n"
     "class T { int Run() { Counter c = new Counter(); int i; for (i = 0; i < 100000; i++) "
     "c.Add(i & 3); return c.n; } };",
     "local Counter = {} Counter.__index = Counter "
     "function Counter.new() return setmetatable({n = 0}, Counter) end "
     "function Counter:add(x) self.n = self.n + x end "
     "function run() local c = Counter.new() for i = 0, 99999 do c:add(i & 3) end return c.n end",
     150000},
};

void BM_Script(benchmark::State& state, const Workload* w) {
    ScriptRunner runner;
    if (!runner.Load(w->gs)) {
        state.SkipWithError(("does not load: " + runner.messages).c_str());
        return;
    }
    for (auto _ : state) {
        ScriptRun run = runner.Run("T", "$int@T::Run()");
        if (run.result != GSRuntime::ER_Done || run.AsInt() != w->expected) {
            state.SkipWithError(
                ("result " + std::to_string(run.result) + ", value " + std::to_string(run.AsInt()))
                    .c_str());
            return;
        }
    }
}

void BM_Lua(benchmark::State& state, const Workload* w) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_dostring(L, w->lua) != LUA_OK) {
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    for (auto _ : state) {
        lua_getglobal(L, "run");
        if (lua_pcall(L, 0, 1, 0) != LUA_OK || lua_tointeger(L, -1) != w->expected) {
            state.SkipWithError("the Lua program failed");
            break;
        }
        lua_pop(L, 1);
    }
    lua_close(L);
}

const bool kRegistered = [] {
    for (const Workload& w : kWorkloads) {
        std::string ours = std::string("BM_Script/") + w.name;
        std::string peer = std::string("BM_Lua/") + w.name;
        benchmark::RegisterBenchmark(ours.c_str(), BM_Script, &w)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(peer.c_str(), BM_Lua, &w)->Unit(benchmark::kMillisecond);
        bench::CompareTo(ours, peer);
    }
    return true;
}();

int AppendChunk(lua_State*, const void* bytes, size_t size, void* out) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), size);
    return 0;
}

// A generated library of about 200 KiB, written once, and the same program in Lua, compiled
// once and dumped as luac writes it (debug information kept, as the library keeps its lines).
struct BigLibrary {
    ScriptRunner runner;
    std::string path;
    size_t bytes = 0;
    size_t functions = 0;
    std::string luaChunk;
    size_t luaFunctions = 0;
    BigLibrary() {
        GSCompiler::GeneratedProgram p = GSCompiler::GenerateProgram(8000);
        std::string messages;
        std::vector<uint8_t> image =
            ScriptRunner::CompileImage({{"big.gs", p.gs}}, "big.gs", &messages);
        path = (runner.folder / "big.gsl").string();
        bytes = image.size();
        GSRuntime::testing::WriteFile(path, image);
        GSRuntime::GSMachine machine;
        machine.AddLibrary("bench", runner.folder.string(), "big.gsl");
        if (const GSRuntime::GSLibrary* lib = machine.GetLibraryByName("big.gsl"))
            for (const auto& c : lib->classes)
                functions += c->functions.size();
        // Every function of the Lua text opens a line, and the chunk is one more.
        luaFunctions = 1;
        for (size_t at = p.lua.find("\nfunction "); at != std::string::npos;
             at = p.lua.find("\nfunction ", at + 1))
            ++luaFunctions;
        lua_State* L = luaL_newstate();
        if (luaL_loadbuffer(L, p.lua.data(), p.lua.size(), "=big.lua") != LUA_OK ||
            lua_dump(L, AppendChunk, &luaChunk, 0) != 0)
            luaChunk.clear();
        lua_close(L);
    }
};
BigLibrary& Big() {
    static BigLibrary big;
    return big;
}

void BM_LoadLibrary(benchmark::State& state) {
    BigLibrary& big = Big();
    if (big.bytes == 0) {
        state.SkipWithError("the generated program does not compile");
        return;
    }
    for (auto _ : state) {
        GSRuntime::GSMachine machine;
        machine.AddLibrary("bench", big.runner.folder.string(), "big.gsl");
        if (machine.GetLibraryByName("big.gsl") == nullptr) {
            state.SkipWithError("the library does not load");
            return;
        }
    }
    state.counters["file_bytes"] = static_cast<double>(big.bytes);
    state.counters["functions"] = static_cast<double>(big.functions);
}
BENCHMARK(BM_LoadLibrary)->Unit(benchmark::kMicrosecond);

// The peer: Lua 5.4 loading the same program's precompiled chunk from memory into a fresh state,
// which then goes, as the machine does.
void BM_LuaLoadChunk(benchmark::State& state) {
    BigLibrary& big = Big();
    if (big.luaChunk.empty()) {
        state.SkipWithError("the Lua program does not compile");
        return;
    }
    for (auto _ : state) {
        lua_State* L = luaL_newstate();
        const bool loaded = L != nullptr && luaL_loadbuffer(L, big.luaChunk.data(),
                                                            big.luaChunk.size(), "=big") == LUA_OK;
        if (L != nullptr) lua_close(L);
        if (!loaded) {
            state.SkipWithError("the Lua chunk does not load");
            return;
        }
    }
    state.counters["file_bytes"] = static_cast<double>(big.luaChunk.size());
    state.counters["functions"] = static_cast<double>(big.luaFunctions);
}
BENCHMARK(BM_LuaLoadChunk)->Unit(benchmark::kMicrosecond);
HALVEX_BENCH_COMPARE("BM_LoadLibrary", "BM_LuaLoadChunk");

// The ceiling: what a careful loader does at best to have the bytes, and no more. Open, size,
// one read into a buffer that is not cleared first, close.
void BM_ReadFile(benchmark::State& state) {
    BigLibrary& big = Big();
    for (auto _ : state) {
        const int fd = ::open(big.path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            state.SkipWithError("the library file does not open");
            if (fd >= 0) ::close(fd);
            return;
        }
        const size_t size = static_cast<size_t>(st.st_size);
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
        const ssize_t got = ::read(fd, bytes.get(), size);
        ::close(fd);
        if (got != static_cast<ssize_t>(size)) {
            state.SkipWithError("the library file reads short");
            return;
        }
        benchmark::DoNotOptimize(bytes.get());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMicrosecond);
HALVEX_BENCH_COMPARE("BM_LoadLibrary", "BM_ReadFile");

// A linked list built by a script, the nodes added in runs of 250,000 so that each stays inside
// the time-out; only the release of its holder is timed.
constexpr const char* kChainSource =
    "class Node { public Node next; };\n"
    "class Chain { Node head; void Grow(int n) { int i; for (i = 0; i < n; i++) {\n"
    "  Node m = new Node(); m.next = head; head = m; } } };";
constexpr int64_t kGrowRun = 250000;

void BM_ReleaseChain(benchmark::State& state) {
    ScriptRunner runner;
    GSRuntime::GSClass* cls =
        runner.Load(kChainSource) ? runner.library->FindClass("Chain") : nullptr;
    GSRuntime::GSFunction* grow =
        cls != nullptr ? cls->FindFunction(Kiv::PString("$void@Chain::Grow(int)")) : nullptr;
    if (grow == nullptr) {
        state.SkipWithError(("the chain program does not load: " + runner.messages).c_str());
        return;
    }
    const int64_t nodes = state.range(0);
    const long regionBefore = GSRuntime::ReferenceRegion::Get().LiveBlocks();
    for (auto _ : state) {
        state.PauseTiming();
        auto context = std::make_unique<GSRuntime::GSContext>();
        auto* chain = new GSRuntime::GSObject();
        bool built = chain->Instantiate(cls, context.get());
        if (!built) delete chain;
        for (int64_t made = 0; built && made < nodes; made += kGrowRun) {
            const auto n = static_cast<uint32_t>(std::min(kGrowRun, nodes - made));
            built = GSRuntime::testing::RunOnInstance(context.get(), chain->instance, grow, {n})
                        .result == GSRuntime::ER_Done;
        }
        state.ResumeTiming();
        if (!built) {
            state.SkipWithError("the chain could not be built");
            break;
        }
        GSRuntime::ReleaseReference(chain->instance);
        state.PauseTiming();
        const bool freed = GSRuntime::ReferenceRegion::Get().LiveBlocks() == regionBefore;
        context.reset();
        state.ResumeTiming();
        if (!freed) {
            state.SkipWithError("the release left objects behind");
            break;
        }
    }
    state.SetComplexityN(nodes);
}
BENCHMARK(BM_ReleaseChain)
    ->Arg(100000)
    ->Arg(1000000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
HALVEX_BENCH_COMPARE("BM_ReleaseChain/1000000", "BM_ReleaseChain/100000");

}  // namespace
