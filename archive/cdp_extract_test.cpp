// Extraction: the name, path and kind rules, the three ways a file is stored, extraction going
// on past bad files, and hostile trees that try to write outside the destination.
#include "archive/cdp_extract.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "archive/cdp_file_data.h"
#include "configdata/soup_test_support.h"
#include "configdata/tdb_container_tag.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using souptest::AddContainer;
using souptest::AddValue;

// A default-constructed compression name. The tests pass it wherever entries are stored unpacked,
// and they expect each entry's bytes to be written exactly as given.
const Kiv::PString kRaw;
// The compression name that goes with entries built by Packed(). With any other name, those bytes
// would be written still packed or refused.
const Kiv::PString kLzss("LZSS");
const Kiv::PString kFilepath("filepath");

// Packs the bytes with CdpPackFileData and returns the packed form. If packing fails, the test
// records a non-fatal failure and still returns whatever the data holds.
std::string Packed(const std::string& bytes) {
    ACSRawDataRef data;
    EXPECT_TRUE(CdpPackFileData(bytes.data(), static_cast<uint32_t>(bytes.size()), data));
    return std::string(reinterpret_cast<const char*>(data.GetData()), data.GetSize());
}

// A "filepath" entry: an interned string (length with its NUL), then the path text.
std::string LocalReference(const std::string& path) {
    // The name's length counts its NUL, so "name\0" is 5 bytes. For example, the path "/tmp/a"
    // gives 4 + 5 + 4 + 6 = 19 bytes.
    return souptest::U32(5) + std::string("name\0", 5) +
           souptest::U32(static_cast<uint32_t>(path.size())) + path;
}

// Every file below the folder, as "relative/path=contents".
std::set<std::string> Tree(const std::string& folder) {
    // The set is ordered, so two trees compare equal whatever order the directory walk yields.
    std::set<std::string> out;
    // A folder that was never made gives an empty set, so cases that expect nothing written can
    // compare against {}.
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        std::string rel = fs::relative(e.path(), folder).string();
        // The link test comes first because is_directory follows links. A link to a folder is then
        // recorded as "@" rather than "/", and the walk does not descend through it.
        if (e.is_symlink()) {
            out.insert(rel + "@");
        } else if (e.is_directory()) {
            out.insert(rel + "/");
        } else {
            // Opened in binary mode so the contents compare byte for byte, with no newline
            // translation.
            std::ifstream in(e.path(), std::ios::binary);
            out.insert(rel + "=" + std::string(std::istreambuf_iterator<char>(in), {}));
        }
    }
    return out;
}

// File names are refused for a leading blank, dot or tilde, a trailing blank, either separator, a
// colon, an asterisk, bytes above 0x7F, the empty name, "." and "..".
TEST(CdpExtractRules, NamesPathsAndKinds) {
    for (const char* name : {"a.txt", "A b.TGA", "x-&,+'._$~().im", "0", "a.b.c"})
        EXPECT_TRUE(CdpIsValidFileName(name)) << name;
    for (const char* name : {"", " a.txt", ".a.txt", "~a.txt", "a.txt ", "a/b", "a\\b", "a:b",
                             "a*b", "caf\xc3\xa9.txt", "..", "."})
        EXPECT_FALSE(CdpIsValidFileName(name)) << name;

    // The syntax check accepts an empty path and a trailing "." or ".." step, as in "a/..". The
    // folder-argument cases further down show CdpExtractFolder still refuses those, so this check
    // alone does not keep writes inside the destination.
    for (const char* path : {"", "a", "a/b", "a\\b\\c", "a/..", "a/.", "a/.b/c"})
        EXPECT_TRUE(CdpIsValidRelativePath(path)) << path;
    // Refused are a leading separator of either kind, an empty step, a leading "./" or "../", a
    // ".." step before the end, and a "..." step.
    for (const char* path : {"/a", "\\a", "a//b", "./a", "../a", "a/../b", "a/.../b"})
        EXPECT_FALSE(CdpIsValidRelativePath(path)) << path;

    // Kinds are matched by extension in any letter case ("b.TEXTURE"). A multi-part name such as
    // "config.chump" counts too.
    for (const char* name : {"a.txt", "b.TEXTURE", "c.jpeg", "d.srt", "config.chump", "m.lm"})
        EXPECT_TRUE(CdpIsKnownFileType(name)) << name;
    // Only the last extension decides, so "a.txt.bak" is refused. So are a name with no dot, an
    // empty extension and ".cdp".
    for (const char* name : {"a.exe", "txt", "a.txt.bak", "a.", "a.cdp"})
        EXPECT_FALSE(CdpIsKnownFileType(name)) << name;
}

