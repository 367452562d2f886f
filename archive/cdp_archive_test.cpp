// Opening archives: the three checks in their order, every failure leaving an empty archive,
// and the accessors over what was opened.
#include "archive/cdp_archive.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "configdata/config_file.h"
#include "configdata/soup_test_support.h"
#include "configdata/tdb_container_tag.h"
#include "foundation/tbuffer.h"
#include "tests/support/temp_dir.h"

namespace {

using W = Kiv::PString;

// A root with the given "kind", "package-version", number of assets (KUID(1, i)) and number of
// "contents-table" entries; a missing value is left out.
TDBTagRef Root(std::optional<std::string> kind, std::optional<int> version, int assets,
               int contents) {
    // A negative asset or contents count leaves that container out entirely, while 0 writes it
    // empty. This lets the cases tell a missing contents-table from an empty one.
    TDBTagRef root = souptest::NewContainer();
    if (kind) TDBContainerTag::SetString(root, W("kind"), W(*kind));
    if (version) TDBContainerTag::SetInt(root, W("package-version"), *version);
    if (assets >= 0) {
        TDBTagRef list = souptest::AddContainer(root, "assets");
        for (int i = 0; i < assets; ++i) {
            // Entries are named by the versionless KUID text, but entry 1's kuid value carries
            // version 3. Lookups by value therefore see a different KUID from the entry's name for
            // that entry.
            TDBTagRef entry = souptest::AddContainer(list, KUID(1, i).ToString().c_str());
            TDBContainerTag::SetKUID(entry, W("kuid"), KUID(1, i, i == 1 ? 3 : 0));
        }
    }
    if (contents >= 0) {
        TDBTagRef table = souptest::AddContainer(root, "contents-table");
        for (int i = 0; i < contents; ++i)
            TDBContainerTag::SetKUID(table, W::Printf("%d", i), KUID(1, i));
    }
    return root;
}

TEST(CdpOpen, ChecksKindThenTablesThenVersion) {
    testsupport::TempDir dir;
    const char* const notValid = kCdpNotValidMessage;
    const char* const damaged = kCdpDamagedMessage;
    const char* const newer = kCdpNewerVersionMessage;
    // Each root is written to disk and reopened, so the checks run over what the config file round
    // trip gives back. The "damaged before newer" case (version 2, one asset, zero contents) shows
    // the table check coming before the version check.
    const struct {
        const char* why;
        TDBTagRef root;
        const char* message;  // "" opens
    } cases[] = {
        {"a sound archive", Root("archive", 1, 2, 2), ""},
        {"kind in capitals", Root("ARCHIVE", 1, 1, 1), ""},
        {"no assets and no contents table", Root("archive", 1, -1, -1), ""},
        {"kind missing", Root(std::nullopt, 1, 1, 1), notValid},
        {"another kind", Root("mesh", 1, 1, 1), notValid},
        {"two assets, one listed", Root("archive", 1, 2, 1), damaged},
        {"assets but no table", Root("archive", 1, 1, -1), damaged},
        {"damaged before newer", Root("archive", 2, 1, 0), damaged},
        {"package version 2", Root("archive", 2, 1, 1), newer},
        {"package version 0", Root("archive", 0, 1, 1), newer},
        {"package version missing", Root("archive", std::nullopt, 1, 1), newer},
        {"not valid before newer", Root("x", 2, 1, 1), notValid},
    };
    for (const auto& c : cases) {
        // The same path is rewritten on every pass, so each case opens only its own root.
        const std::string path = dir / "a.cdp";
        ASSERT_TRUE(WriteConfigFile(c.root, {}, path)) << c.why;
        // The archive starts with a non-empty root, so an empty root afterwards shows that CdpOpen
        // reset it, not that it was never set.
        CdpArchive archive{souptest::NewContainer()};
        EXPECT_EQ(CdpOpen(archive, path).str(), c.message) << c.why;
        // The root is empty exactly when a message is expected; the empty message means the
        // archive opened.
        EXPECT_EQ(archive.root.IsEmpty(), *c.message != '\0') << c.why;
    }
}

TEST(CdpOpen, AFileThatCannotBeReadIsNotAValidCdp) {
    testsupport::TempDir dir;
    // A short junk file, an empty file and a name never written all give the not-valid message,
    // each leaving the root empty.
    dir.Write("junk.cdp", "ACS$ but nothing more");
    dir.Write("empty.cdp", "");
    for (const char* name : {"junk.cdp", "empty.cdp", "missing.cdp"}) {
        CdpArchive archive{souptest::NewContainer()};
        EXPECT_EQ(CdpOpen(archive, dir / name).str(), kCdpNotValidMessage) << name;
        EXPECT_FALSE(archive.root) << name;
    }
}

// A file the user named that is not there, or is a folder, is said to be so with its path; one
// that is there but no archive is not a valid CDP, as for CdpOpen.
TEST(CdpOpenNamedFile, SaysWhenThereIsNoFileToRead) {
    testsupport::TempDir dir;
    dir.Write("junk.cdp", "ACS$ but nothing more");
    // Writing a file inside folder.cdp makes folder.cdp a directory, so stat finds a folder at
    // that path.
    dir.Write("folder.cdp/inside.txt", "a folder");
    const std::string root = dir.path();
    // junk.cdp/missing.cdp runs a path through an existing regular file. stat fails that with
    // ENOTDIR, which is reported the same way as a missing file.
    const std::pair<std::string, std::string> cases[] = {
        {root + "/junk.cdp", kCdpNotValidMessage},
        {root + "/missing.cdp",
         "The archive " + root + "/missing.cdp could not be read: there is no such file."},
        {root + "/junk.cdp/missing.cdp",
         "The archive " + root + "/junk.cdp/missing.cdp could not be read: there is no such file."},
        {root + "/folder.cdp",
         "The archive " + root + "/folder.cdp could not be read: it is a folder, not a file."},
    };
    for (const auto& [path, message] : cases) {
        CdpArchive archive{souptest::NewContainer()};
        EXPECT_EQ(CdpOpenNamedFile(archive, path).str(), message) << path;
        EXPECT_FALSE(archive.root) << path;
    }
}

TEST(CdpArchive, AccessorsOverTheAssets) {
    // The root is built in memory and never opened, so the accessors are shown to work on any
    // loaded root without the shape check.
    CdpArchive archive{Root("archive", 1, 3, 3)};
    EXPECT_EQ(CdpAssetCount(archive), 3u);
    EXPECT_EQ(CdpAssetKUID(CdpGetAsset(archive, 2)), KUID(1, 2));
    // Index 3 is one past the three entries, so the result is an empty reference.
    EXPECT_FALSE(CdpGetAsset(archive, 3));
    EXPECT_EQ(CdpFindAsset(archive, KUID(1, 2)), 2);
    // Asset 1 has version 3: a KUID that differs only in its version is not it.
    EXPECT_EQ(CdpFindAsset(archive, KUID(1, 1, 3)), 1);
    EXPECT_EQ(CdpFindAsset(archive, KUID(1, 1)), -1);
    EXPECT_EQ(CdpFindAsset(archive, KUID(1, 7)), -1);

    TDBTagRef bare = souptest::NewContainer();
    EXPECT_FALSE(CdpAssetHasValidKUID(bare));
    EXPECT_TRUE(CdpAssetKUID(bare).IsNull());
    EXPECT_FALSE(CdpAssetFiles(bare));
    EXPECT_TRUE(CdpAssetCompression(bare).IsEmpty());
    // A default CdpArchive has an empty root: the count is 0 and a lookup returns -1.
    EXPECT_EQ(CdpAssetCount(CdpArchive{}), 0u);
    EXPECT_EQ(CdpFindAsset(CdpArchive{}, KUID(1, 0)), -1);
}

TEST(CdpArchive, StreamsRoundTripWithoutChecks) {
    // The kind "not checked here" and version 9 would both fail CdpCheckShape. The stream
    // functions skip those checks, so the dumps still match.
    CdpArchive written{Root("not checked here", 9, 2, 0)};
    TBuffer stream;
    ASSERT_TRUE(CdpWriteToStream(written, stream));
    // Rewinding makes the read start at the first byte written.
    stream.SetPosition(0);
    CdpArchive read;
    ASSERT_TRUE(CdpReadFromStream(read, stream));
    EXPECT_EQ(souptest::Dump(read.root), souptest::Dump(written.root));

    // `read` still holds the tree from the round trip, so the empty root afterwards shows that a
    // refused read also clears a loaded archive.
    TBuffer junk("nonsense bytes", 14);
    EXPECT_FALSE(CdpReadFromStream(read, junk));
    EXPECT_FALSE(read.root);
}

}  // namespace
