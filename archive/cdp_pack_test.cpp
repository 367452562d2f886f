// Packing an asset's files, and the whole way round: a folder packed into an archive, written,
// opened, checked by its dsid and extracted gives back the same files.
#include "archive/cdp_pack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "archive/cdp_dsid.h"
#include "archive/cdp_extract.h"
#include "archive/cdp_file_data.h"
#include "archive/cdp_write.h"
#include "configdata/soup_test_support.h"
#include "configdata/tdb_container_tag.h"
#include "foundation/file_utils.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A failure to unpack is recorded as a test failure, but the function still returns whatever bytes
// came out.
std::string Unpacked(const TDBTagRef& node) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(CdpUnpackFileData(node->GetData(), node->GetDataSize(), bytes),
              CdpUnpackResult::kUnpacked);
    return std::string(bytes.begin(), bytes.end());
}

// "name=contents" for files (unpacked when `packed`), "name{...}" for folders.
std::string Describe(const TDBTagRef& files, bool packed) {
    std::string out;
    Kiv::PString name;
    TDBTagRef child;
    // The result is flat text such as "a.txt=;b{body.im=...;}": files end with ';' and folders
    // with '}', so both the shape and the contents are compared at once.
    for (uint32_t i = 0; files->GetChildAt(i, name, child); ++i) {
        if (child->GetType() == kTagContainer) {
            out += name.str() + "{" + Describe(child, packed) + "}";
        } else {
            out += name.str() + "=" + (packed ? Unpacked(child) : souptest::Bytes(*child)) + ";";
        }
    }
    return out;
}

std::string Noise(size_t n) {
    // A linear congruential step with a fixed seed keeps the top byte of each state. The bytes
    // repeat from run to run yet compress poorly.
    std::string s(n, '\0');
    uint32_t seed = 1;
    for (char& c : s) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return s;
}

// Links and other entries (a fifo) are left out, each named for the caller to say so.
TEST(CdpPackFolder, PacksFilesAndFoldersInNameOrderAndLeavesLinksOut) {
    testsupport::TempDir dir;
    dir.Write("asset/config.txt", "kind \"mesh\"\n");
    dir.Write("asset/b/body.im", "mesh bytes mesh bytes mesh bytes");
    dir.Write("asset/a.txt", "");
    fs::create_directories(dir / "asset/empty");
    // Both links point outside the tree. Were either one followed, its target's contents would
    // show up in Describe and the comparison would fail.
    fs::create_symlink("/etc/passwd", dir / "asset/link.txt");
    fs::create_directory_symlink("/etc", dir / "asset/etc");
    // A fifo one folder down checks that leaving out works below the top and that the pack never
    // waits on the pipe.
    ASSERT_EQ(::mkfifo((dir / "asset/b/pipe").c_str(), 0600), 0);

    TDBTagRef files;
    std::vector<CdpLeftOut> leftOut;
    ASSERT_EQ(CdpPackFolder(dir / "asset", files, &leftOut).str(), "");
    // The expected text shows name order (a.txt, b, config.txt, empty), with the empty file and
    // the empty folder both kept.
    EXPECT_EQ(Describe(files, true),
              "a.txt=;b{body.im=mesh bytes mesh bytes mesh bytes;}config.txt=kind \"mesh\"\n;"
              "empty{}");
    // The set compares each path and link flag without depending on order. The size check below
    // catches a duplicate that the set would collapse.
    std::set<std::pair<std::string, bool>> named;
    for (const CdpLeftOut& left : leftOut)
        named.emplace(left.path, left.symbolicLink);
    EXPECT_EQ(named, (std::set<std::pair<std::string, bool>>{{dir / "asset/b/pipe", false},
                                                             {dir / "asset/etc", true},
                                                             {dir / "asset/link.txt", true}}));
    EXPECT_EQ(leftOut.size(), 3u);
}

// A '\\' in a name is a folder separator in an archive's paths: such a file or folder is left
// out and said to be, for its name; an entry of another kind is left out for its kind.
TEST(CdpPackFolder, NamesHoldingABackslashAreLeftOutForTheirName) {
    testsupport::TempDir dir;
    dir.Write("asset/config.txt", "kind \"mesh\"\n");
    dir.Write("asset/back\\slash.txt", "a file");
    dir.Write("asset/sub\\folder/inner.txt", "in a folder");
    ASSERT_EQ(::mkfifo((dir / "asset/pi\\pe").c_str(), 0600), 0);
    fs::create_symlink("/etc/passwd", dir / "asset/li\\nk");

    TDBTagRef files;
    std::vector<CdpLeftOut> leftOut;
    // Backslash names only produce warnings, so the pack itself succeeds.
    ASSERT_EQ(CdpPackFolder(dir / "asset", files, &leftOut).str(), "");
    EXPECT_EQ(Describe(files, true), "config.txt=kind \"mesh\"\n;");
    std::vector<std::string> lines;
    for (const CdpLeftOut& left : leftOut)
        lines.push_back(CdpLeftOutLine(left));
    const std::string at = dir / "asset/";
    // The lines follow name order. li\nk and pi\pe are reported for their kind, because the kOther
    // test runs before the backslash test.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "The file " + at +
                             "back\\slash.txt was left out of the archive: its name holds a "
                             "'\\', which an archive reads as a folder separator.",
                         "The symbolic link " + at +
                             "li\\nk was left out of the archive: only files and folders are "
                             "packed.",
                         "The entry " + at +
                             "pi\\pe was left out of the archive: only files and folders are "
                             "packed.",
                         "The folder " + at +
                             "sub\\folder was left out of the archive: its name holds a "
                             "'\\', which an archive reads as a folder separator."}));
}