// Names the rules refuse are skipped, and the returned error stays empty. An empty file is still
// written, and an empty sub-folder is still created.
TEST(CdpExtractFolder, WritesWhatTheRulesAcceptAndSkipsTheRestQuietly) {
    testsupport::TempDir dir;
    TDBTagRef files = souptest::NewContainer();
    AddValue(files, "a b.txt", kTagRaw, "spaced");
    AddValue(files, "end.txt ", kTagRaw, "ends in a blank");
    AddValue(files, "~temp.txt", kTagRaw, "tilde");
    AddValue(files, ".hidden.txt", kTagRaw, "dot");
    AddValue(files, "notes.doc", kTagRaw, "another kind");
    AddValue(files, "caf\xc3\xa9.txt", kTagRaw, "high bytes");
    AddValue(files, "empty.txt", kTagRaw, "");
    TDBTagRef sub = AddContainer(files, "sub");
    AddValue(sub, "inner.tga", kTagRaw, "x");
    AddContainer(sub, "nothing");

    // The relative folder "asset" is created below the destination, and every entry lands beneath
    // it.
    EXPECT_EQ(CdpExtractFolder(files, dir.path(), "asset", kRaw).str(), "");
    EXPECT_EQ(Tree(dir / "asset"), (std::set<std::string>{"a b.txt=spaced", "empty.txt=", "sub/",
                                                          "sub/inner.tga=x", "sub/nothing/"}));
}

// A note as one line: "path|reason", a folder's path ending in "/", a failure marked "!".
std::vector<std::string> Lines(const std::vector<CdpExtractNote>& notes) {
    std::vector<std::string> out;
    for (const CdpExtractNote& n : notes)
        out.push_back((n.failed ? "!" : "") + n.path + (n.folder ? "/" : "") + "|" + n.reason);
    return out;
}

// A skipped folder gets one note, and nothing inside it is noted. A value whose tag is not raw
// data fails its entry, and its message becomes the returned error.
TEST(CdpExtractFolder, NotesNameEveryEntryLeftOutAndWhy) {
    testsupport::TempDir dir;
    TDBTagRef files = souptest::NewContainer();
    AddValue(files, "kept.txt", kTagRaw, "kept");
    AddValue(files, "data.bin", kTagRaw, "another kind");
    AddValue(files, "~temp.txt", kTagRaw, "tilde");
    TDBTagRef hidden = AddContainer(files, ".svn");
    AddValue(hidden, "entries.txt", kTagRaw, "inside a folder left out");
    TDBTagRef sub = AddContainer(files, "sub");
    AddValue(sub, "inner.tga", kTagRaw, "x");
    AddValue(sub, "end.txt ", kTagRaw, "ends in a blank");
    AddValue(sub, "count.txt", kTagInt, souptest::U32(1));
    // The skips are expected in the order the entries were added. "sub/end.txt " keeps its
    // trailing blank in the note's path.
    const std::vector<std::string> skipped = {
        "data.bin|" + std::string(kCdpSkippedTypeReason),
        "~temp.txt|" + std::string(kCdpSkippedNameReason),
        ".svn/|" + std::string(kCdpSkippedNameReason),
        "sub/end.txt |" + std::string(kCdpSkippedNameReason),
    };

    std::vector<CdpExtractNote> notes;
    CdpExtractOptions options;
    options.notes = &notes;
    // The return value carries only the failure's message. The notes carry the skips and the
    // failure together.
    EXPECT_EQ(CdpExtractFolder(files, dir / "asset", "", kRaw, options).str(),
              kCdpUnknownDataTypeMessage);
    std::vector<std::string> expected = skipped;
    expected.push_back("!sub/count.txt|" + std::string(kCdpUnknownDataTypeMessage));
    EXPECT_EQ(Lines(notes), expected);
    EXPECT_EQ(Tree(dir / "asset"),
              (std::set<std::string>{"kept.txt=kept", "sub/", "sub/inner.tga=x"}));

    // An archive builder finds the same entries without extracting anything.
    EXPECT_EQ(Lines(CdpFindSkippedEntries(files)), skipped);
    // A null container gives no notes rather than an error.
    EXPECT_TRUE(CdpFindSkippedEntries(TDBTagRef()).empty());
}

