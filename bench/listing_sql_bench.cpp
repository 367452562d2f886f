// The SQL text of one batch of 10,000 listed assets (each with two dependencies, three category
// ids and three category codes), written by WriteListingSQL from the listing soup, beside the
// same rows written with fprintf from plain structures into the same six files. Both make their
// files durable before they end (the writer syncs each twin before its rename; the peer syncs
// before it closes), so the pair compares the text's making and writing.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "archive/listing_keys.h"
#include "archive/listing_record.h"
#include "archive/listing_sql.h"
#include "assetdb/asset_info.h"
#include "bench/ratio.h"
#include "configdata/tdb_container_tag.h"

namespace {

// Each iteration writes this many assets, and SetItemsProcessed multiplies the iteration count by
// it, so the reported rate is per asset.
constexpr int kRecords = 10000;

struct Row {
    std::string k;
    int typeId;
    std::string title;
    std::string description;
    std::string downloadPath;
    int fileSize;
    int version;
    float productVersion;
    std::string previous;
    std::vector<std::string> deps;
    std::vector<int> cats;
    std::vector<std::string> catEls;
};

// The user id is fixed, the content id is 1000 + i and the version is i % 3, so versions cycle 0,
// 1, 2; for example, i = 4 gives KUID(424242, 1004, 1).
KUID AssetOf(int i) {
    return KUID(424242, 1000 + i, i % 3);
}

WEXAssetInfo InfoOf(int i) {
    WEXAssetInfo info;
    info.asset = AssetOf(i);
    // The apostrophe gives the writer a quote to escape in every title; the peer's row gets the
    // escaped form ready-made.
    info.name = Kiv::String::Printf("Asset number %d, Fred's", i);
    info.categoryCodes = Kiv::PString("TR;TV;LOC");
    info.region = "GB";
    info.era = "1950;1960";
    info.fileSize = static_cast<uint32_t>(10000 + i);
    info.build = 3.6f;
    return info;
}

// Built once before timing starts; each child is named by ListingNumberName(i) and carries the
// same two dependencies and description as the peer's rows.
TDBTagRef MakeSoup() {
    TDBTagRef soup = MakeCounted<TDBContainerTag>();
    for (int i = 0; i < kRecords; ++i) {
        ListingFacts facts;
        facts.description = "A typical description of a listed asset.";
        facts.dependencies.Append(KUID(424242, 1, 2));
        facts.dependencies.Append(KUID(424242, 2));
        TDBTagRef entry;
        FillListingRecord(AssetOf(i), InfoOf(i), facts, entry);
        soup->AddChild(ListingNumberName(static_cast<uint32_t>(i)), entry);
    }
    return soup;
}

// The same 10,000 assets as MakeSoup, with every field worked out ahead of the timed loop.
std::vector<Row> MakeRows() {
    std::vector<Row> rows;
    for (int i = 0; i < kRecords; ++i) {
        KUID k = AssetOf(i);
        WEXAssetInfo info = InfoOf(i);
        Row r;
        r.k = ListingKUIDText(k);
        r.typeId = 2;
        r.title = Kiv::String::Printf("Asset number %d, Fred\\'s", i).str();
        r.description = "A typical description of a listed asset.";
        r.downloadPath = ListingDownloadPath(k);
        r.fileSize = static_cast<int>(info.fileSize);
        r.version = k.version;
        r.productVersion = info.build;
        if (k.version > 1)
            r.previous =
                Kiv::String::Printf("%d:%d:%d", k.userId, k.contentId, k.version - 1).str();
        else if (k.version == 1)
            r.previous = Kiv::String::Printf("%d:%d", k.userId, k.contentId).str();
        r.deps = {"424242:1:2", "424242:2"};
        r.cats = {572, 156, 157};
        r.catEls = {"TR", "TV", "LOC"};
        rows.push_back(std::move(r));
    }
    return rows;
}

// The listing files are tens of megabytes a run: none is left behind in /tmp.
struct ProgramFolder {
    // The trailing XXXXXX is replaced in place by mkdtemp through path.data(), which is writable
    // from C++17 on.
    std::string path = (std::filesystem::temp_directory_path() / "halvex-bench-XXXXXX").string();
    ProgramFolder() {
        // Neither benchmark can write anything without the folder, so the program stops here.
        if (::mkdtemp(path.data()) == nullptr) std::abort();
    }
    // The error_code overload keeps the removal from throwing during static destruction at exit.
    ~ProgramFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// The function-local static makes the folder on first call and removes it at program exit, so both
// benchmarks share one folder and it outlives every run.
std::string Folder() {
    static const ProgramFolder folder;
    return folder.path;
}

void BM_WriteListingSQL(benchmark::State& state) {
    TDBTagRef soup = MakeSoup();
    // Set once, outside the timed loop, so each WriteListingSQL call writes into the shared
    // folder.
    SetListingOutputFolder(Folder());
    for (auto _ : state) {
        if (!WriteListingSQL(soup, 0)) {
            state.SkipWithError("WriteListingSQL failed");
            break;
        }
        // The peer opens kuids.txt for append, so removing it between iterations keeps the file
        // from growing run after run; pausing keeps the removal out of the timing.
        state.PauseTiming();
        std::filesystem::remove(Folder() + "/kuids.txt");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_WriteListingSQL)->Unit(benchmark::kMillisecond);

// fflush then fsync pushes the bytes to disk; fclose still runs when either fails, so the FILE is
// released, and the result is false if any step failed.
bool Close(FILE* f) {
    bool ok = std::fflush(f) == 0 && ::fsync(fileno(f)) == 0;
    return std::fclose(f) == 0 && ok;
}

void BM_FprintfListingSQL(benchmark::State& state) {
    std::vector<Row> rows = MakeRows();
    const std::string dir = Folder();
    // A format string with one %s that opens every relation row; each use is followed by a second
    // fprintf that prints the other value and closes the parentheses.
    const char* select =
        "((SELECT AssetID FROM Asset WHERE KUID = '%s' AND AssetDownloadID='T10'), ";
    for (auto _ : state) {
        FILE* kuids = std::fopen((dir + "/kuids.txt").c_str(), "ab");
        FILE* asset = std::fopen((dir + "/SQL_Asset_0.txt").c_str(), "wb");
        FILE* child = std::fopen((dir + "/SQL_AssetChild_0.txt").c_str(), "wb");
        FILE* deps = std::fopen((dir + "/SQL_AssetDependencies_0.txt").c_str(), "wb");
        FILE* cats = std::fopen((dir + "/SQL_AssetCategories_0.txt").c_str(), "wb");
        FILE* els = std::fopen((dir + "/SQL_AssetCategoryElements_0.txt").c_str(), "wb");
        if (!kuids || !asset || !child || !deps || !cats || !els) {
            state.SkipWithError("cannot open the files");
            break;
        }
        // Each relation file gets its INSERT header once; every row after it ends in ", \r\n".
        std::fprintf(child, "INSERT INTO AssetChild (AssetID,ChildID) VALUES \r\n");
        std::fprintf(deps, "INSERT INTO AssetKUIDDependency (AssetID,KUID) VALUES \r\n");
        std::fprintf(cats,
                     "INSERT INTO Asset_AssetCategory_Rels (AssetID,AssetCategoryID) VALUES \r\n");
        std::fprintf(
            els, "INSERT INTO Asset_CategoryElement_Rels (AssetID,CategoryElementID) VALUES \r\n");
        for (const Row& r : rows) {
            std::fprintf(kuids, "%s\r\n", r.k.c_str());
            std::fprintf(
                asset,
                "UPDATE Asset SET AssetTypeID=%d,ProductID=198,Title='%s',Description='%s',"
                "DownloadPath='%s',FileSize=%d,Version=%d,AssetStatusID='AVL',"
                "AssetDownloadID='T10',LastUpdated=NOW(),ProductVersion=%.1f WHERE "
                "KUID='%s' AND AssetDownloadID='FAK'; \r\n",
                r.typeId, r.title.c_str(), r.description.c_str(), r.downloadPath.c_str(),
                r.fileSize, r.version, static_cast<double>(r.productVersion), r.k.c_str());
            // Only versions 1 and 2 have a previous asset: 6,666 of the 10,000 rows, since 3,334
            // of them have i % 3 == 0.
            if (r.version > 0) {
                std::fprintf(child, select, r.k.c_str());
                std::fprintf(child, "(SELECT AssetID from Asset WHERE KUID = '%s')), \r\n",
                             r.previous.c_str());
            }
            for (const std::string& d : r.deps) {
                std::fprintf(deps, select, r.k.c_str());
                std::fprintf(deps, "'%s'), \r\n", d.c_str());
            }
            for (int c : r.cats) {
                std::fprintf(cats, select, r.k.c_str());
                std::fprintf(cats, "'%d'), \r\n", c);
            }
            for (const std::string& e : r.catEls) {
                std::fprintf(els, select, r.k.c_str());
                std::fprintf(els, "'%s'), \r\n", e.c_str());
            }
        }
        // Bitwise & rather than && makes every Close run, so one failure does not leave the later
        // files open or unsynced.
        bool ok =
            Close(kuids) & Close(asset) & Close(child) & Close(deps) & Close(cats) & Close(els);
        if (!ok) {
            state.SkipWithError("cannot write the files");
            break;
        }
        // Removal is paused as in the writer's loop, so both loops time the same work.
        state.PauseTiming();
        std::filesystem::remove(dir + "/kuids.txt");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_FprintfListingSQL)->Unit(benchmark::kMillisecond);

HALVEX_BENCH_COMPARE("BM_WriteListingSQL", "BM_FprintfListingSQL");

}  // namespace
