// CDP archives. The LZSS coder packing and unpacking asset-like data (configuration text, mesh
// floats, texture-like gradients and some noise) beside zlib, a well-kept peer, at its default
// and best levels; the counter "ratio" is packed size over original size. Then an archive of
// 1,000 small files: packing them, the dsid and the tables, and writing the file; beside it the
// same files deflated by zlib and written one after the other (the ceiling: no tree, no tables).
// Level 9's packed size is held to the format's floor, the optimal parse of
// lzss_optimal_parse.h, worked out here on the same inputs.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "archive/cdp_archive.h"
#include "archive/cdp_dsid.h"
#include "archive/cdp_pack.h"
#include "archive/cdp_write.h"
#include "bench/lzss_optimal_parse.h"
#include "bench/ratio.h"
#include "configdata/config_text.h"
#include "configdata/tdb_container_tag.h"
#include "platform/kiv/os/lzss.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends n raw bytes from p, so floats and pixels go in as they lie in memory.
void Append(Bytes& out, const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}

// About 330 KB of what assets hold (its exact size is the counter "input_bytes").
const Bytes& AssetData() {
    // Built once per process on first use and shared by every benchmark in this group, so each
    // size and ratio refers to the same bytes.
    static const Bytes data = [] {
        Bytes out;
        // 1,500 lines drawn from only 97 part numbers and 13 mesh names, giving both coders long
        // repeated matches.
        for (int i = 0; i < 1500; ++i) {
            std::string line = "mesh-table { part-" + std::to_string(i % 97) + " { mesh \"body" +
                               std::to_string(i % 13) + ".im\" auto-create 1 } }\n";
            Append(out, line.data(), line.size());
        }
        // 16,384 floats (64 KiB) of a slowly changing sine: binary data whose bytes repeat only
        // loosely.
        for (int i = 0; i < 16384; ++i) {
            float v = std::sin(static_cast<float>(i) * 0.01f) * 40.0f;
            Append(out, &v, sizeof v);
        }
        // A 256 by 128 three-byte gradient, 98,304 bytes, whose neighbouring pixels differ by
        // small steps.
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 256; ++x) {
                uint8_t px[3] = {static_cast<uint8_t>(x), static_cast<uint8_t>(y * 2),
                                 static_cast<uint8_t>((x + y) / 2)};
                Append(out, px, 3);
            }
        // 16,384 bytes from a fixed-seed linear congruential step, taking the top byte of each
        // step. The fixed seed gives the same bytes in every run.
        uint32_t seed = 7;
        for (int i = 0; i < 16384; ++i) {
            seed = seed * 1664525u + 1013904223u;
            out.push_back(static_cast<uint8_t>(seed >> 24));
        }
        return out;
    }();
    return data;
}

void Report(benchmark::State& state, size_t packed, const char* label) {
    // The throughput counts the whole input once per iteration, whatever the packed size.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * AssetData().size()));
    // Uses the last iteration's packed size. For example, 100,000 bytes packed from 330,000 gives
    // a ratio of about 0.30.
    state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(AssetData().size());
    state.counters["input_bytes"] = static_cast<double>(AssetData().size());
    state.SetLabel(label);
}

Bytes LzssPack(int level) {
    const Bytes& in = AssetData();
    // The buffer is sized by CompressBound, then cut to the length CompressBlock returns.
    Bytes out(Kiv::LZSSCompress::CompressBound(static_cast<uint32_t>(in.size())));
    Kiv::LZSSCompress coder;
    out.resize(coder.CompressBlock(in.data(), static_cast<uint32_t>(in.size()), out.data(),
                                   static_cast<uint32_t>(out.size()), level));
    return out;
}

Bytes ZlibPack(int level) {
    const Bytes& in = AssetData();
    uLongf n = compressBound(in.size());
    Bytes out(n);
    // compress2 rewrites n from the buffer's capacity to the packed length, which the resize below
    // keeps.
    compress2(out.data(), &n, in.data(), in.size(), level);
    out.resize(n);
    return out;
}

void BM_LzssCompress(benchmark::State& state) {
    size_t packed = 0;
    for (auto _ : state) {
        Bytes out = LzssPack(static_cast<int>(state.range(0)));
        // Kept from the last iteration for Report, since every iteration packs the same input.
        packed = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, packed, "ours");
}
// Registers one run per level: 1, 6 and 9.
BENCHMARK(BM_LzssCompress)->Arg(1)->Arg(6)->Arg(9);

