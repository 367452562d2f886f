// Building archives: the tables after each addition, refusals that leave the archive as it was,
// and writing in the form the extension names without ever leaving a broken file.
#include "archive/cdp_write.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/cdp_test_support.h"
#include "configdata/config_file.h"
#include "configdata/soup_test_support.h"
#include "configdata/tdb_container_tag.h"
#include "tests/support/temp_dir.h"

namespace {

using cdptest::Config;

// The size and FNV-1a digest of the five-asset archive of TableEntries.
constexpr size_t kGoldenSize = 1446;
constexpr uint64_t kGoldenDigest = 0x89792e0a6f060450ULL;

// The KUIDs of a table in order, as text.
std::vector<std::string> Table(const CdpArchive& archive, const char* name) {
    std::vector<std::string> out;
    TDBTagRef table = TDBContainerTag::GetContainer(archive.root, Kiv::PString(name));
    for (uint32_t i = 0; i < TDBContainerTag::CountChildren(table); ++i) {
        Kiv::PString child = TDBContainerTag::GetChildName(table, i);
        EXPECT_EQ(child.str(), std::to_string(i));
        out.push_back(TDBContainerTag::GetKUID(table, child, KUID::kNull).ToString().str());
    }
    return out;
}

// An entry made as the builder makes one: "compression" first, then the configuration.
TDBTagRef Entry(const char* config) {
    TDBTagRef entry = CdpNewAssetEntry();
    TDBTagRef tags = Config(config);
    EXPECT_TRUE(tags) << config;
    Kiv::PString name;
    TDBTagRef child;
    for (uint32_t i = 0; tags->GetChildAt(i, name, child); ++i)
        entry->AddChild(name, child);
    return entry;
}

TEST(CdpAddAsset, KeepsTheTablesOfWhatTheArchiveHolds) {
    CdpArchive archive;
    // Needs 1:2, which the archive will hold, and 9:9; 8:8 is what it replaces.
    ASSERT_EQ(CdpAddAsset(archive, Entry(R"(kuid <kuid:1:1>
        kuid-table { 0 <kuid:1:2>
                     1 <kuid:9:9>
                     2 <kuid:8:8> }
        obsolete-table { 0 <kuid:8:8> })"))
                  .str(),
              "");
    EXPECT_EQ(Table(archive, "contents-table"), (std::vector<std::string>{"<kuid:1:1>"}));
    EXPECT_EQ(Table(archive, "kuid-table"), (std::vector<std::string>{"<kuid:1:2>", "<kuid:9:9>"}));

    // A driven car without a cab of its own needs the default one; it names 1:1 and itself.
    ASSERT_EQ(CdpAddAsset(archive, Entry(R"(kuid <kuid2:1:2:3>
        kind "TrainCar"
        engine 1
        kuid-table { 0 <kuid:1:1>
                     1 <kuid2:1:2:3> }
        obsoletes-kuid <kuid:5:5>)"))
                  .str(),
              "");
    EXPECT_EQ(Table(archive, "contents-table"),
              (std::vector<std::string>{"<kuid:1:1>", "<kuid2:1:2:3>"}));
    // 1:2 is not held: the archive holds version 3 of it.
    EXPECT_EQ(Table(archive, "kuid-table"),
              (std::vector<std::string>{"<kuid:1:2>", "<kuid:9:9>", "<kuid:-10:172>"}));
    EXPECT_EQ(Table(archive, "obsolete-table"),
              (std::vector<std::string>{"<kuid:8:8>", "<kuid:5:5>"}));
    EXPECT_EQ(TDBContainerTag::GetString(archive.root, Kiv::PString("kind")).str(), "archive");
    EXPECT_EQ(TDBContainerTag::GetInt(archive.root, Kiv::PString("package-version"), 0), 1);
    EXPECT_EQ(souptest::Names(TDBContainerTag::GetContainer(archive.root, Kiv::PString("assets"))),
              (std::vector<std::string>{"<kuid:1:1>", "<kuid2:1:2:3>"}));
    EXPECT_EQ(CdpAssetCompression(CdpGetAsset(archive, 0)).str(), "LZSS");
    EXPECT_EQ(CdpCheckShape(archive).str(), "");
}

TEST(CdpAddAsset, RefusesAndLeavesTheArchiveAsItWas) {
    CdpArchive archive;
    ASSERT_EQ(CdpAddAsset(archive, Entry("kuid <kuid2:1:3:2>")).str(), "");
    const std::string before = souptest::Dump(archive.root);
    TDBTagRef deep = cdptest::Nested(kMaxTagTreeDepth, KUID(7, 7));
    TDBContainerTag::SetKUID(deep, Kiv::PString("kuid"), KUID(4, 4));

    const struct {
        const char* why;
        TDBTagRef entry;
        std::string message;
    } cases[] = {
        {"no kuid", Entry("name \"x\""), kCdpNoValidKuidMessage},
        {"the null kuid", Entry("kuid <NULL>"), kCdpNoValidKuidMessage},
        {"already held", Entry("kuid <kuid2:1:3:2>\nname \"again\""),
         "Unable to add content as an item with KUID <kuid2:1:3:2> is already present"},
        {"a configuration too deep to collect", deep,
         "Unable to collect the dependencies of <kuid:4:4>: its configuration nests deeper "
         "than 1000 levels"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CdpAddAsset(archive, c.entry).str(), c.message) << c.why;
        EXPECT_EQ(souptest::Dump(archive.root), before) << c.why;
    }
    // A first asset that is refused leaves no "assets" behind either.
    CdpArchive fresh;
    EXPECT_NE(CdpAddAsset(fresh, deep).str(), "");
    EXPECT_EQ(souptest::Dump(fresh.root), "");
}

// Entries of an archive with files, and with tables that change as they come: the first needs
// the second (which then leaves "kuid-table") and something from outside, the third is a driven
// car needing the default cab, the fourth needs the fifth, which makes the first obsolete.
std::vector<TDBTagRef> TableEntries() {
    const char* configs[] = {
        R"(kuid <kuid:10:1>
           kind scenery
           kuid-table { 0 <kuid:10:2>
                        1 <kuid:99:1> }
           obsolete-table { 0 <kuid:10:0> })",
        R"(kuid <kuid:10:2>
           mesh-table { default { texture-kuid <kuid:98:4> } }
           obsoletes-kuid <kuid:97:1>)",
        R"(kuid <kuid2:10:3:2>
           kind traincar
           engine 1
           bogey <kuid:10:1>)",
        R"(kuid <kuid:10:4>
           kuid-table { 0 <kuid:99:1>
                        1 <kuid:10:5>
                        2 <kuid:96:2> })",
        R"(kuid <kuid:10:5>
           obsolete-table { 0 <kuid:10:1>
                            1 <kuid:95:1> }
           alias <kuid:96:2>)",
    };
    std::vector<TDBTagRef> out;
    int n = 0;
    for (const char* config : configs) {
        TDBTagRef entry = Entry(config);
        TDBTagRef files = MakeCounted<TDBContainerTag>();
        TDBTagRef sub = MakeCounted<TDBContainerTag>();
        const std::string text = "file " + std::to_string(++n) + " of its asset";
        sub->AddChild(Kiv::PString("a.txt"),
                      TDBContainerTag::MakeTag(kTagRaw, MakeRawData(text.data(), text.size())));
        files->AddChild(Kiv::PString("sub"), sub);
        files->AddChild(Kiv::PString("b.txt"),
                        TDBContainerTag::MakeTag(kTagRaw, MakeRawData(text.data(), n)));
        TDBContainerTag::SetContainer(entry, Kiv::PString("files"), files);
        TDBContainerTag::SetString(entry, Kiv::PString("dsid"), Kiv::PString("0:1"));
        out.push_back(entry);
    }
    return out;
}