// The notes of an asset as a user reads them: the first five named in turn, the rest counted in
// one last line, in the words of whoever tells of them.
TEST(CdpNoteLines, NameTheFirstFiveAndCountTheRest) {
    // The word for failures, then the singular and plural forms for skips. The counted line picks
    // the form by the remaining count: "was left" for 1, "were left" for more.
    const CdpNoteCountWords words{"failed", "was left", "were left"};
    struct Case {
        int failed;
        int skipped;
        std::string counted;  // the last line; empty when none counts
    };
    // With {8, 2}, the five named notes are f0..f4, all failures. That leaves 3 failed and 2
    // skipped to count. With {5, 1}, no failure remains, so the failed clause is left out.
    const Case cases[] = {
        {0, 0, ""},
        {0, 5, ""},
        {2, 3, ""},
        {0, 6, "1 more entry of its files was left; only the first 5 are named."},
        {0, 995, "990 more entries of its files were left; only the first 5 are named."},
        {6, 0, "1 more entry of its files failed; only the first 5 are named."},
        {8, 2,
         "3 more entries of its files failed, and 2 more were left; only the first 5 are "
         "named."},
        {5, 1, "1 more entry of its files was left; only the first 5 are named."},
        {7, 1,
         "2 more entries of its files failed, and 1 more was left; only the first 5 are "
         "named."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.failed << " failed, " << c.skipped << " skipped");
        std::vector<CdpExtractNote> notes;
        for (int i = 0; i < c.failed + c.skipped; ++i)
            notes.push_back({"f" + std::to_string(i), "why", false, i < c.failed});
        const std::vector<std::string> lines = CdpNoteLines(
            notes, [](const CdpExtractNote& n) { return (n.failed ? "!" : "") + n.path; }, words);
        std::vector<std::string> expected;
        for (int i = 0; i < std::min(c.failed + c.skipped, 5); ++i)
            expected.push_back((i < c.failed ? "!f" : "f") + std::to_string(i));
        if (!c.counted.empty()) expected.push_back(c.counted);
        EXPECT_EQ(lines, expected);
    }
}

// Each case puts one bad entry between two good ones. The returned error must be that entry's
// message, whatever the good files do.
TEST(CdpExtractFolder, GoesOnPastBadFilesAndReturnsTheLastError) {
    testsupport::TempDir dir;
    const struct {
        const char* why;
        const char* compression;
        std::string bad;
        std::string message;
    } cases[] = {
        {"an LZSS entry of 3 bytes", "LZSS", "abc", kCdpDecompressFailedMessage},
        {"a header only", "LZSS", std::string(4, '\0'), kCdpDecompressFailedMessage},
        {"a block that unpacks short", "LZSS", souptest::U32(10) + std::string("\0abc", 4),
         kCdpDecompressFailedMessage},
        {"a size no block of 6 bytes reaches", "LZSS",
         souptest::U32(0x40000000) + std::string("\1\0\0\0\0\0", 6), kCdpDecompressFailedMessage},
        {"a block of another coder", "LZSS",
         souptest::U32(3) + "\x07"
                            "abc",
         kCdpUnknownCompressionTypeMessage},
        {"an unknown compression", "zip", "anything", kCdpUnknownCompressionFormatMessage},
    };
    for (const auto& c : cases) {
        // A non-LZSS name such as "zip" is expected to yield kCdpUnknownCompressionFormatMessage.
        const Kiv::PString compression(c.compression);
        const bool packs = compression == kLzss;
        TDBTagRef files = souptest::NewContainer();
        AddValue(files, "first.txt", kTagRaw, packs ? Packed("one") : "one");
        AddValue(files, "bad.txt", kTagRaw, c.bad);
        AddValue(files, "last.txt", kTagRaw, packs ? Packed("two") : "two");
        const std::string folder = dir / c.why;
        // Only one entry is bad here, so the last error is its message.
        EXPECT_EQ(CdpExtractFolder(files, folder, "", compression).str(), c.message) << c.why;
        // A bad file leaves nothing behind; the good ones are written.
        std::set<std::string> written = packs
                                            ? std::set<std::string>{"first.txt=one", "last.txt=two"}
                                            : std::set<std::string>{};
        // With an unknown compression format, nothing is written at all, not even the good files.
        // A bad LZSS block only loses its own file.
        EXPECT_EQ(Tree(folder), written) << c.why;
    }

    // A value of another type is reported after the files around it are written.
    TDBTagRef files = souptest::NewContainer();
    AddValue(files, "first.txt", kTagRaw, "one");
    AddValue(files, "count.txt", kTagInt, souptest::U32(1));
    AddValue(files, "last.txt", kTagRaw, "two");
    // The integer-tagged value fails with kCdpUnknownDataTypeMessage, yet "last.txt" after it is
    // still written.
    EXPECT_EQ(CdpExtractFolder(files, dir / "typed", "", kRaw).str(), kCdpUnknownDataTypeMessage);
    EXPECT_EQ(Tree(dir / "typed"), (std::set<std::string>{"first.txt=one", "last.txt=two"}));
}