void BM_ZlibCompress(benchmark::State& state) {
    size_t packed = 0;
    for (auto _ : state) {
        Bytes out = ZlibPack(static_cast<int>(state.range(0)));
        packed = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, packed, "peer: zlib, a well-kept library");
}
BENCHMARK(BM_ZlibCompress)->Arg(1)->Arg(6)->Arg(9);

void BM_LzssDecompress(benchmark::State& state) {
    // Packed once before the timed loop, so only unpacking is measured.
    const Bytes packed = LzssPack(9);
    Bytes out(AssetData().size());
    Kiv::LZSSCompress coder;
    for (auto _ : state) {
        uint32_t n = coder.DecompressBlock(packed.data(), static_cast<uint32_t>(packed.size()),
                                           out.data(), static_cast<uint32_t>(out.size()));
        // This loop checks only the unpacked length, not the bytes.
        if (n != out.size()) state.SkipWithError("did not round-trip");
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, packed.size(), "ours");
}
BENCHMARK(BM_LzssDecompress);

void BM_ZlibDecompress(benchmark::State& state) {
    const Bytes packed = ZlibPack(9);
    Bytes out(AssetData().size());
    for (auto _ : state) {
        uLongf n = out.size();
        if (uncompress(out.data(), &n, packed.data(), packed.size()) != Z_OK)
            state.SkipWithError("did not round-trip");
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, packed.size(), "peer: zlib, a well-kept library");
}
BENCHMARK(BM_ZlibDecompress);

HALVEX_BENCH_COMPARE("BM_LzssCompress/9", "BM_ZlibCompress/9");
HALVEX_BENCH_COMPARE("BM_LzssCompress/1", "BM_ZlibCompress/1");
HALVEX_BENCH_COMPARE("BM_LzssDecompress", "BM_ZlibDecompress");

// --- the three corpora of level 9 -----------------------------------------------------------
// Text (/0): about 1.2 MB of configs as the text writer writes them, assets of varied names,
// numbers and KUIDs, their values padded to column 40. Binary (/1): this benchmark program (up to
// its first 4 MiB), one of the project's own built programs. Hand-written text (/2): the text
// files the program ships and those of its example assets (validator templates, interface
// texts, script library sources, configs and scripts of assets), read from the source tree. The
// exact sizes are the counter "input_bytes". Each is packed whole, at level 9 (the level archives
// use) beside zlib at level 6; the counter "size_vs_zlib6" is our packed size over zlib's,
// "size_vs_optimal" our packed size over the format's floor ("optimal_bytes"; ours is
// "packed_bytes"). Level 9 more than 3% above the floor fails the benchmark, as does a floor that
// is not one (a block of it that does not unpack to the input, or level 9 below it).

const Bytes& TextCorpus() {
    // Built once per process. The seeded generator makes the tree, and so the text, the same in
    // every run.
    static const Bytes data = [] {
        TDBTagRef root;
        uint32_t seed = 11;
        // The same step as AssetData with seed 11, shifted right by 8, so each draw is below 2^24
        // before its modulo.
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return seed >> 8;
        };
        const char* kinds[] = {"scenery", "traincar", "track", "mesh", "consist", "texture"};
        // 2,500 assets, each a container named asset-<i> under the root.
        for (int i = 0; i < 2500; ++i) {
            TDBTagRef asset;
            TDBContainerTag::SetKUID(asset, Kiv::PString("kuid"),
                                     KUID(static_cast<int32_t>(next() % 600000), i, 0));
            TDBContainerTag::SetString(asset, Kiv::PString("kind"),
                                       Kiv::PString(kinds[next() % 6]));
            TDBContainerTag::SetString(asset, Kiv::PString("username"),
                                       Kiv::PString("Asset " + std::to_string(next() % 100000) +
                                                    " by author " + std::to_string(next() % 500)));
            TDBContainerTag::SetInt(asset, Kiv::PString("halvex-build"),
                                    static_cast<int32_t>(next() % 5));
            TDBContainerTag::SetFloatArray(asset, Kiv::PString("position"),
                                           {static_cast<float>(next() % 10000) / 7.0f,
                                            static_cast<float>(next() % 100) / 3.0f});
            TDBTagRef table;
            for (int k = 0; k < 1 + static_cast<int>(next() % 6); ++k)
                TDBContainerTag::SetKUID(table, Kiv::PString(std::to_string(k)),
                                         KUID(static_cast<int32_t>(next() % 600000),
                                              static_cast<int32_t>(next() % 3000), 0));
            TDBContainerTag::SetContainer(asset, Kiv::PString("kuid-table"), table);
            TDBContainerTag::SetContainer(root, Kiv::PString("asset-" + std::to_string(i)), asset);
        }
        std::string text;
        // The whole tree is written as text, the form this corpus measures.
        AppendTagTreeText(root, text);
        return Bytes(text.begin(), text.end());
    }();
    return data;
}