// 64-bit FNV-1a of the bytes.
uint64_t Digest(const std::string& bytes) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

TEST(CdpArchiveBuilder, MakesTheArchiveThatAddingEachAssetInTurnMakes) {
    TDBTagRef deep = cdptest::Nested(kMaxTagTreeDepth, KUID(7, 7));
    TDBContainerTag::SetKUID(deep, Kiv::PString("kuid"), KUID(4, 4));
    std::vector<TDBTagRef> entries = TableEntries();
    // Refusals between the additions, each of which must leave both archives as they were.
    entries.insert(entries.begin() + 1, Entry("name \"no kuid\""));
    entries.insert(entries.begin() + 3, Entry("kuid <kuid:10:1>\nname \"again\""));
    entries.insert(entries.begin() + 4, deep);

    CdpArchive added;
    CdpArchiveBuilder builder;
    // Nothing added: the empty archive with its tables, which opens.
    CdpArchive empty;
    ASSERT_EQ(CdpBuild(empty).str(), "");
    EXPECT_EQ(souptest::Write(builder.Archive().root), souptest::Write(empty.root));
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(builder.Add(entries[i]).str(), CdpAddAsset(added, entries[i]).str());
        EXPECT_EQ(souptest::Dump(builder.Archive().root), souptest::Dump(added.root));
    }
    EXPECT_EQ(builder.Count(), 5u);
    EXPECT_EQ(
        Table(builder.Archive(), "kuid-table"),
        (std::vector<std::string>{"<kuid:99:1>", "<kuid:98:4>", "<kuid:-10:172>", "<kuid:96:2>"}));

    // Asked for only at the end, the archive is the same to the byte.
    CdpArchiveBuilder once;
    for (const TDBTagRef& entry : entries)
        once.Add(entry);
    EXPECT_EQ(souptest::Write(once.Archive().root), souptest::Write(added.root));
}

