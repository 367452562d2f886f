// The client's side of "createcdp" as an archive grows: for each asset, what the command does
// with it (its status asked of the daemon, its export read from the daemon's reply and made into
// an archive entry, its config weighed in the forms an install writes, the entry added to the
// archive, its files looked over for what an install would skip), the daemon's replies made
// beforehand and answered through the request seam.
//   - BM_CreateCdpLast1000: the last 1,000 assets of an archive of 10,000 (--size=N for N),
//     beside BM_CreateCdpFirst1000, the first 1,000 into an empty archive: adding an asset must
//     cost the same however many the archive holds.
//   - BM_CreateCdpWrite: the whole archive written, for scale.
// Building the replies and the first assets of the last slice are not timed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive/cdp_dsid.h"
#include "archive/cdp_export.h"
#include "archive/cdp_extract.h"
#include "archive/cdp_install.h"
#include "archive/cdp_pack.h"
#include "archive/cdp_write.h"
#include "assetdb/asset_info.h"
#include "assetdb/asset_info_format.h"
#include "assetdb/request_hooks.h"
#include "assetdb/request_ids.h"
#include "assetdb/request_sender.h"
#include "assetdb/wex_client_assets.h"
#include "assetdb/wex_client_install.h"
#include "bench/ratio.h"
#include "configdata/soup_writer.h"
#include "configdata/tdb_container_tag.h"
#include "foundation/tbuffer.h"

namespace {

constexpr int64_t kDefaultAssets = 10000;
constexpr int kSlice = 1000;
constexpr int32_t kUserId = 424242;

KUID AssetKuid(int i) {
    return KUID(kUserId, i + 1);
}

// The daemon's replies: an installed asset's information, and each asset's export (its config
// tags, a folder of two small files and a thumbnail, stored LZSS-packed as the daemon sends them,
// with their checksum), made once.
class Replies {
public:
    explicit Replies(int assets) {
        WEXAssetInfo info;
        info.SetStatus(kWEXStatusInstalled);
        WEXWriteAssetInfo(info_, info);
        exports_.reserve(static_cast<size_t>(assets));
        for (int i = 0; i < assets; ++i)
            exports_.push_back(Export(i));
    }
    const TBuffer& Info() const { return info_; }
    // The export of the asset a request names; null for another.
    const std::vector<uint8_t>* ExportOf(const KUID& kuid) const {
        int i = kuid.contentId - 1;
        if (kuid.userId != kUserId || i < 0 || i >= static_cast<int>(exports_.size()))
            return nullptr;
        return &exports_[static_cast<size_t>(i)];
    }

private:
    static std::vector<uint8_t> Export(int i) {
        TDBTagRef entry;
        TDBContainerTag::SetKUID(entry, Kiv::PString("kuid"), AssetKuid(i));
        TDBContainerTag::SetString(entry, Kiv::PString("username"),
                                   Kiv::PString::Printf("Asset %d", i));
        TDBContainerTag::SetString(entry, Kiv::PString("kind"), Kiv::PString("scenery"));
        TDBContainerTag::SetString(entry, Kiv::PString("category-class"), Kiv::PString("BS"));
        // Each asset needs the one before it, as assets of one route do.
        TDBTagRef table;
        TDBContainerTag::SetKUID(table, Kiv::PString("0"), AssetKuid(i > 0 ? i - 1 : 0));
        TDBContainerTag::SetKUID(table, Kiv::PString("1"), KUID(7, i % 50 + 1));
        TDBContainerTag::SetContainer(entry, Kiv::PString("kuid-table"), table);
        TDBTagRef raw = MakeCounted<TDBContainerTag>();
        TDBTagRef sub = MakeCounted<TDBContainerTag>();
        const std::string mesh(600 + i % 200, static_cast<char>('a' + i % 20));
        const std::string text = "texture-" + std::to_string(i) + " primary=body.tga\n";
        sub->AddChild(Kiv::PString("body.texture.txt"),
                      TDBContainerTag::MakeTag(kTagRaw, MakeRawData(text.data(), text.size())));
        raw->AddChild(Kiv::PString("textures"), sub);
        raw->AddChild(Kiv::PString("body.im"),
                      TDBContainerTag::MakeTag(kTagRaw, MakeRawData(mesh.data(), mesh.size())));
        TDBTagRef packed;
        if (!CdpPackFiles(raw, packed).IsEmpty()) std::abort();
        TDBContainerTag::SetContainer(entry, Kiv::PString("files"), packed);
        TDBContainerTag::SetString(entry, Kiv::PString("compression"), Kiv::PString("LZSS"));
        CdpStoreDsid(entry);
        TBuffer bytes;
        if (!WriteTagTreeBinary(entry, bytes)) std::abort();
        return std::vector<uint8_t>(bytes.GetData(), bytes.GetData() + bytes.GetDataLength());
    }