TEST(CdpExtractFolder, NeverWritesOutsideTheDestination) {
    testsupport::TempDir dir;
    const std::string outside = dir / "outside";
    fs::create_directories(outside);
    dir.Write("outside/victim.txt", "untouched");
    const std::string dest = dir / "dest";
    fs::create_directories(dest);
    // "LINKED" is a link to the outside folder. The case using "linked" expects it to be refused
    // too, so the folder match ignores letter case.
    fs::create_directory_symlink(outside, dest + "/LINKED");
    // A link to a file outside, so writing "pointer.txt" would land in "victim.txt" if the link
    // were followed.
    fs::create_symlink(outside + "/victim.txt", dest + "/pointer.txt");

    const struct {
        const char* why;
        const char* folder;  // nullptr: the file goes in the destination itself
        const char* name;
        bool reported;  // bad names are skipped without a word; links are refused aloud
    } cases[] = {
        {"a file named ..", nullptr, "..", false},
        {"a folder named ..", "..", nullptr, false},
        {"a folder named .", ".", nullptr, false},
        {"a name with a separator", nullptr, "../outside/victim.txt", false},
        {"an absolute name", nullptr, "/tmp/x.txt", false},
        {"a backslash", nullptr, "..\\x.txt", false},
        {"a folder that is a link, in other letter case", "linked", "victim.txt", true},
        {"a file that is a link", nullptr, "pointer.txt", true},
    };
    // Each case also adds "fine.txt". This checks that the good entry beside a refused one is
    // still written.
    for (const auto& c : cases) {
        TDBTagRef files = souptest::NewContainer();
        TDBTagRef at = c.folder ? AddContainer(files, c.folder) : files;
        if (c.name) AddValue(at, c.name, kTagRaw, "overwritten");
        AddValue(files, "fine.txt", kTagRaw, "ok");
        Kiv::PString error = CdpExtractFolder(files, dest, "", kRaw);
        if (c.reported)
            EXPECT_NE(error.view().find("would be written outside the destination folder"),
                      std::string_view::npos)
                << c.why << ": " << error.view();
        else
            EXPECT_EQ(error.str(), "") << c.why;
        // The outside file must keep its contents after every case, whether the refusal was silent
        // or reported.
        EXPECT_EQ(Tree(outside), (std::set<std::string>{"victim.txt=untouched"})) << c.why;
        EXPECT_EQ(dir.Read("dest/fine.txt"), "ok") << c.why;
        // "x.txt" directly under the temp folder would mean the backslash in "..\\x.txt" was taken
        // as a separator.
        EXPECT_FALSE(fs::exists(dir / "x.txt")) << c.why;
        // Removed so the next case's read of "fine.txt" proves that case wrote it.
        fs::remove(dest + "/fine.txt");
    }
    // A folder argument that climbs out is refused with the full message naming that argument,
    // even with an empty container.
    EXPECT_EQ(CdpExtractFolder(souptest::NewContainer(), dest, "../outside", kRaw).view(),
              "Content package may be damaged: '../outside' would be written outside the "
              "destination folder");
    // Every step of the folder argument is checked, its last one too, with or without files.
    for (const char* relative : {"..", "a/..", "a\\..", ".", "a/b/.."}) {
        for (bool withFiles : {false, true}) {
            // Left null when withFiles is false, so the folder argument is checked even when there
            // is nothing to extract.
            TDBTagRef files;
            if (withFiles) {
                files = souptest::NewContainer();
                AddValue(files, "escaped.txt", kTagRaw, "overwritten");
            }
            EXPECT_NE(CdpExtractFolder(files, dest + "/a", relative, kRaw)
                          .view()
                          .find("would be written outside the destination folder"),
                      std::string_view::npos)
                << relative;
            EXPECT_FALSE(fs::exists(dest + "/escaped.txt")) << relative;
            EXPECT_FALSE(fs::exists(dest + "/a/escaped.txt")) << relative;
            // No step of the argument is created before the check: neither the file nor a folder
            // "a" under "dest/a" may appear.
            EXPECT_FALSE(fs::exists(dest + "/a/a")) << relative;
        }
    }

    // Folders nested past any real asset end with an error, not a walk to the bottom.
    TDBTagRef deep = souptest::NewContainer();
    TDBTagRef at = deep;
    // 200 nested folders. The walk stops with kCdpTooDeepMessage instead of creating every level.
    for (int i = 0; i < 200; ++i)
        at = AddContainer(at, "d");
    EXPECT_EQ(CdpExtractFolder(deep, dir / "deep", "", kRaw).str(), kCdpTooDeepMessage);
}
// While it lives, no file of this process grows past `bytes`: a write beyond fails with the
// system's "File too large", as one on a full disk fails with "No space left on device".
class FileSizeLimit {
public:
    // SIGXFSZ is ignored so that a write past the limit fails with EFBIG, instead of the signal
    // ending the test process.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        signal_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = before_;
        // Only the soft limit is lowered. The hard limit is kept so the destructor can raise the
        // limit back.
        limit.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    // Restores the saved limit and the old handler, so later tests run with no size cap.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        ::signal(SIGXFSZ, signal_);
    }
    // Copying is deleted because a copy would restore the limit and handler a second time.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit before_{};
    sighandler_t signal_;
};