const Bytes& BinaryCorpus() {
    static const Bytes data = [] {
        // Reads at most 4 MiB. An unreadable file gives an empty corpus, which BM_CorpusLzss9Pack
        // reports as "no corpus".
        Bytes out(4u << 20);
        FILE* f = std::fopen("/proc/self/exe", "rb");
        size_t n = f != nullptr ? std::fread(out.data(), 1, out.size(), f) : 0;
        if (f != nullptr) std::fclose(f);
        out.resize(n);
        return out;
    }();
    return data;
}

const Bytes& HandWrittenText() {
    static const Bytes data = [] {
        namespace fs = std::filesystem;
        std::vector<fs::path> files;
        // Only .txt and .gs files under the source tree's data and examples folders are taken.
        for (const char* folder : {"data", "examples"}) {
            std::error_code ec;
            // The error-code form ends a walk quietly on a missing or unreadable folder instead of
            // throwing.
            for (fs::recursive_directory_iterator it(fs::path(HALVEX_SOURCE_DIR) / folder, ec), end;
                 !ec && it != end; it.increment(ec)) {
                const fs::path& p = it->path();
                if (it->is_regular_file() && (p.extension() == ".txt" || p.extension() == ".gs"))
                    files.push_back(p);
            }
        }
        std::sort(files.begin(), files.end());  // the same bytes in every run
        Bytes out;
        for (const fs::path& p : files) {
            std::ifstream in(p, std::ios::binary);
            out.insert(out.end(), std::istreambuf_iterator<char>(in),
                       std::istreambuf_iterator<char>());
        }
        return out;
    }();
    return data;
}

const Bytes& Corpus(int64_t which) {
    // Any index other than 0 or 1 selects the hand-written text.
    return which == 0 ? TextCorpus() : which == 1 ? BinaryCorpus() : HandWrittenText();
}

const char* CorpusLabel(int64_t which) {
    return which == 0 ? "config text" : which == 1 ? "built program" : "hand-written text";
}

Bytes LzssPackAll(const Bytes& in, int level) {
    Bytes out(Kiv::LZSSCompress::CompressBound(static_cast<uint32_t>(in.size())));
    Kiv::LZSSCompress coder;
    out.resize(coder.CompressBlock(in.data(), static_cast<uint32_t>(in.size()), out.data(),
                                   static_cast<uint32_t>(out.size()), level));
    return out;
}

Bytes ZlibPackAll(const Bytes& in, int level) {
    uLongf n = compressBound(in.size());
    Bytes out(n);
    // A zlib failure gives an empty result, which BM_CorpusZlib6Pack turns into a skipped run.
    if (compress2(out.data(), &n, in.data(), in.size(), level) != Z_OK) return {};
    out.resize(n);
    return out;
}

void CorpusReport(benchmark::State& state, const Bytes& in, size_t packed) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    state.counters["input_bytes"] = static_cast<double>(in.size());
    state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(in.size());
    state.SetLabel(CorpusLabel(state.range(0)));
}

// The format's floor for a corpus, worked out once a run; empty when its block does not unpack
// to the corpus (then it is no floor of anything).
const bench::LzssOptimum& Floor(int64_t which) {
    // Each corpus's floor is kept in a static map, so the slow parse runs once per process across
    // repeated runs. A std::map keeps the returned reference valid as later corpora are inserted.
    static std::map<int64_t, bench::LzssOptimum> floors;
    auto found = floors.find(which);
    if (found != floors.end()) return found->second;
    const Bytes& in = Corpus(which);
    bench::LzssOptimum floor = bench::OptimalLzssParse(in.data(), in.size());
    Bytes out(in.size());
    Kiv::LZSSCompress coder;
    // The floor is checked with the same decoder the benchmarks use. A length or byte mismatch
    // resets it to an empty LzssOptimum, which HoldToFloor detects by a blockBytes of 0.
    if (coder.DecompressBlock(floor.block.data(), static_cast<uint32_t>(floor.block.size()),
                              out.data(), static_cast<uint32_t>(out.size())) != in.size() ||
        out != in)
        floor = {};
    // emplace's iterator points at the stored floor, whose reference is returned.
    return floors.emplace(which, std::move(floor)).first->second;
}

// How far above the floor level 9 may pack.
constexpr double kMostAboveFloor = 1.03;

