/*
 * Tests of the config file readers and writers. Each test works in a fresh temporary folder,
 * writes or reads through the public calls, and checks the tree with the soup test helpers'
 * Describe, the exact bytes on disk, and the folder's entry count, which shows that no twin or
 * temporary file is left behind. Sample and kSampleText pair a tree with its exact text rendering,
 * and TooDeepText builds input just past the nesting limit. The one test that sets folder roots
 * clears them again at its end.
 */
#include "configdata/config_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "configdata/config_text.h"
#include "configdata/soup_test_support.h"
#include "configdata/soup_writer.h"
#include "configdata/tdb_container_tag.h"
#include "foundation/data_root.h"
#include "foundation/tbuffer.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace souptest;  // NOLINT: the fixture helpers of every soup test

Kiv::PString N(const char* name) {
    return Kiv::PString(name);
}

// A text value and an int value; WriteConfigFile renders this tree as exactly kSampleText, as the
// tests at the write-and-read and location cases assert.
TDBTagRef Sample() {
    TDBTagRef root;
    TDBContainerTag::SetString(root, N("kind"), N("scenery"));
    TDBContainerTag::SetInt(root, N("halvex-build"), 3);
    return root;
}

// A byte order mark and a blank line come first, then each name is padded so that its value starts
// at the same column: "kind" (4) plus 36 spaces and "halvex-build" (12) plus 28 spaces both reach
// 40. Lines end in CRLF.
const std::string kSampleText = "\xEF\xBB\xBF\r\nkind" + std::string(36, ' ') +
                                "\"scenery\"\r\nhalvex-build" + std::string(28, ' ') + "3\r\n";

// A text that nests deeper than any reader accepts.
std::string TooDeepText() {
    std::string text;
    for (uint32_t i = 0; i <= kMaxTagTreeDepth; ++i)
        text += "a {\n";
    return text;
}

// Counts only the folder's direct entries, so a stray twin or temporary file beside the target
// raises it.
size_t EntryCount(const std::string& folder) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                             std::filesystem::directory_iterator()));
}