TEST(CdpArchiveBuilder, AnAssetRefusedForItsObsoletesLeavesNoDependencyBehind) {
    CdpArchiveBuilder builder(3);
    ASSERT_EQ(builder.Add(Entry("kuid <kuid:1:1>\nalias <kuid:9:1>")).str(), "");
    // Its dependency fits; its four obsoletes do not.
    EXPECT_EQ(builder
                  .Add(Entry(R"(kuid <kuid:1:2>
                  alias <kuid:9:2>
                  obsolete-table { 0 <kuid:8:1>
                                   1 <kuid:8:2>
                                   2 <kuid:8:3>
                                   3 <kuid:8:4> })"))
                  .str(),
              "Unable to collect obsoletes: the list would hold more than 3 KUIDs");
    ASSERT_EQ(builder.Add(Entry("kuid <kuid:1:3>\nalias <kuid:9:3>")).str(), "");
    EXPECT_EQ(Table(builder.Archive(), "contents-table"),
              (std::vector<std::string>{"<kuid:1:1>", "<kuid:1:3>"}));
    EXPECT_EQ(Table(builder.Archive(), "kuid-table"),
              (std::vector<std::string>{"<kuid:9:1>", "<kuid:9:3>"}));
    EXPECT_EQ(Table(builder.Archive(), "obsolete-table"), std::vector<std::string>{});
}

TEST(CdpWrite, TheBytesOfAMultiAssetArchiveStayAsTheyWere) {
    // Pinned from the archive the builder's forerunner (CdpAddAsset after CdpAddAsset) wrote:
    // how fast an archive is built must never change a byte of it.
    testsupport::TempDir dir;
    CdpArchiveBuilder builder;
    for (const TDBTagRef& entry : TableEntries())
        ASSERT_EQ(builder.Add(entry).str(), "");
    ASSERT_EQ(CdpWrite(builder.Archive(), dir / "five.cdp").str(), "");
    const std::string bytes = dir.Read("five.cdp");
    EXPECT_EQ(bytes.size(), kGoldenSize);
    EXPECT_EQ(Digest(bytes), kGoldenDigest) << std::hex << Digest(bytes);
}

TEST(CdpWrite, TheExtensionChoosesTheFormAndFailuresKeepWhatWasThere) {
    testsupport::TempDir dir;
    CdpArchive archive;
    ASSERT_EQ(CdpAddAsset(archive, Entry("kuid <kuid:1:1>")).str(), "");

    ASSERT_EQ(CdpWrite(archive, dir / "a.cdp").str(), "");
    EXPECT_EQ(dir.Read("a.cdp").substr(0, 4), "ACS$");
    CdpArchive opened;
    EXPECT_EQ(CdpOpen(opened, dir / "a.cdp").str(), "");
    EXPECT_EQ(souptest::Dump(opened.root), souptest::Dump(archive.root));

    ASSERT_EQ(CdpWrite(archive, dir / "a.txt").str(), "");
    EXPECT_NE(dir.Read("a.txt").find("package-version"), std::string::npos);

    EXPECT_EQ(CdpWrite(archive, dir / "a.zip").str(), kCdpArchiveWriteFailedMessage);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.zip"));

    // A failed write names the file and the system's reason, and leaves what was there.
    struct Failure {
        std::string path;
        const char* reason;
    };
    std::filesystem::create_directory(dir / "taken.cdp");
    dir.Write("taken.cdp/keep.txt", "kept");
    dir.Write("plain.txt", "a file, not a folder");
    const Failure failures[] = {
        {dir / "taken.cdp", "Is a directory"},  // a folder in the way
        {dir / "no/such/folder.cdp", "No such file or directory"},
        {dir / "plain.txt/a.cdp", "Not a directory"},
    };
    for (const Failure& f : failures)
        EXPECT_EQ(CdpWrite(archive, f.path).str(),
                  "Unable to write archive file " + f.path + ": " + f.reason);
    EXPECT_EQ(dir.Read("taken.cdp/keep.txt"), "kept");

    // An asset whose config nests 999 containers is 1001 deep in the archive: the writer's reason
    // names it, and nothing is written.
    std::string deep = "kuid <kuid:1:2>\n";
    for (int i = 0; i < 999; ++i)
        deep += "a {\n";
    deep += "leaf 1\n";
    for (int i = 0; i < 999; ++i)
        deep += "}\n";
    ASSERT_EQ(CdpAddAsset(archive, Entry(deep.c_str())).str(), "");
    EXPECT_EQ(CdpWrite(archive, dir / "deep.cdp").str(),
              "Unable to write archive file " + (dir / "deep.cdp") +
                  ": containers nested deeper than 1000 levels in \"assets/<kuid:1:2>\"");
    // Only the files written, no twins left behind.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 4u);
}

}  // namespace