TEST(CdpPackFolder, RefusesWhatAnArchiveCannotHold) {
    testsupport::TempDir dir;
    TDBTagRef files;
    // A missing folder fails at listing, and files is left null.
    EXPECT_NE(CdpPackFolder(dir / "missing", files).str(), "");
    EXPECT_FALSE(files);

    // A 255-byte name is expected to exceed the stored name limit, giving a "too long" error.
    dir.Write("long/" + std::string(255, 'n'), "x");
    EXPECT_NE(CdpPackFolder(dir / "long", files).view().find("too long"), std::string_view::npos);
    EXPECT_FALSE(files);

    std::string deep = dir / "deep";
    // The loop runs kMaxFolderDepth + 2 times, so the chain of "d" folders goes deeper than an
    // archive holds.
    for (int i = 0; i <= kMaxFolderDepth + 1; ++i)
        deep += "/d";
    fs::create_directories(deep);
    EXPECT_NE(CdpPackFolder(dir / "deep", files).view().find("nest too deeply below"),
              std::string_view::npos);
    // The second pack checks that the message states the limit. files is reset again each time.
    EXPECT_NE(CdpPackFolder(dir / "deep", files)
                  .view()
                  .find("an archive holds at most " + std::to_string(kMaxFolderDepth) + " levels"),
              std::string_view::npos);
    EXPECT_FALSE(files);
}

TEST(CdpPackFiles, PacksRawFilesAndKeepsTheShape) {
    TDBTagRef raw = souptest::NewContainer();
    // Forty repeated bytes must shrink below 40 when packed, as checked further down. The noise
    // file under sub checks that poorly compressing data survives packing.
    souptest::AddValue(raw, "a.txt", kTagRaw, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    TDBTagRef sub = souptest::AddContainer(raw, "sub");
    souptest::AddValue(sub, "n.dat", kTagRaw, Noise(300));
    TDBTagRef packed;
    ASSERT_EQ(CdpPackFiles(raw, packed).str(), "");
    // Comparing the unpacked packed tree with the raw tree checks the bytes and the nesting
    // together.
    EXPECT_EQ(Describe(packed, true), Describe(raw, false));
    EXPECT_LT(souptest::Bytes(*packed->FindChild(Kiv::PString("a.txt"))).size(), 40u);

    // {} is a null ref, which gives an empty container rather than an error.
    ASSERT_EQ(CdpPackFiles({}, packed).str(), "");
    EXPECT_EQ(packed->GetChildCount(), 0u);
}

TEST(CdpArchiveRoundTrip, AFolderComesBackAsItWent) {
    testsupport::TempDir dir;
    dir.Write("asset/config.txt", "kind \"scenery\"\n");
    dir.Write("asset/art/skin.tga", Noise(70000));
    dir.Write("asset/art/body.im", std::string(50000, 'm'));
    dir.Write("asset/empty.txt", "");
    fs::create_directories(dir / "asset/art/nothing");

    TDBTagRef files;
    ASSERT_EQ(CdpPackFolder(dir / "asset", files).str(), "");
    TDBTagRef entry = CdpNewAssetEntry();
    TDBContainerTag::SetKUID(entry, Kiv::PString("kuid"), KUID(44, 55, 1));
    TDBContainerTag::SetContainer(entry, Kiv::PString("files"), files);
    // The dsid is stored before the asset is added, so CdpCheckDsid can verify it after the
    // archive is reopened.
    CdpStoreDsid(entry);
    CdpArchive archive;
    ASSERT_EQ(CdpAddAsset(archive, entry).str(), "");
    ASSERT_EQ(CdpWrite(archive, dir / "out.cdp").str(), "");

    CdpArchive opened;
    ASSERT_EQ(CdpOpen(opened, dir / "out.cdp").str(), "");
    ASSERT_EQ(CdpAssetCount(opened), 1u);
    TDBTagRef asset = CdpGetAsset(opened, CdpFindAsset(opened, KUID(44, 55, 1)));
    EXPECT_TRUE(CdpCheckDsid(asset));
    // Passing the asset's compression lets extraction unpack the LZSS files back to their bytes.
    ASSERT_EQ(
        CdpExtractFolder(CdpAssetFiles(asset), dir / "back", "", CdpAssetCompression(asset)).str(),
        "");
    for (const char* file : {"config.txt", "art/skin.tga", "art/body.im", "empty.txt"})
        EXPECT_EQ(dir.Read(std::string("back/") + file), dir.Read(std::string("asset/") + file))
            << file;
    // The empty folder comes back because packing keeps empty containers.
    EXPECT_TRUE(fs::is_directory(dir / "back/art/nothing"));
    // The archive is smaller than what it holds.
    EXPECT_LT(fs::file_size(dir / "out.cdp"), 70000u + 50000u / 4);
}

}  // namespace