    TBuffer info_;
    std::vector<std::vector<uint8_t>> exports_;
};

const Replies* gReplies = nullptr;

// The stand-in daemon: answers the information and export requests from the made replies.
bool Transact(uint32_t messageId, TStream& payload, TStream* reply, WEXClientEventHandler*,
              ResultsLog*, bool) {
    KUID kuid;
    payload.ReadKUID(kuid);
    if (messageId == kWEXRequestAssetInfo) {
        const TBuffer& info = gReplies->Info();
        return reply->Write(info.GetData(), info.GetDataLength()) == info.GetDataLength();
    }
    const std::vector<uint8_t>* bytes =
        messageId == kWEXRequestExportAsset ? gReplies->ExportOf(kuid) : nullptr;
    if (bytes == nullptr) return false;
    const auto size = static_cast<uint32_t>(bytes->size());
    return reply->Write(bytes->data(), size) == size;
}

bool Post(uint32_t, TStream&) {
    return true;
}

int Assets() {
    return static_cast<int>(bench::SizeArgument(kDefaultAssets));
}

const Replies& TheReplies() {
    static Replies replies(Assets());
    gReplies = &replies;
    WEXSetTransport({&Transact, &Post});
    // As start-up installs it: exports for an archive go to the archive builder.
    WEXSetArchiveBuildCall(&CdpBuildArchiveFromExport);
    return replies;
}

// What createcdp does with one asset; false when any step fails.
bool AddOne(CdpArchiveBuilder& archive, int i) {
    const KUID asset = AssetKuid(i);
    WEXAssetInfo info;
    if (!WEXClient::GetAssetInfo(asset, info, kWEXInfoEverything) || !info.Has(kWEXStatusInstalled))
        return false;
    TDBTagRef options = MakeCounted<TDBContainerTag>();
    CdpArchive exported{WEXClient::ExportAssetToArchive(asset, 3, options, nullptr)};
    TDBTagRef entry = CdpGetAsset(exported, 0);
    if (!entry || !CdpConfigFitsInstall(entry) || !archive.Add(entry).IsEmpty()) return false;
    benchmark::DoNotOptimize(CdpFindSkippedEntries(CdpAssetFiles(entry)).size());
    return true;
}

bool AddRange(benchmark::State& state, CdpArchiveBuilder& archive, int from, int to) {
    for (int i = from; i < to; ++i) {
        if (!AddOne(archive, i)) {
            state.SkipWithError(("asset " + std::to_string(i) + " was not added").c_str());
            return false;
        }
    }
    return true;
}

void BM_CreateCdpFirst1000(benchmark::State& state) {
    TheReplies();
    for (auto _ : state) {
        state.PauseTiming();
        auto archive = std::make_unique<CdpArchiveBuilder>();
        state.ResumeTiming();
        if (!AddRange(state, *archive, 0, kSlice)) break;
        state.PauseTiming();
        archive.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSlice);
}
BENCHMARK(BM_CreateCdpFirst1000)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CreateCdpLast1000(benchmark::State& state) {
    TheReplies();
    const int assets = Assets();
    if (assets < 2 * kSlice) return state.SkipWithError("--size must be at least 2000");
    for (auto _ : state) {
        state.PauseTiming();
        auto archive = std::make_unique<CdpArchiveBuilder>();
        if (!AddRange(state, *archive, 0, assets - kSlice)) break;
        state.ResumeTiming();
        if (!AddRange(state, *archive, assets - kSlice, assets)) break;
        state.PauseTiming();
        state.counters["archive_assets"] = archive->Count();
        archive.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSlice);
}
BENCHMARK(BM_CreateCdpLast1000)->Unit(benchmark::kMillisecond)->Iterations(10);
HALVEX_BENCH_COMPARE("BM_CreateCdpLast1000/iterations:10", "BM_CreateCdpFirst1000/iterations:10");

// The whole archive's tables stored and the archive written (to /tmp), once it is built.
void BM_CreateCdpWrite(benchmark::State& state) {
    TheReplies();
    const int assets = Assets();
    const std::string path = "/tmp/halvex-bench-createcdp-" + std::to_string(::getpid()) + ".cdp";
    for (auto _ : state) {
        state.PauseTiming();
        auto archive = std::make_unique<CdpArchiveBuilder>();
        if (!AddRange(state, *archive, 0, assets)) break;
        state.ResumeTiming();
        if (!CdpWrite(archive->Archive(), path).IsEmpty()) {
            state.SkipWithError("the archive was not written");
            break;
        }
        state.PauseTiming();
        archive.reset();
        state.ResumeTiming();
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * assets);
}
BENCHMARK(BM_CreateCdpWrite)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