TEST(ConfigFile, TheFormatComesFromTheCallerOrTheExtension) {
    struct Case {
        const char* path;
        const char* format;
        ConfigFileFormat form;
    };
    // "dir.txt/config" is unknown because its only dot comes before the last slash. An explicit
    // format overrides the extension. A format of "." becomes an empty name once its dot is
    // skipped, and it does not fall back to the path's ".txt".
    const Case cases[] = {
        {"a/config.txt", "", ConfigFileFormat::kText},
        {"CONFIG.TXT", "", ConfigFileFormat::kText},
        {"a.chump", "", ConfigFileFormat::kBinary},
        {"a.CDP", "", ConfigFileFormat::kBinary},
        {"a.cdp2", "", ConfigFileFormat::kBinary},
        {"a.bin", "", ConfigFileFormat::kUnknown},
        {"config", "", ConfigFileFormat::kUnknown},
        {"dir.txt/config", "", ConfigFileFormat::kUnknown},
        {"a.bin", ".chump", ConfigFileFormat::kBinary},
        {"a.txt", "chump", ConfigFileFormat::kBinary},
        {"a.chump", "TXT", ConfigFileFormat::kText},
        {"a.txt", ".", ConfigFileFormat::kUnknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetConfigFileFormat(c.path, c.format), c.form) << c.path << " " << c.format;
}

TEST(ConfigFile, WritesAndReadsBothFormsByExtension) {
    testsupport::TempDir dir;
    ASSERT_TRUE(WriteConfigFile(Sample(), "", dir / "upper.TXT"));
    EXPECT_EQ(dir.Read("upper.TXT"), kSampleText);
    // The ".chump" format wins over the ".txt" name, so the file starts with the soup's "ACS$"
    // magic. Reading it back at 566 must name "chump" too.
    ASSERT_TRUE(WriteConfigFile(Sample(), "", dir / "binary.txt", ".chump"));
    EXPECT_EQ(dir.Read("binary.txt").substr(0, 4), "ACS$");
    ASSERT_TRUE(WriteConfigFile(Sample(), "", dir / "config.chump"));

    for (const char* name : {"upper.TXT", "config.chump"}) {
        // Starts as a container so the test shows that the read replaces what was there.
        TDBTagRef back = NewContainer();
        ASSERT_TRUE(ReadConfigFile("", dir / name, back)) << name;
        EXPECT_EQ(Describe(back), "kind=text:scenery halvex-build=int:3") << name;
    }
    TDBTagRef back;
    ASSERT_TRUE(ReadConfigFile("", dir / "binary.txt", back, "chump"));
    EXPECT_EQ(Describe(back), "kind=text:scenery halvex-build=int:3");
    // Three files written, three entries: nothing else was left in the folder.
    EXPECT_EQ(EntryCount(dir.path()), 3u);  // no twin left behind
}

TEST(ConfigFile, TextReadsWithAndWithoutAByteOrderMark) {
    testsupport::TempDir dir;
    // The plain file holds the single byte \xE9 with no mark; the marked file holds \xC3\xA9
    // behind a UTF-8 mark. Both must read as the same bytes.
    dir.Write("plain.txt", "name caf\xE9\nkind scenery\n");
    dir.Write("marked.txt", "\xEF\xBB\xBFname caf\xC3\xA9\nkind scenery\n");
    for (const char* name : {"plain.txt", "marked.txt"}) {
        TDBTagRef back;
        ASSERT_TRUE(ReadConfigFile("", dir / name, back)) << name;
        EXPECT_EQ(Describe(back), "name=text:caf\xC3\xA9 kind=text:scenery") << name;
    }
}

// A text that reads, but likely not as its author meant, reads as the rules make it and gives
// one line per fault that names the file and the line to look at.
TEST(ConfigFile, TextsThatReadOtherwiseThanMeantAreWarnedOfWithFileAndLine) {
    testsupport::TempDir dir;
    const std::string path = dir / "config.txt";
    const std::string file = "\"" + path + "\"";
    struct Case {
        std::string text;
        std::string tree;
        std::vector<std::string> warnings;
    };
    // A stray "}" stops the read, so "username x" is lost. An unclosed quote takes the rest of the
    // file into the value, its lines joined with CRLF. When both faults occur, the quote warning
    // comes before the container warning, in the order TextWarnings builds them. Two unclosed
    // containers use the plural form and name the first "{".
    const Case cases[] = {
        {"kind scenery\nm {\n  a 1\n}\n", "kind=text:scenery m{a=int:1}", {}},
        {"kind scenery\n}\nusername x\n",
         "kind=text:scenery",
         {file + " has a \"}\" on line 2 that closes no container: the rest of the file is "
                 "not read"}},
        {"kind scenery\ndescription \"A hut\nusername x\n",
         "kind=text:scenery description=text:A hut\r\nusername x\r\n",
         {file + " ends inside a quoted text: the quote that opens it on line 2 is never "
                 "closed"}},
        {"m {\n  a \"x\n",
         "m{a=text:x\r\n}",
         {file + " ends inside a quoted text: the quote that opens it on line 2 is never closed",
          file + " ends inside a container: the \"{\" on line 1 is never closed"}},
        {"m {\nn {\n",
         "m{n{}}",
         {file + " ends inside 2 containers: the first \"{\" never closed is on line 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        dir.Write("config.txt", c.text);
        TDBTagRef out;
        std::vector<std::string> warnings;
        ASSERT_TRUE(ReadConfigFile("", path, out, "", &warnings));
        EXPECT_EQ(Describe(out), c.tree);
        EXPECT_EQ(warnings, c.warnings);
    }
}

TEST(ConfigFile, RefusalsAndFailuresLeaveFilesAsTheyWereAndTheTreeEmpty) {
    testsupport::TempDir dir;
    // ".bin" has no known format, so the write is refused and "old" stays.
    std::string existing = dir.Write("config.bin", "old");
    EXPECT_FALSE(WriteConfigFile(Sample(), "", existing));
    EXPECT_EQ(dir.Read("config.bin"), "old");

    std::string text = dir.Write("config.txt", "old");
    TDBTagRef tooDeep = NewContainer();
    TDBTagRef at = tooDeep;
    // Adds kMaxTagTreeDepth + 1 nested containers, one level more than the writers accept.
    for (uint32_t i = 0; i <= kMaxTagTreeDepth; ++i)
        at = AddContainer(at, "n");
    AddValue(at, "leaf", kTagInt, U32(1));
    EXPECT_FALSE(WriteConfigFile(tooDeep, "", text));
    EXPECT_EQ(dir.Read("config.txt"), "old");
    // Only config.bin and config.txt remain, so the refused write left no temporary file.
    EXPECT_EQ(EntryCount(dir.path()), 2u);
    // The parent folder does not exist, so the replacing write cannot create its file.
    EXPECT_FALSE(WriteConfigFile(Sample(), "", dir / "missing/config.txt"));

    struct Case {
        const char* name;
        std::string bytes;
        const char* format;
    };
    const Case cases[] = {
        {"absent.txt", "", ""},
        {"deep.txt", TooDeepText(), ""},
        {"text.chump", "kind scenery\n", ""},  // a binary header refused
        {"config.txt", "kind scenery\n", "ini"},
    };
    for (const Case& c : cases) {
        // An empty byte string stands for a file that is never written, so "absent.txt" tests a
        // missing path.
        if (!c.bytes.empty()) dir.Write(c.name, c.bytes);
        TDBTagRef out = NewContainer();
        EXPECT_FALSE(ReadConfigFile("", dir / c.name, out, c.format)) << c.name;
        // Every failed read must reset the tree, even though it started as a container.
        EXPECT_FALSE(out) << c.name;
    }
}

// Bytes read while a file was copied read as the file does: the same tree, the same answer, the
// same warnings naming the file and the same reason, in either form.
TEST(ConfigFile, BytesInMemoryReadAsTheFileHoldingThem) {
    testsupport::TempDir dir;
    const std::string binary = Write(Sample());
    struct Case {
        const char* name;
        std::string bytes;
        const char* format;
        bool reads;
    };
    const Case cases[] = {
        {"config.txt", kSampleText, "", true},
        {"plain.txt", "name caf\xE9\nkind scenery\n", "", true},
        {"config.chump", binary, "", true},
        {"binary.txt", binary, "chump", true},
        {"open.txt", "m {\n  a \"x\n", "", true},
        {"stray.txt", "kind scenery\n}\nusername x\n", "", true},
        {"empty.txt", "", "", true},
        {"empty.chump", "", "", false},
        {"deep.txt", TooDeepText(), "", false},
        {"text.chump", "kind scenery\n", "", false},
        {"short.chump", binary.substr(0, 6), "", false},
        {"config.ini", "kind scenery\n", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Write(c.name, c.bytes);
        TDBTagRef fromFile = NewContainer();
        TDBTagRef fromBytes = NewContainer();
        std::vector<std::string> fileWarnings;
        std::vector<std::string> byteWarnings;
        // Both reasons start as "x", so an equal result shows that each reader set or cleared it.
        std::string fileWhy = "x";
        std::string byteWhy = "x";
        const bool fileOk = ReadConfigFile("", path, fromFile, c.format, &fileWarnings, &fileWhy);
        const bool byteOk =
            ReadConfigBytes(c.bytes, path, fromBytes, c.format, &byteWarnings, &byteWhy);
        EXPECT_EQ(fileOk, c.reads);
        EXPECT_EQ(byteOk, fileOk);
        EXPECT_EQ(Describe(fromBytes), Describe(fromFile));
        EXPECT_EQ(byteWarnings, fileWarnings);
        EXPECT_EQ(byteWhy, fileWhy);
    }
}

// A file that does not read, or reads as nothing, is said to the user with the reader's reason,
// in either form; one that holds something has none.
TEST(ConfigFile, WhatDidNotReadSaysWhy) {
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        bool reads;
        const char* why;
    };
    const Case cases[] = {
        {"config.txt", kSampleText, true, ""},
        {"deep.txt", TooDeepText(), false,
         "containers nested deeper than 1000 levels at line 1000"},
        {"deep-later.txt", "kind scenery\n\n" + TooDeepText(), false,
         "containers nested deeper than 1000 levels at line 1002"},
        {"empty.txt", "", true, "it holds no tags"},
        {"blank.txt", "\r\n  \n", true, "it holds no tags"},
        {"text.chump", "kind scenery\n", false,
         "it is not a soup file: it does not begin with \"ACS$\""},
        {"short.chump", Header(1, 100) + "abcd", false,
         "it is cut short: its header gives a body of 100 bytes, and 4 follow the header"},
        {"empty.chump", Header(1, 0), true, "it holds no tags"},
        {"damaged.chump", SoupFile(U32(99) + "xx"), true,
         "its body is not a well-formed run of chunks, or nests deeper than 1000 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Write(c.name, c.bytes);
        TDBTagRef out;
        std::string why = "x";
        EXPECT_EQ(ReadConfigFile("", path, out, "", nullptr, &why), c.reads);
        EXPECT_EQ(why, c.why);
        why = "x";
        // Every case is within the cap and is a regular file, so the asset reader must give the
        // same result and reason as the plain one.
        EXPECT_EQ(ReadAssetConfigFile("", path, out, "", nullptr, &why), c.reads);
        EXPECT_EQ(why, c.why);
    }
    // The asset reader says why a file could not be opened, where the plain one says nothing
    // (a caller tells a wrong path from a bad file by it).
    TDBTagRef out;
    std::string why = "x";
    // The plain reader gives no reason when it cannot open a file. The asset reader opens with the
    // cap on, so it reports strerror of the errno left by the failed open.
    EXPECT_FALSE(ReadConfigFile("", dir / "absent.txt", out, "", nullptr, &why));
    EXPECT_EQ(why, "");
    EXPECT_FALSE(ReadAssetConfigFile("", dir / "absent.txt", out, "", nullptr, &why));
    EXPECT_EQ(why, "it could not be opened: No such file or directory");
}

// An asset's config larger than the cap is refused whole, from the file's size, before any of it
// is read; one at the cap reads. The bytes of a copied file are held to the same cap.
TEST(ConfigFile, AnAssetConfigAboveTheCapIsRefusedNamingIt) {
    testsupport::TempDir dir;
    const std::string head = "kind scenery\ndescription \"";
    // head, then cap minus head.size() minus 2 'd' bytes, then the closing quote and newline:
    // exactly kMaxAssetConfigBytes bytes, so one more space makes 16777217, the size in the
    // refusal.
    const std::string at = head + std::string(kMaxAssetConfigBytes - head.size() - 2, 'd') + "\"\n";
    ASSERT_EQ(at.size(), kMaxAssetConfigBytes);
    const std::string above = at + " ";
    const std::string refusal =
        "it holds 16777217 bytes, more than the 16777216 (16 MiB) an "
        "asset's config may hold";
    for (const auto& [name, bytes, reads] :
         {std::tuple{"at.txt", at, true}, std::tuple{"above.txt", above, false},
          std::tuple{"above.chump", above, false}}) {
        SCOPED_TRACE(name);
        const std::string path = dir.Write(name, bytes);
        std::vector<std::string> warnings;
        std::string why = "x";
        TDBTagRef out;
        EXPECT_EQ(ReadAssetConfigFile("", path, out, "", &warnings, &why), reads);
        EXPECT_EQ(why, reads ? "" : refusal);
        EXPECT_EQ(static_cast<bool>(out), reads);
        // Every case leaves warnings empty, since "at.txt" closes its quote and refused files are
        // never parsed.
        EXPECT_TRUE(warnings.empty());
        why = "x";
        EXPECT_EQ(ReadAssetConfigFileBytes(bytes, path, out, "", &warnings, &why), reads);
        EXPECT_EQ(why, reads ? "" : refusal);
        EXPECT_EQ(static_cast<bool>(out), reads);
        if (reads) {
            EXPECT_EQ(TDBContainerTag::GetString(out, N("kind")).view(), "scenery");
        }
        // Any other config file is read whatever its size.
        EXPECT_TRUE(ReadConfigFile("", path, out, "txt"));
    }
}

// An asset's config is written only when the file would hold no more than the cap, whichever
// form: at the cap it is written; a byte over, it is not, the file there is kept and the reason
// gives the size it would have had. AboveAssetConfigCapWritten tells the same without writing.
TEST(ConfigFile, AnAssetConfigIsWrittenOnlyWithinTheCap) {
    testsupport::TempDir dir;
    // A config with a description of `n` bytes.
    auto config = [](size_t n) {
        TDBTagRef root = NewContainer();
        // The description's n bytes plus a trailing '\0' are the only thing that varies between
        // renderings.
        AddValue(root, "description", kTagText, std::string(n, 'd') + '\0');
        return root;
    };
    for (const char* name : {"config.txt", "config.chump"}) {
        SCOPED_TRACE(name);
        const ConfigFileFormat form = GetConfigFileFormat(name);
        TBuffer one;
        ASSERT_TRUE(form == ConfigFileFormat::kText ? WriteTagTreeText(one, config(1))
                                                    : WriteTagTreeBinary(config(1), one));
        // The rendering with a one-byte description, less that byte, is everything the file holds
        // besides the description. config(cap minus besides) then renders exactly at the cap, as
        // the file size at 810 confirms.
        const size_t besides = one.GetDataLength() - 1;
        const std::string path = dir.Write(name, "old");
        std::string why = "x";
        EXPECT_FALSE(
            AboveAssetConfigCapWritten(config(kMaxAssetConfigBytes - besides), form, &why));
        EXPECT_TRUE(
            WriteAssetConfigFile(config(kMaxAssetConfigBytes - besides), "", path, "", &why));
        EXPECT_EQ(why, "");
        EXPECT_EQ(std::filesystem::file_size(path), kMaxAssetConfigBytes);

        // One description byte more gives cap + 1 = 16777217 bytes, the number in the refusal.
        const TDBTagRef above = config(kMaxAssetConfigBytes - besides + 1);
        const std::string refusal =
            "it would hold 16777217 bytes, more than the 16777216 (16 MiB) an asset's config may "
            "hold";
        EXPECT_TRUE(AboveAssetConfigCapWritten(above, form, &why));
        EXPECT_EQ(why, refusal);
        // The write above replaced the file, so "old" is restored to check that the refused write
        // keeps it.
        dir.Write(name, "old");
        EXPECT_FALSE(WriteAssetConfigFile(above, "", path, "", &why));
        EXPECT_EQ(why, refusal);
        EXPECT_EQ(dir.Read(name), "old");
        // One entry: the refused write left no temporary beside the kept file.
        EXPECT_EQ(EntryCount(dir.path()), 1u);
        std::filesystem::remove(path);
        // Any other config file is written whatever its size.
        EXPECT_TRUE(WriteConfigFile(above, "", path));
        std::filesystem::remove(path);
    }
}

// What the writers refuse is said: a tree nested deeper than they write names its outermost
// containers, whichever form, and no file is left.
TEST(ConfigFile, ATreeTheWriterRefusesSaysWhy) {
    testsupport::TempDir dir;
    TDBTagRef root = NewContainer();
    // "assets" and "<kuid:1:2>" are levels 1 and 2, and the loop adds levels 3 to kMaxTagTreeDepth
    // with a value inside the deepest. Both writers refuse this, and the reason names the two
    // outermost containers as a path.
    TDBTagRef at = AddContainer(AddContainer(root, "assets"), "<kuid:1:2>");
    for (uint32_t depth = 3; depth <= kMaxTagTreeDepth; ++depth)
        at = AddContainer(at, "n");
    AddValue(at, "leaf", kTagInt, U32(1));
    for (const char* name : {"deep.txt", "deep.chump"}) {
        std::string why;
        EXPECT_FALSE(WriteConfigFile(root, "", dir / name, "", &why)) << name;
        EXPECT_EQ(why, "containers nested deeper than 1000 levels in \"assets/<kuid:1:2>\"")
            << name;
        EXPECT_EQ(EntryCount(dir.path()), 0u) << name;
    }
}

TEST(ConfigFile, AnEmptyTreeWritesAnEmptyTextAndReadsBackEmpty) {
    testsupport::TempDir dir;
    // A null tree writes an empty text file. Reading it back returns true with the tree left
    // empty.
    ASSERT_TRUE(WriteConfigFile(TDBTagRef(), "", dir / "config.txt"));
    EXPECT_EQ(dir.Read("config.txt"), "");
    TDBTagRef back = NewContainer();
    EXPECT_TRUE(ReadConfigFile("", dir / "config.txt", back));
    EXPECT_FALSE(back);
}

TEST(ConfigFile, PathsWithALocationStayInsideIt) {
    testsupport::TempDir dir;
    // Both folder roots point at the temporary folder so that the "local" location resolves inside
    // it. They are cleared at the end so that later tests see no roots.
    SetFolderRoots(Kiv::File::Path(dir.path()), Kiv::File::Path(dir.path()));
    std::filesystem::create_directories(dir / "local/asset");
    EXPECT_TRUE(WriteConfigFile(Sample(), "local", "asset/config.txt"));
    EXPECT_EQ(dir.Read("local/asset/config.txt"), kSampleText);
    TDBTagRef back;
    EXPECT_TRUE(ReadConfigFile("local", "asset/config.txt", back));
    EXPECT_EQ(Describe(back), "kind=text:scenery halvex-build=int:3");

    // A path that climbs out of the location resolves to empty, so neither the write nor the read
    // touches anything outside.
    EXPECT_FALSE(WriteConfigFile(Sample(), "local", "../escaped.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "escaped.txt"));
    dir.Write("outside.txt", "kind scenery\n");
    EXPECT_FALSE(ReadConfigFile("local", "../outside.txt", back));
    EXPECT_FALSE(back);
    SetFolderRoots(Kiv::File::Path(), Kiv::File::Path());
}

TEST(ConfigFile, TheTwinPathReplacesTheExtension) {
    EXPECT_EQ(ConfigTwinPath("a/config.txt"), "a/config.tmp");
    EXPECT_EQ(ConfigTwinPath("a/config.chump"), "a/config.tmp");
    // The dot in "a.b" comes before the last slash, so ".tmp" is appended. "config." keeps
    // everything through its dot and then adds "tmp".
    EXPECT_EQ(ConfigTwinPath("a.b/config"), "a.b/config.tmp");
    EXPECT_EQ(ConfigTwinPath("config."), "config.tmp");
}

// Each scenario of the twin recovery: what the two files hold before ("" absent, "DEEP" a text
// no reader accepts), the result, what the tree then holds and which files remain.
TEST(ConfigFile, TheTwinRecoveryNeverLosesTheOnlyGoodCopy) {
    struct Case {
        const char* main;
        const char* twin;
        bool ok;
        const char* tree;
        const char* mainAfter;
        const char* twinAfter;
    };
    const Case cases[] = {
        {"v 1\n", "v 2\n", true, "v=int:1", "v 1\n", ""},
        {"v 1\n", "", true, "v=int:1", "v 1\n", ""},
        {"", "v 2\n", true, "v=int:2", "v 2\n", ""},
        {"DEEP", "v 2\n", true, "v=int:2", "v 2\n", ""},
        {"DEEP", "DEEP", false, "<empty>", "DEEP", "DEEP"},
        {"DEEP", "", false, "<empty>", "DEEP", ""},
        {"", "DEEP", false, "<empty>", "", "DEEP"},
        {"", "", false, "<empty>", "", ""},
    };
    // "DEEP" stands for TooDeepText, a text no reader accepts; an empty entry means the file is
    // absent.
    auto contents = [](const char* text) {
        return std::string(text) == "DEEP" ? TooDeepText() : std::string(text);
    };
    for (const Case& c : cases) {
        // Each case gets its own folder, so files from one case never affect the next.
        testsupport::TempDir dir;
        std::string label = std::string("main '") + c.main + "' twin '" + c.twin + "'";
        if (*c.main != '\0') dir.Write("config.txt", contents(c.main));
        if (*c.twin != '\0') dir.Write("config.tmp", contents(c.twin));
        TDBTagRef out = NewContainer();
        EXPECT_EQ(ReadConfigFileWithFallback("", dir / "config.txt", out), c.ok) << label;
        EXPECT_EQ(Describe(out), c.tree) << label;
        EXPECT_EQ(dir.Read("config.txt"), contents(c.mainAfter)) << label;
        EXPECT_EQ(std::filesystem::exists(dir / "config.txt"), *c.mainAfter != '\0') << label;
        EXPECT_EQ(dir.Read("config.tmp"), contents(c.twinAfter)) << label;
        EXPECT_EQ(std::filesystem::exists(dir / "config.tmp"), *c.twinAfter != '\0') << label;
    }
}

}  // namespace