void HoldToFloor(benchmark::State& state, size_t packed) {
    const bench::LzssOptimum& floor = Floor(state.range(0));
    // Without a valid floor the run is an error rather than a pass, since nothing can bound it.
    if (floor.blockBytes == 0) {
        state.SkipWithError("the optimal parse's block does not unpack to the input");
        return;
    }
    // For example, 1,030,000 packed bytes over a 1,000,000-byte floor gives 1.03, the most that
    // passes; one byte more fails.
    const double vsFloor = static_cast<double>(packed) / static_cast<double>(floor.blockBytes);
    state.counters["packed_bytes"] = static_cast<double>(packed);
    state.counters["optimal_bytes"] = static_cast<double>(floor.blockBytes);
    state.counters["size_vs_optimal"] = vsFloor;
    // Packing below the floor means the parse is not optimal, so this fails as well.
    if (packed < floor.blockBytes)
        state.SkipWithError(("level 9 packed " + std::to_string(packed) +
                             " bytes, below the optimal parse's " +
                             std::to_string(floor.blockBytes) + ": that is no floor")
                                .c_str());
    else if (vsFloor > kMostAboveFloor)
        state.SkipWithError(("level 9 packed " + std::to_string(packed) + " bytes, " +
                             std::to_string(vsFloor) + " times the optimal parse's " +
                             std::to_string(floor.blockBytes))
                                .c_str());
}

