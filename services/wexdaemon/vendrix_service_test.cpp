// The stand-in content service: its search page built from what the folder lists, and the
// content-service requests (230 to 232, the update note) with the asset requests that see the
// listed assets, against the real wexdaemon through the program's client library.
#include "services/wexdaemon/vendrix_service.h"

#include <unistd.h>

#include "archive/vendrix_service.h"
#include "assetdb/asset_search.h"
#include "assetdb/filter_bool.h"
#include "assetdb/filter_group.h"
#include "assetdb/settings_requests.h"
#include "assetdb/vendrix_cache.h"
#include "assetdb/wex_client_assets.h"
#include "assetdb/wex_client_edit.h"
#include "configdata/config_file.h"
#include "online/url_record.h"
#include "services/wexdaemon/client_test_support.h"
#include "services/wexdaemon/vendrix_test_support.h"
#include "tests/support/tree_snapshot.h"

namespace {

using vendrixtest::Listed;
using vendrixtest::WriteArchive;

using vendrixtest::kGone;
using vendrixtest::kRoof;
using vendrixtest::kShed;
using vendrixtest::kShed2;
using vendrixtest::kTile;

// One entry of a page as "requires > latest-version (result)".
std::vector<std::string> Entries(const TDBTagRef& page) {
    // Reads entries "0", "1", ... until the first index whose container has no children. A page
    // holding only "none" therefore yields an empty list.
    std::vector<std::string> out;
    for (uint32_t i = 0;; ++i) {
        TDBTagRef e = TDBContainerTag::GetContainer(page, Kiv::PString(std::to_string(i)));
        if (TDBContainerTag::CountChildren(e) == 0) break;
        // An absent tag reads as the null KUID, which prints as <NULL> in a missing entry.
        out.push_back(std::string(TDBContainerTag::GetKUID(e, Kiv::PString("requires"), KUID::kNull)
                                      .ToString()
                                      .c_str()) +
                      " > " +
                      TDBContainerTag::GetKUID(e, Kiv::PString("latest-version"), KUID::kNull)
                          .ToString()
                          .c_str() +
                      " (" + TDBContainerTag::GetString(e, Kiv::PString("result")).c_str() + ")");
    }
    return out;
}

// Fails the current test if the daemon gives no info, but still returns what was filled.
WEXAssetInfo Info(const KUID& kuid) {
    WEXAssetInfo info;
    EXPECT_TRUE(WEXClient::GetAssetInfo(kuid, info, kWEXInfoEverything));
    return info;
}

// Every asset here reports an archive size of 100, checked below as latest-version-size.
wexd::ListedAsset Asset(const KUID& kuid, std::vector<KUID> deps) {
    wexd::ListedAsset a;
    a.kuid = kuid;
    a.facts.dependencies = std::move(deps);
    a.archiveSize = 100;
    return a;
}

TEST(VendrixSearchPage, TheAssetThenItsDependenciesBreadthFirstEachOnceToTheLevelAsked) {
    wexd::VendrixListing listing;
    // Shed's newest version is Shed2, whose dependencies Roof and Gone take over from Shed's. Tile
    // depends back on Shed, closing a cycle.
    for (auto a : {Asset(kShed, {kRoof}), Asset(kShed2, {kRoof, kGone}), Asset(kRoof, {kTile}),
                   Asset(kTile, {kShed})})
        listing.assets[a.kuid] = a;
    // Trace: Shed resolves to Shed2 at level 0; Roof and Gone join at level 1 and Gone is missing;
    // Roof's Tile joins at level 2; Tile's Shed was already seen.
    EXPECT_EQ(Entries(wexd::VendrixSearchPage(listing, kShed, 5)),
              (std::vector<std::string>{
                  "<kuid:424242:1> > <kuid2:424242:1:2> (found)",
                  "<kuid:424242:2> > <kuid:424242:2> (found)",
                  "<kuid:424242:9> > <NULL> (missing)",
                  "<kuid:424242:3> > <kuid:424242:3> (found)",
              }));
    // Depth 1 stops after Shed2's direct dependencies: Shed, Roof, Gone.
    EXPECT_EQ(Entries(wexd::VendrixSearchPage(listing, kShed, 1)).size(), 3u);
    // Depth 0 gives the asset alone.
    EXPECT_EQ(Entries(wexd::VendrixSearchPage(listing, kShed, 0)).size(), 1u);
    // Gone has no listed version, so the page holds only the "none" tag.
    TDBTagRef none = wexd::VendrixSearchPage(listing, kGone, 5);
    EXPECT_TRUE(TDBContainerTag::HasTag(none, Kiv::PString("none")));
    EXPECT_TRUE(Entries(none).empty());
    // The path names the newest version's KUID, not the one asked for.
    TDBTagRef first = TDBContainerTag::GetContainer(wexd::VendrixSearchPage(listing, kShed, 0),
                                                    Kiv::PString("0"));
    EXPECT_EQ(
        std::string(TDBContainerTag::GetString(first, Kiv::PString("latest-version-path")).c_str()),
        "https://vendrix.halvex.invalid/halvex/download/424242:1:2.cdp");
    EXPECT_EQ(TDBContainerTag::GetInt(first, Kiv::PString("latest-version-size"), 0), 100);
}

class VendrixServiceTest : public vendrixtest::ServiceTest {};

TEST_F(VendrixServiceTest, WithoutAFolderNothingStarts) {
    // Kind 2 fits a search URL, so only the missing folder refuses it.
    EXPECT_EQ(Start(VendrixSearchURL(kShed), 2), kWEXNoVendrixRecord);
    ListSome();
    SetFolder(Folder());
    // Once the folder is set, the same request starts.
    EXPECT_NE(Start(VendrixSearchURL(kShed), 2), kWEXNoVendrixRecord);
}

TEST_F(VendrixServiceTest, ASearchPageListsTheAssetAndItsDependenciesAndEndingItRemovesIt) {
    ListSome();
    // Relative to the install root.
    std::filesystem::rename(Folder(), install_ + "/service");
    SetFolder("service");
    uint64_t id = Start(VendrixSearchURL(kShed), 2);
    ASSERT_NE(id, kWEXNoVendrixRecord) << DaemonLog();
    WEXVendrixInfo info = Finished(id);
    // An empty text marks success.
    EXPECT_EQ(std::string(info.text.c_str()), "");
    std::string path(info.path.view());
    // rfind at position 0 is a prefix check: the page lies under the cache folder.
    ASSERT_EQ(path.rfind(Root() + "/cache/vendrix/", 0), 0u) << path;
    TDBTagRef page;
    ASSERT_TRUE(ReadConfigFile({}, path, page, "txt"));
    EXPECT_EQ(Entries(page), (std::vector<std::string>{
                                 "<kuid:424242:1> > <kuid2:424242:1:2> (found)",
                                 "<kuid:424242:2> > <kuid:424242:2> (found)",
                                 "<kuid:424242:9> > <NULL> (missing)",
                                 "<kuid:424242:3> > <kuid:424242:3> (found)",
                             }));
    EXPECT_EQ(std::string(
                  TDBContainerTag::GetString(TDBContainerTag::GetContainer(page, Kiv::PString("0")),
                                             Kiv::PString("asset-name"))
                      .c_str()),
              "Shed v2");
    // After this call the page file is expected to vanish, as ending a record removes its file.
    WEXClient::PostOnlineNotice(id);
    EXPECT_TRUE(wexdtest::WaitFor([&] { return !std::filesystem::exists(path); }));

    // An asset the service lacks: "none".
    id = Start(VendrixSearchURL(KUID(5, 5)), 2);
    ASSERT_TRUE(ReadConfigFile({}, std::string(Finished(id).path.view()), page, "txt"));
    EXPECT_TRUE(TDBContainerTag::HasTag(page, Kiv::PString("none")));
}

TEST_F(VendrixServiceTest, OnlyListedArchivesOfTheServicesOwnHostAreFetched) {
    ListSome();
    SetFolder(Folder());
    uint64_t id = Start(VendrixDownloadURL(kRoof), 0);
    ASSERT_NE(id, kWEXNoVendrixRecord) << DaemonLog();
    WEXVendrixInfo info = Finished(id);
    // The fetched file is a byte copy of the listed archive.
    EXPECT_EQ(wexdtest::ReadWhole(std::string(info.path.view())),
              wexdtest::ReadWhole(Folder() + "/roof.cdp"));
    EXPECT_EQ(info.asset, kRoof);
    // Fetched into the user's own cache, for nobody else to read, whatever the service's file.
    std::filesystem::permissions(Folder() + "/roof.cdp", std::filesystem::perms(0644));
    info = Finished(Start(VendrixDownloadURL(kRoof), 0));
    const std::string fetched(info.path.view());
    EXPECT_EQ(std::filesystem::status(fetched).permissions(), std::filesystem::perms(0600));
    EXPECT_EQ(std::filesystem::status(std::filesystem::path(fetched).parent_path()).permissions(),
              std::filesystem::perms(0700));

    // Refused in turn: an unlisted asset, a download URL with the search kind, a search URL with
    // the archive kind, another host, and an encoded path escape.
    for (auto [url, kind] : std::vector<std::pair<std::string, uint32_t>>{
             {VendrixDownloadURL(kGone), 0},
             {VendrixDownloadURL(kRoof), 2},
             {VendrixSearchURL(kRoof), 0},
             {"https://example.com/halvex/download/424242:2.cdp", 0},
             {"https://vendrix.halvex.invalid/halvex/download/..%2F..%2Froof.cdp", 0}})
        EXPECT_EQ(Start(url, kind), kWEXNoVendrixRecord) << url;
    // An id that names no request is finished, with nothing fetched.
    info = Finished(id + 1000);
    EXPECT_TRUE(info.path.IsEmpty());
    EXPECT_FALSE(info.text.IsEmpty());
}

TEST_F(VendrixServiceTest, TheCatalogueFollowsTheFolderAndSkipsDamagedArchivesAndLinks) {
    ListSome();
    SetFolder(Folder());
    // An archive outside the folder, reachable only through a file link and a folder link.
    std::filesystem::create_directories(Source("elsewhere"));
    WriteArchive(Source("elsewhere/linked.cdp"), {{KUID(7, 7), "Linked"}});
    ASSERT_EQ(::symlink(Source("elsewhere/linked.cdp").c_str(), (Folder() + "/linked.cdp").c_str()),
              0);
    ASSERT_EQ(::symlink(Source("elsewhere").c_str(), (Folder() + "/linkedfolder").c_str()), 0);
    // A file with the archive suffix that CdpOpen rejects; it is logged and listed with no assets.
    std::ofstream(Folder() + "/damaged.cdp") << "not an archive";
    // Shed's update is still Shed2, so the good archives are read despite the damaged one.
    EXPECT_EQ(WEXClient::GetUpdatedAsset(kShed), kShed2);
    // An unlisted asset is its own update, so KUID(7, 7) was not read through either link.
    EXPECT_EQ(WEXClient::GetUpdatedAsset(KUID(7, 7)), KUID(7, 7));
    EXPECT_FALSE(Info(KUID(7, 7)).IsKnown());
    EXPECT_NE(DaemonLog().find("damaged.cdp is skipped"), std::string::npos) << DaemonLog();

    // A new archive with a higher version is seen on the next scan, and its removal on the scan
    // after.
    WriteArchive(Folder() + "/later.cdp", {{KUID(424242, 1, 5), "v5"}});
    EXPECT_EQ(WEXClient::GetUpdatedAsset(kShed), KUID(424242, 1, 5));
    std::filesystem::remove(Folder() + "/later.cdp");
    EXPECT_EQ(WEXClient::GetUpdatedAsset(kShed), kShed2);
}

TEST_F(VendrixServiceTest, ListedAssetsAreKnownSearchedAndOpenedAsNew) {
    ListSome();
    SetFolder(Folder());
    // Installed here as well as listed: installed, offered; listed only: known, not installed.
    clienttest::Config(kRoof)
        .Text("username", "Roof here")
        .Text("kind", "scenery")
        .WriteTo(Source("roof"), {{"thumbnail.jpg", "jpeg"}, {"roof.im", "12345"}});
    ASSERT_EQ(Install(Source("roof")), kRoof);
    WEXAssetInfo roof = Info(kRoof);
    EXPECT_TRUE(roof.Has(kWEXStatusInstalled));
    EXPECT_TRUE(roof.Has(kWEXStatusOnVendrix));
    EXPECT_FALSE(roof.Has(kWEXStatusVendrixItem));
    // The folder's files: the thumbnail, the mesh and the config.
    EXPECT_EQ(roof.fileSize, 4u + 5u + std::filesystem::file_size(Local(kRoof) + "/config.txt"));
    // Tile is only listed: it is known, with name, category and build read from the archive, but
    // not installed.
    WEXAssetInfo tile = Info(kTile);
    EXPECT_TRUE(tile.IsKnown());
    EXPECT_FALSE(tile.Has(kWEXStatusInstalled));
    EXPECT_TRUE(tile.Has(kWEXStatusOnVendrix));
    EXPECT_EQ(std::string(tile.name.c_str()), "Tile");
    EXPECT_EQ(std::string(tile.categoryCodes.c_str()), "MESH");
    EXPECT_TRUE(tile.buildKnown);
    EXPECT_EQ(tile.fileSize, 0xFFFFFFFFu);

    Kiv::String thumbnail;
    uint32_t status = 0;
    ASSERT_TRUE(WEXClient::GetThumbnailPath(kRoof, 0, thumbnail, status));
    EXPECT_EQ(std::string(thumbnail.view()), Local(kRoof) + "/thumbnail.jpg");
    EXPECT_EQ(status, 1u);
    // Listed-only Tile has no thumbnail path.
    ASSERT_TRUE(WEXClient::GetThumbnailPath(kTile, 0, thumbnail, status));
    EXPECT_TRUE(thumbnail.IsEmpty());

    // Collects the results in the order the daemon returns them.
    auto search = [](std::vector<WEXBoolKeyword> codes) {
        WEXFilterElementGroup filter;
        for (WEXBoolKeyword c : codes)
            filter.Add(std::make_unique<WEXFilterElementBool>(c));
        KUIDBlockList found;
        EXPECT_TRUE(WEXClient::SearchAssets(filter, found));
        std::vector<KUID> out;
        for (const KUID& k : found)
            out.push_back(k);
        return out;
    };
    // With no filter, installed and listed assets all come back; kWEXLocal keeps only the
    // installed Roof.
    EXPECT_EQ(search({}), (std::vector<KUID>{kShed, kShed2, kRoof, kTile}));
    EXPECT_EQ(search({kWEXLocal}), (std::vector<KUID>{kRoof}));
    EXPECT_EQ(search({kWEXVendrix}), (std::vector<KUID>{kShed, kShed2, kRoof, kTile}));

    // Opening a listed-only asset starts a fresh editing copy, as creating it does.
    WEXAssetHandle handle = WEXClient::OpenAssetForEdit(kTile, false);
    ASSERT_TRUE(handle.IsValid()) << DaemonLog();
    Kiv::String folder;
    ASSERT_TRUE(WEXClient::GetHandlePath(handle, folder));
    EXPECT_TRUE(std::filesystem::is_directory(std::string(folder.view())));
    ResultsLog log;
    // The editing copy is reverted through the handle, which must succeed.
    EXPECT_TRUE(WEXClient::RevertAsset(handle, &log));
}

TEST_F(VendrixServiceTest, StartUpEmptiesTheCacheFolder) {
    ListSome();
    SetFolder(Folder());
    std::string path(Finished(Start(VendrixDownloadURL(kRoof), 0)).path.view());
    ASSERT_TRUE(std::filesystem::exists(path));
    // Start-up empties the cache, so the earlier fetch's file is gone.
    Restart();
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The content service's files go only into real folders of the data root: with the cache, or its
// own folder in it, replaced by a link while the daemon runs, a fetch writes nothing and says why,
// and emptying the folder (as a start does) removes nothing where the link leads.
TEST_F(VendrixServiceTest, ACacheThatIsALinkIsNeitherWrittenNorEmptied) {
    namespace fs = std::filesystem;
    ListSome();
    SetFolder(Folder());
    // A first fetch makes the cache folders exist before they are swapped for links.
    ASSERT_FALSE(Finished(Start(VendrixDownloadURL(kRoof), 0)).path.IsEmpty()) << DaemonLog();
    const std::string outside = Source("outside");
    struct Case {
        std::string folder;
        std::string holds;
    };
    const Case cases[] = {
        {Root() + "/cache/vendrix", "the content service's files are kept"},
        {Root() + "/cache", "the files handed to the command host are kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        fs::remove_all(outside);
        fs::create_directories(outside + "/vendrix");
        // Files named as a fetch or a clear could touch, both in the linked cache and in its
        // vendrix subfolder; neither may be written or removed.
        std::ofstream(outside + "/archive-1.cdp") << "the user's";
        std::ofstream(outside + "/vendrix/archive-1.cdp") << "the user's";
        // The real folder is moved aside, and a link to the outside tree takes its name.
        fs::rename(c.folder, Source("aside"));
        fs::create_directory_symlink(outside, c.folder);
        const auto before = testsupport::TreeSnapshot(outside);
        WEXVendrixInfo info = Finished(Start(VendrixDownloadURL(kRoof), 0));
        EXPECT_TRUE(info.path.IsEmpty());
        // The reason names the link and what is kept only in real folders.
        EXPECT_EQ(std::string(info.text.c_str()),
                  c.folder + " is a symbolic link, and " + c.holds + " only in real folders");
        // Emptying the cache directly, as start-up does, must leave the outside tree as it was.
        wexd::EmptyVendrixCache(Root());
        EXPECT_EQ(testsupport::TreeSnapshot(outside), before);
        // The real folder is restored for the next case.
        fs::remove(c.folder);
        fs::rename(Source("aside"), c.folder);
    }
}

}  // namespace