// A file or folder the disk refuses is named with the system's reason, in the error and in its
// note; the files around it are still written, and a file it would replace is kept.
TEST(CdpExtractFolder, AWriteTheDiskRefusesNamesThePathAndTheSystemsReason) {
    // "big" is 12288 bytes, three times the 4096-byte cap, so its write fails, while "small" fits.
    constexpr rlim_t kLimit = 4096;
    const std::string big(3 * kLimit, 'b');
    const struct {
        const char* why;
        Kiv::PString compression;
        bool replaces;  // a file of the name is there already: written through a twin
    } cases[] = {
        {"a new file", kRaw, false},
        {"a file replaced", kRaw, true},
        {"an unpacked file", kLzss, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        testsupport::TempDir dir;
        const bool packs = c.compression == kLzss;
        TDBTagRef files = souptest::NewContainer();
        AddValue(files, "big.im", kTagRaw, packs ? Packed(big) : big);
        AddValue(files, "small.txt", kTagRaw, packs ? Packed("small") : "small");
        // A file already named "big.im" must survive the failed replace with "old" intact.
        if (c.replaces) dir.Write("asset/big.im", "old");
        std::vector<CdpExtractNote> notes;
        CdpExtractOptions options;
        options.notes = &notes;
        // The error joins kCdpWriteFailedMessage, the full path and the system's text for EFBIG.
        const std::string message =
            std::string(kCdpWriteFailedMessage) + ": " + dir / "asset/big.im" + ": File too large";
        {
            // Scoped so the cap is lifted before the notes and tree are checked and before the
            // next case begins.
            FileSizeLimit limit(kLimit);
            EXPECT_EQ(CdpExtractFolder(files, dir / "asset", "", c.compression, options).str(),
                      message);
        }
        EXPECT_EQ(Lines(notes), std::vector<std::string>{"!big.im|" + message});
        std::set<std::string> left{"small.txt=small"};
        if (c.replaces) left.insert("big.im=old");
        EXPECT_EQ(Tree(dir / "asset"), left);
    }

    // A file where a sub-folder goes: the folder is named, and why, and so is each file of it.
    testsupport::TempDir dir;
    // A plain file stands where the "art" folder must go. Creating it fails with "Not a
    // directory", and so does writing each file meant for it.
    dir.Write("asset/art", "a file");
    TDBTagRef files = souptest::NewContainer();
    AddValue(AddContainer(files, "art"), "roof.tga", kTagRaw, "roof");
    AddValue(files, "top.txt", kTagRaw, "top");
    std::vector<CdpExtractNote> notes;
    CdpExtractOptions options;
    options.notes = &notes;
    auto failure = [&](const std::string& path) {
        return std::string(kCdpWriteFailedMessage) + ": " + dir / path + ": Not a directory";
    };
    // The returned error is the last failure, the file in "art", not the folder.
    EXPECT_EQ(CdpExtractFolder(files, dir / "asset", "", kRaw, options).str(),
              failure("asset/art/roof.tga"));
    EXPECT_EQ(Lines(notes),
              (std::vector<std::string>{"!art/|" + failure("asset/art"),
                                        "!art/roof.tga|" + failure("asset/art/roof.tga")}));
    // "top.txt" is still written beside the folder that failed.
    EXPECT_EQ(dir.Read("asset/top.txt"), "top");
}

TEST(CdpExtractFiles, LocalFileReferencesOnlyWhenAllowed) {
    testsupport::TempDir dir;
    const std::string source = dir.Write("source.txt", "local bytes");
    // The reference is held as raw data in the layout LocalReference builds.
    const ACSRawDataRef reference = MakeRawData(
        LocalReference(source).data(), static_cast<uint32_t>(LocalReference(source).size()));
    CdpExtractOptions allowed;
    allowed.allowLocalFileReferences = true;

    // With default options, a local reference is refused and nothing is created.
    EXPECT_EQ(CdpExtractFiles(kFilepath, reference, dir / "refused.txt").str(),
              kCdpLocalReferenceRefusedMessage);
    EXPECT_FALSE(fs::exists(dir / "refused.txt"));

    // When allowed, the referenced file's bytes are copied to the target.
    EXPECT_EQ(CdpExtractFiles(kFilepath, reference, dir / "copy.txt", allowed).str(), "");
    EXPECT_EQ(dir.Read("copy.txt"), "local bytes");

    // A target that cannot be copied from gives kCdpLocalCopyFailedMessage. Malformed reference
    // data gives kCdpLocalCopyInternalMessage.
    const struct {
        const char* why;
        std::string data;
        const char* message;
    } cases[] = {
        {"a device never ends", LocalReference("/dev/zero"), kCdpLocalCopyFailedMessage},
        {"a missing file", LocalReference(dir / "missing.txt"), kCdpLocalCopyFailedMessage},
        {"a folder", LocalReference(dir.path()), kCdpLocalCopyFailedMessage},
        {"a path running past the data", LocalReference(source).substr(0, 20),
         kCdpLocalCopyInternalMessage},
        {"a name running past the data", souptest::U32(500) + "abc", kCdpLocalCopyInternalMessage},
        {"no path", souptest::U32(1) + std::string(1, '\0') + souptest::U32(0),
         kCdpLocalCopyInternalMessage},
        {"nothing", "", kCdpLocalCopyInternalMessage},
    };
    for (const auto& c : cases) {
        ACSRawDataRef data = MakeRawData(c.data.data(), static_cast<uint32_t>(c.data.size()));
        EXPECT_EQ(CdpExtractFiles(kFilepath, data, dir / "out.txt", allowed).str(), c.message)
            << c.why;
        // No failure may leave a partial "out.txt" behind.
        EXPECT_FALSE(fs::exists(dir / "out.txt")) << c.why;
    }
}

}  // namespace