void BM_CorpusLzss9Pack(benchmark::State& state) {
    const Bytes& in = Corpus(state.range(0));
    // An empty corpus is skipped before timing rather than packed.
    if (in.empty()) {
        state.SkipWithError("no corpus");
        return;
    }
    size_t packed = 0;
    for (auto _ : state) {
        Bytes out = LzssPackAll(in, 9);
        packed = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    CorpusReport(state, in, packed);
    // zlib is packed once, after the timed loop, so its time does not enter this run.
    state.counters["size_vs_zlib6"] =
        static_cast<double>(packed) / static_cast<double>(ZlibPackAll(in, 6).size());
    // Checked after the counters are set, so a failing run still reports its sizes.
    HoldToFloor(state, packed);
}
// One run per corpus: config text, built program and hand-written text, timed in milliseconds.
BENCHMARK(BM_CorpusLzss9Pack)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_CorpusZlib6Pack(benchmark::State& state) {
    const Bytes& in = Corpus(state.range(0));
    size_t packed = 0;
    for (auto _ : state) {
        Bytes out = ZlibPackAll(in, 6);
        if (out.empty()) {
            state.SkipWithError("zlib failed");
            return;
        }
        packed = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    CorpusReport(state, in, packed);
}
BENCHMARK(BM_CorpusZlib6Pack)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_CorpusLzssUnpack(benchmark::State& state) {
    const Bytes& in = Corpus(state.range(0));
    // Packed once at level 9, the level HoldToFloor checks, outside the timed loop.
    const Bytes packed = LzssPackAll(in, 9);
    Bytes out(in.size());
    Kiv::LZSSCompress coder;
    for (auto _ : state) {
        uint32_t n = coder.DecompressBlock(packed.data(), static_cast<uint32_t>(packed.size()),
                                           out.data(), static_cast<uint32_t>(out.size()));
        // Both length and bytes are compared each iteration, and the comparison is part of the
        // measured time.
        if (n != in.size() || out != in) {
            state.SkipWithError("did not round-trip");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    CorpusReport(state, in, packed.size());
}
BENCHMARK(BM_CorpusLzssUnpack)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_CorpusZlibUnpack(benchmark::State& state) {
    const Bytes& in = Corpus(state.range(0));
    // Packed at level 6 once, to match BM_CorpusZlib6Pack.
    const Bytes packed = ZlibPackAll(in, 6);
    Bytes out(in.size());
    for (auto _ : state) {
        uLongf n = out.size();
        if (uncompress(out.data(), &n, packed.data(), packed.size()) != Z_OK) {
            state.SkipWithError("did not round-trip");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    CorpusReport(state, in, packed.size());
}
BENCHMARK(BM_CorpusZlibUnpack)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

HALVEX_BENCH_COMPARE("BM_CorpusLzss9Pack/0", "BM_CorpusZlib6Pack/0");
HALVEX_BENCH_COMPARE("BM_CorpusLzss9Pack/1", "BM_CorpusZlib6Pack/1");
HALVEX_BENCH_COMPARE("BM_CorpusLzss9Pack/2", "BM_CorpusZlib6Pack/2");
HALVEX_BENCH_COMPARE("BM_CorpusLzssUnpack/0", "BM_CorpusZlibUnpack/0");
HALVEX_BENCH_COMPARE("BM_CorpusLzssUnpack/1", "BM_CorpusZlibUnpack/1");
HALVEX_BENCH_COMPARE("BM_CorpusLzssUnpack/2", "BM_CorpusZlibUnpack/2");

// --- an archive of 1,000 small files ----------------------------------------------------------

constexpr int kFiles = 1000;

// 1,000 files of 200 to 2,000 bytes: configuration-like text, 20 to a folder.
TDBTagRef SmallFiles() {
    // The root holds 50 folders named folder-00 to folder-49, each of 20 files.
    TDBTagRef files = MakeCounted<TDBContainerTag>();
    TDBTagRef folder;
    for (int i = 0; i < kFiles; ++i) {
        // A new folder is started at every 20th file and takes the files that follow.
        if (i % 20 == 0) {
            folder = MakeCounted<TDBContainerTag>();
            files->AddChild(Kiv::PString::Printf("folder-%02d", i / 20), folder);
        }
        std::string text;
        // 4 to 43 lines, since the count is 4 plus i modulo 40, so file sizes vary through the
        // set.
        for (int line = 0; line < 4 + i % 40; ++line)
            text += "tag-" + std::to_string(line) + " " + std::to_string(i * 31 + line) + "\n";
        // Each file is stored as a raw-data tag holding its text.
        folder->AddChild(Kiv::PString::Printf("file-%04d.txt", i),
                         TDBContainerTag::MakeTag(kTagRaw, MakeRawData(text.data(), text.size())));
    }
    return files;
}

std::string ScratchPath(const char* name) {
    // The process id in the name keeps runs going at the same time from writing the same file.
    return "/tmp/halvex-bench-" + std::to_string(::getpid()) + "-" + name;
}

void BM_CdpBuildAndWrite1000Files(benchmark::State& state) {
    const TDBTagRef raw = SmallFiles();
    const std::string path = ScratchPath("archive.cdp");
    for (auto _ : state) {
        // Each iteration builds its entry from scratch, so packing, the dsid, the tables and
        // writing are all timed.
        TDBTagRef entry = CdpNewAssetEntry();
        TDBContainerTag::SetKUID(entry, Kiv::PString("kuid"), KUID(1, 1));
        TDBTagRef packed;
        // An empty returned text means success; any text is a failure.
        if (!CdpPackFiles(raw, packed).IsEmpty()) state.SkipWithError("pack failed");
        TDBContainerTag::SetContainer(entry, Kiv::PString("files"), packed);
        CdpStoreDsid(entry);
        CdpArchive archive;
        if (!CdpAddAsset(archive, entry).IsEmpty() || !CdpWrite(archive, path).IsEmpty())
            state.SkipWithError("build or write failed");
    }
    // The scratch file is removed once, after the timed loop.
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * kFiles);
    state.SetLabel("ours");
}
BENCHMARK(BM_CdpBuildAndWrite1000Files)->Unit(benchmark::kMillisecond);

void BM_ZlibDeflateAndWrite1000Files(benchmark::State& state) {
    const TDBTagRef raw = SmallFiles();
    const std::string path = ScratchPath("deflated.bin");
    for (auto _ : state) {
        FILE* out = std::fopen(path.c_str(), "wb");
        Kiv::PString name;
        TDBTagRef folder;
        // GetChildAt returns false past the last child, which ends both loops.
        for (uint32_t f = 0; raw->GetChildAt(f, name, folder); ++f) {
            TDBTagRef file;
            for (uint32_t i = 0; folder->GetChildAt(i, name, file); ++i) {
                uLongf n = compressBound(file->GetDataSize());
                Bytes packed(n);
                compress2(packed.data(), &n, static_cast<const Bytes::value_type*>(file->GetData()),
                          file->GetDataSize(), 9);
                // Only packed bytes go out, back to back, with no names or lengths between them.
                std::fwrite(packed.data(), 1, n, out);
            }
        }
        std::fflush(out);
        ::fsync(::fileno(out));
        std::fclose(out);
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * kFiles);
    state.SetLabel("ceiling: zlib, a well-kept library, files one after the other");
}
BENCHMARK(BM_ZlibDeflateAndWrite1000Files)->Unit(benchmark::kMillisecond);

HALVEX_BENCH_COMPARE("BM_CdpBuildAndWrite1000Files", "BM_ZlibDeflateAndWrite1000Files");

}  // namespace
