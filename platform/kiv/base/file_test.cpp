#include "platform/kiv/base/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/kiv/base/find.h"
#include "platform/kiv/base/log.h"
#include "platform/kiv/base/path.h"
#include "tests/support/bounded_child.h"
#include "tests/support/temp_dir.h"

namespace {

class FileTest : public ::testing::Test {
protected:
    std::string P(const std::string& rel) const { return tmp_ / rel; }
    void Touch(const std::string& rel, const std::string& body = "") const {
        tmp_.Write(rel, body);
    }
    testsupport::TempDir tmp_;
    const std::string& dir_ = tmp_.path();
};

TEST_F(FileTest, ExistsFollowsTheEngineConventionAndIsPresentWrapsIt) {
    Touch("a.txt");
    EXPECT_EQ(Kiv::File::Exists(P("a.txt")), 0);
    EXPECT_NE(Kiv::File::Exists(P("missing.txt")), 0);
    EXPECT_TRUE(Kiv::File::IsPresent(P("a.txt")));
    EXPECT_FALSE(Kiv::File::IsPresent(P("missing.txt")));
    EXPECT_FALSE(Kiv::File::IsPresent(""));
}

TEST_F(FileTest, ModesReadExistingAndCreateOrTruncate) {
    Kiv::File f;
    EXPECT_FALSE(f.Open(P("new.bin"), Kiv::File::kModeRead));
    EXPECT_FALSE(f.IsOpen());
    ASSERT_TRUE(f.Open(P("new.bin"), Kiv::File::kModeCreate));
    EXPECT_EQ(f.Write("hello", 5), 5u);
    f.Close();
    ASSERT_TRUE(f.Open(P("new.bin"), Kiv::File::kModeReadShared));
    char buf[8] = {};
    EXPECT_EQ(f.Read(buf, 8), 5u);
    EXPECT_STREQ(buf, "hello");
    EXPECT_TRUE(f.Eof());
    ASSERT_TRUE(f.Open(P("new.bin"), Kiv::File::kModeCreateShared));
    EXPECT_EQ(f.GetSize(), 0u);
}

// What is made inside a private folder is the user's alone whatever the umask; elsewhere the
// usual modes stand, less the umask.
TEST_F(FileTest, EntriesMadeInsideAPrivateFolderAreTheUsersAlone) {
    Kiv::File::AddPrivateFolder(P("Mine"));
    struct Made {
        std::string path;
        bool folder;
        bool mine;
    };
    const Made made[] = {
        {P("Mine"), true, true},
        {P("Mine/a/b"), true, true},
        {P("Mine/a/b/file.txt"), false, true},
        {P("Mine/a/../c.txt"), false, true},
        {P("mine/a/d.txt"), false, true},  // found ignoring case, as files are opened
        {P("Mine\\a\\e.txt"), false, true},
        {P("Mine-not/f.txt"), false, false},
        {P("elsewhere/g"), true, false},
        {P("elsewhere/g/h.txt"), false, false},
        {P("i.txt"), false, false},
    };
    for (mode_t mask : {mode_t{022}, mode_t{0}}) {
        const mode_t previous = ::umask(mask);
        for (const Made& m : made) {
            if (m.folder) {
                EXPECT_TRUE(Kiv::File::Md(m.path)) << m.path;
            } else {
                Kiv::File::Md(std::filesystem::path(m.path).parent_path().string());
                Kiv::File f;
                EXPECT_TRUE(f.Open(m.path, Kiv::File::kModeCreate)) << m.path;
            }
        }
        ::umask(previous);
        for (const Made& m : made) {
            const mode_t usual = m.folder ? 0755 : 0644;
            struct stat st {};
            ASSERT_EQ(::stat(Kiv::File::ResolveCase(m.path).c_str(), &st), 0) << m.path;
            EXPECT_EQ(st.st_mode & 07777, m.mine ? (usual & 0700) : (usual & ~mask))
                << m.path << " with the umask " << std::oct << mask;
        }
        // A log file too.
        ASSERT_TRUE(Kiv::Log::ToFile(P("Mine/log.txt")));
        Kiv::Log::Discard();
        struct stat st {};
        ASSERT_EQ(::stat(P("Mine/log.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        std::filesystem::remove_all(P("Mine"));
        std::filesystem::remove_all(P("Mine-not"));
        std::filesystem::remove_all(P("elsewhere"));
        std::filesystem::remove(P("i.txt"));
    }
}

TEST_F(FileTest, SeekFromEachOrigin) {
    Touch("s.bin", "0123456789");
    Kiv::File f;
    ASSERT_TRUE(f.Open(P("s.bin"), Kiv::File::kModeRead));
    char c;
    f.Seek(3, Kiv::File::kFromStart);
    f.Read(&c, 1);
    EXPECT_EQ(c, '3');
    f.Seek(2, Kiv::File::kFromCurrent);
    f.Read(&c, 1);
    EXPECT_EQ(c, '6');
    f.Seek(-1, Kiv::File::kFromEnd);
    f.Read(&c, 1);
    EXPECT_EQ(c, '9');
}

// The file keeps its own position rather than asking the system each time; after every kind of
// move (reads short and past the end, writes that grow the file, seeks that fail, the look-ahead
// ReadLine gives back) it must be where the system says the descriptor is.
TEST_F(FileTest, ThePositionAlwaysAgreesWithTheSystems) {
    enum class Op { kRead, kWrite, kSeekStart, kSeekCurrent, kSeekEnd, kReadLine };
    struct Step {
        Op op;
        int64_t n;
        uint64_t at;  // where the position must be afterwards
    };
    const Step steps[] = {
        {Op::kRead, 3, 3},           {Op::kReadLine, 0, 6},   {Op::kReadLine, 4, 10},
        {Op::kSeekCurrent, -2, 8},   {Op::kSeekStart, -5, 8}, {Op::kSeekEnd, -2, 22},
        {Op::kRead, 100, 24},        {Op::kRead, 1, 24},      {Op::kWrite, 3, 27},
        {Op::kSeekStart, 30, 30},    {Op::kWrite, 2, 32},     {Op::kSeekEnd, 0, 32},
        {Op::kSeekCurrent, -40, 32}, {Op::kSeekStart, 0, 0},  {Op::kReadLine, 0, 6},
    };
    Kiv::File f;
    // Made by the file itself, opened to read and write.
    ASSERT_TRUE(f.Open(P("p.txt"), Kiv::File::kModeCreate));
    ASSERT_EQ(f.Write("alpha\nbeta-is-long\ngamma", 24), 24u);
    ASSERT_TRUE(f.Seek(0, Kiv::File::kFromStart));
    EXPECT_EQ(f.Tell(), 0u);
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE("step " + std::to_string(++n));
        char buffer[128] = {};
        std::string line;
        switch (s.op) {
            case Op::kRead:
                f.Read(buffer, static_cast<uint32_t>(s.n));
                break;
            case Op::kWrite:
                f.Write("xyz", static_cast<uint32_t>(s.n));
                break;
            case Op::kSeekStart:
                f.Seek(s.n, Kiv::File::kFromStart);
                break;
            case Op::kSeekCurrent:
                f.Seek(s.n, Kiv::File::kFromCurrent);
                break;
            case Op::kSeekEnd:
                f.Seek(s.n, Kiv::File::kFromEnd);
                break;
            case Op::kReadLine:
                f.ReadLine(line, s.n == 0 ? SIZE_MAX : static_cast<size_t>(s.n));
                break;
        }
        EXPECT_EQ(f.Tell(), s.at);
        EXPECT_EQ(f.Tell(), static_cast<uint64_t>(::lseek(f.Handle(), 0, SEEK_CUR)));
        EXPECT_EQ(f.Eof(), s.at >= f.GetSize());
    }
    f.Close();
    EXPECT_EQ(f.Tell(), 0u);
    // A file opened again starts at its beginning, whatever the last one's position was.
    ASSERT_TRUE(f.Open(P("p.txt"), Kiv::File::kModeRead));
    EXPECT_EQ(f.Tell(), 0u);
}

TEST_F(FileTest, FoldersAreNotOpenedAsFiles) {
    ASSERT_TRUE(Kiv::File::Md(P("sub/deeper")));
    Kiv::File f;
    EXPECT_FALSE(f.Open(P("sub"), Kiv::File::kModeRead));
    EXPECT_TRUE(Kiv::File::IsDirectory(P("sub/deeper")));
}

// A reading mode opens only a regular file, and never waits on a fifo (a blocking open of one
// with no writer would never return: the case runs in a bounded child, which fails instead);
// an entry of a user's folder is never read through a link. What is there but is no file
// fails with errno 0, for a caller to say so.
TEST_F(FileTest, ReadingOpensOnlyARegularFileAndAnEntryNeverThroughALink) {
    Touch("file.txt", "bytes");
    std::filesystem::create_symlink(P("file.txt"), P("link.txt"));
    ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        uint32_t mode;
        bool opens;
    };
    const Case cases[] = {
        {"file.txt", Kiv::File::kModeRead, true}, {"file.txt", Kiv::File::kModeReadEntry, true},
        {"link.txt", Kiv::File::kModeRead, true}, {"link.txt", Kiv::File::kModeReadEntry, false},
        {"fifo", Kiv::File::kModeRead, false},    {"fifo", Kiv::File::kModeReadEntry, false},
    };
    const auto open = [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.mode));
            Kiv::File f;
            errno = ENOENT;
            const bool opened = f.Open(P(c.name), c.mode);
            const int error = errno;
            EXPECT_EQ(opened, c.opens);
            if (!c.opens) {
                EXPECT_EQ(error, 0);
            }
        }
    };
    EXPECT_TRUE(testsupport::RunBounded(open));
}

TEST_F(FileTest, MissingComponentsAreFoundIgnoringCase) {
    ASSERT_TRUE(Kiv::File::Md(P("Assets/Local")));
    Touch("Assets/Local/Config.TXT", "x");
    EXPECT_EQ(Kiv::File::ResolveCase(P("assets/local/config.txt")), P("Assets/Local/Config.TXT"));
    EXPECT_EQ(Kiv::File::ResolveCase(P("assets\\LOCAL\\new.txt")), P("Assets/Local/new.txt"));
    Kiv::File f;
    EXPECT_TRUE(f.Open(P("ASSETS\\local\\CONFIG.txt"), Kiv::File::kModeRead));
    // The last step alone in another case, in a folder that exists as written, and the forms
    // around it: doubled separators kept, a trailing one or a dot step left as written.
    const struct {
        const char* path;
        const char* resolved;
    } cases[] = {
        {"Assets/Local/CONFIG.txt", "Assets/Local/Config.TXT"},
        {"Assets/Local/new.txt", "Assets/Local/new.txt"},
        {"Assets//Local//CONFIG.txt", "Assets//Local//Config.TXT"},
        {"assets/Local/CONFIG.txt", "Assets/Local/Config.TXT"},
        {"Assets/Gone/..", "Assets/Gone/.."},
        {"Assets/Local/config.txt/", "Assets/Local/Config.TXT/"},
        {"Assets/local/gone/x.txt", "Assets/Local/gone/x.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Kiv::File::ResolveCase(P(c.path)), P(c.resolved)) << c.path;
    EXPECT_EQ(Kiv::File::ResolveCase("/" + P("Assets").substr(1)), P("Assets"));
    // A name that exists as written is used as written.
    Touch("Assets/Local/config.txt", "y");
    EXPECT_EQ(Kiv::File::ResolveCase(P("Assets/Local/config.txt")), P("Assets/Local/config.txt"));
}

// A file is read by any spelling of its name, but one made, truncated or renamed into place is
// the one named, as written: an entry whose name differs only in case is left as it was. The
// folders of the path are still found ignoring case. The same within a listing scope.
TEST_F(FileTest, WritingMakesTheFileNamedAndNeverOneOfAnotherCase) {
    for (const char* folder : {"Plain", "Scoped"}) {
        SCOPED_TRACE(folder);
        const std::string base = std::string(folder) + "/Out";
        std::string lower = base;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        Touch(base + "/MyPack.cdp", "neighbour");
        Touch(base + "/twin.tmp", "renamed");
        std::optional<Kiv::File::FolderListingScope> scope;
        if (std::string_view(folder) == "Scoped") scope.emplace();
        // The neighbour is found by another spelling for reading.
        EXPECT_EQ(Kiv::File::ResolveCase(P(lower + "/MYPACK.CDP")), P(base + "/MyPack.cdp"));
        const struct {
            const char* name;
            uint32_t mode;
        } writes[] = {
            {"mypack.CDP", Kiv::File::kModeCreate},
            {"MYPACK.cdp", Kiv::File::kModeCreateNew},
            {"myPack.cdp", Kiv::File::kModeCreateShared},
        };
        for (const auto& w : writes) {
            Kiv::File f;
            ASSERT_TRUE(f.Open(P(lower + "/" + w.name), w.mode)) << w.name;
            EXPECT_EQ(f.GetPath(), P(base + "/" + w.name));
            EXPECT_EQ(f.Write("new", 3), 3u);
        }
        ASSERT_TRUE(Kiv::File::Rename(P(lower + "/TWIN.tmp"), P(lower + "/Mypack.cdp")));
        for (const char* name : {"mypack.CDP", "MYPACK.cdp", "myPack.cdp"})
            EXPECT_EQ(tmp_.Read(base + "/" + name), "new") << name;
        EXPECT_EQ(tmp_.Read(base + "/Mypack.cdp"), "renamed");
        EXPECT_EQ(tmp_.Read(base + "/MyPack.cdp"), "neighbour");
        // A name as written is written over, by either way.
        ASSERT_TRUE(Kiv::File::Rename(P(base + "/mypack.CDP"), P(lower + "/MYPACK.cdp")));
        EXPECT_FALSE(std::filesystem::exists(P(base + "/mypack.CDP")));
        EXPECT_EQ(tmp_.Read(base + "/MyPack.cdp"), "neighbour");
        EXPECT_EQ(Kiv::File::ResolveFolderCase(P(lower + "/NEW.txt")), P(base + "/NEW.txt"));
        EXPECT_EQ(Kiv::File::ResolveFolderCase(P(lower + "\\x.txt")), P(base + "/x.txt"));
        EXPECT_EQ(Kiv::File::ResolveFolderCase("bare.TXT"), "bare.TXT");
        EXPECT_EQ(Kiv::File::ResolveFolderCase("/ROOT.txt"), "/ROOT.txt");
    }
}

TEST_F(FileTest, AListingScopeSeesWhatThisThreadMakesAndRemoves) {
    ASSERT_TRUE(Kiv::File::Md(P("Fill")));
    Touch("Fill/Old.TXT", "x");
    Touch("Fill/b.txt", "1");
    Touch("Fill/B.txt", "2");
    Kiv::File::FolderListingScope scope;
    EXPECT_EQ(Kiv::File::ResolveCase(P("fill/old.txt")), P("Fill/Old.TXT"));
    // Made, renamed and removed through the file layer while the folder's listing is kept.
    {
        Kiv::File f;
        ASSERT_TRUE(f.Open(P("fill/New.txt"), Kiv::File::kModeCreate));
    }
    EXPECT_EQ(Kiv::File::ResolveCase(P("FILL/NEW.TXT")), P("Fill/New.txt"));
    ASSERT_TRUE(Kiv::File::Rename(P("Fill/New.txt"), P("Fill/Moved.txt")));
    EXPECT_EQ(Kiv::File::ResolveCase(P("fill/new.txt")), P("Fill/new.txt"));
    EXPECT_EQ(Kiv::File::ResolveCase(P("fill/MOVED.txt")), P("Fill/Moved.txt"));
    ASSERT_TRUE(Kiv::File::Md(P("fill/Sub")));
    EXPECT_EQ(Kiv::File::ResolveCase(P("fill/sub")), P("Fill/Sub"));
    ASSERT_TRUE(Kiv::File::Delete(P("Fill/Old.TXT")));
    EXPECT_EQ(Kiv::File::ResolveCase(P("fill/old.txt")), P("Fill/old.txt"));
    // Of two spellings the first in byte order is found, as without a scope.
    EXPECT_EQ(Kiv::File::ResolveCase(P("fill/b.TXT")), P("Fill/B.txt"));
    // What another process makes is not seen until the operation's scope ends.
    Touch("Fill/Outside.txt", "3");
    EXPECT_EQ(Kiv::File::ResolveCase(P("fill/outside.TXT")), P("Fill/outside.TXT"));
}

// Within a scope a kept listing answers a look-up on its own: a name it holds as written, or in
// no spelling, is taken as it stands; only a name kept in another spelling alone is checked,
// since another process may have made the one asked for since.
TEST_F(FileTest, AKeptListingSettlesLookUpsAndAFolderMadeInTheScopeStartsEmpty) {
    ASSERT_TRUE(Kiv::File::Md(P("Keep")));
    Touch("Keep/Alpha.txt", "a");
    EXPECT_FALSE(Kiv::File::IsListedAbsent(P("Keep/missing.txt")));  // no scope: unknown
    Kiv::File::FolderListingScope scope;
    EXPECT_EQ(Kiv::File::ResolveCase(P("Keep/alpha.TXT")), P("Keep/Alpha.txt"));  // listed now
    const struct {
        const char* asked;
        bool absent;
    } lookups[] = {
        {"Keep/Alpha.txt", false}, {"Keep/ALPHA.txt", false},
        {"Keep/beta.txt", true},   {"Keep", false},  // its folder is not kept
        {"Elsewhere/x", false},                      // nor is this one
        {"Keep/..", false},                          // never a name of the folder
    };
    for (const auto& l : lookups)
        EXPECT_EQ(Kiv::File::IsListedAbsent(P(l.asked)), l.absent) << l.asked;
    // Another process's new file under a name kept in another spelling is found as written.
    Touch("Keep/ALPHA.TXT", "b");
    EXPECT_EQ(Kiv::File::ResolveCase(P("Keep/ALPHA.TXT")), P("Keep/ALPHA.TXT"));
    EXPECT_EQ(Kiv::File::ResolveCase(P("Keep/alpha.txt")), P("Keep/Alpha.txt"));

    // A folder made here is known to be empty without a listing: what another process puts in
    // it is not seen, what this thread makes is.
    ASSERT_TRUE(Kiv::File::Md(P("Keep/New/Deeper")));
    EXPECT_TRUE(Kiv::File::IsDirectory(P("keep/new/deeper")));
    Touch("Keep/New/Other.txt", "o");
    EXPECT_TRUE(Kiv::File::IsListedAbsent(P("Keep/New/other.txt")));
    EXPECT_EQ(Kiv::File::ResolveCase(P("Keep/New/other.txt")), P("Keep/New/other.txt"));
    {
        Kiv::File f;
        ASSERT_TRUE(f.Open(P("Keep/New/Mine.txt"), Kiv::File::kModeCreateNew));
    }
    EXPECT_EQ(Kiv::File::ResolveCase(P("Keep/New/MINE.txt")), P("Keep/New/Mine.txt"));
    EXPECT_TRUE(Kiv::File::IsListedAbsent(P("Keep/New/Deeper/x.txt")));
    // A folder that was there is still made sure of; a file in its place is no folder.
    EXPECT_TRUE(Kiv::File::Md(P("Keep/New")));
    EXPECT_FALSE(Kiv::File::Md(P("Keep/Alpha.txt")));
    EXPECT_FALSE(Kiv::File::Md(P("Keep/New/Mine.txt/sub")));
}

// A folder of a made-up name is made as written, never over anything, and within a scope is
// known empty as one Md made.
TEST_F(FileTest, MdNewMakesOnlyANewFolderAsWritten) {
    ASSERT_TRUE(Kiv::File::Md(P("Made")));
    Touch("Made/file.txt", "f");
    const struct {
        const char* path;
        bool made;
    } cases[] = {
        {"Made/Fresh", true},      {"Made/fresh", true},      // a name as written, case and all
        {"Made/Fresh", false},     {"Made/file.txt", false},  // something stands there
        {"Made/No/Parent", false}, {"made/Other", false},     // no folder of that parent's name
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Kiv::File::MdNew(P(c.path)), c.made) << c.path;
        if (c.made) {
            EXPECT_TRUE(Kiv::File::IsDirectory(P(c.path))) << c.path;
        }
    }
    Kiv::File::FolderListingScope scope;
    ASSERT_TRUE(Kiv::File::MdNew(P("Made/Scoped")));
    Touch("Made/Scoped/Other.txt", "o");
    EXPECT_TRUE(Kiv::File::IsListedAbsent(P("Made/Scoped/other.txt")));
}

// A new file is made only where nothing is: a file, a folder or a link (even one that leads
// nowhere) in its place fails the open, and what a link leads to is never touched.
TEST_F(FileTest, ANewFileIsNeverMadeOverAnEntryOrThroughALink) {
    Touch("outside/victim.txt", "untouched");
    ASSERT_TRUE(Kiv::File::Md(P("in/folder")));
    Touch("in/file.txt", "old");
    std::filesystem::create_symlink(P("outside/victim.txt"), P("in/link.txt"));
    std::filesystem::create_symlink(P("outside/nowhere.txt"), P("in/dangling.txt"));
    for (const char* name : {"in/file.txt", "in/folder", "in/link.txt", "in/dangling.txt"}) {
        Kiv::File f;
        EXPECT_FALSE(f.Open(P(name), Kiv::File::kModeCreateNew)) << name;
    }
    EXPECT_EQ(tmp_.Read("outside/victim.txt"), "untouched");
    EXPECT_EQ(tmp_.Read("in/file.txt"), "old");
    EXPECT_FALSE(std::filesystem::exists(P("outside/nowhere.txt")));
}

TEST_F(FileTest, ReadLineSplitsCrLfAndCutsLongLines) {
    Touch("lines.txt", "one\r\ntwo\n\nthree-is-long\nlast");
    Kiv::File f;
    ASSERT_TRUE(f.Open(P("lines.txt"), Kiv::File::kModeRead));
    std::string line;
    bool cut = false;
    ASSERT_TRUE(f.ReadLine(line));
    EXPECT_EQ(line, "one");
    ASSERT_TRUE(f.ReadLine(line));
    EXPECT_EQ(line, "two");
    ASSERT_TRUE(f.ReadLine(line));
    EXPECT_EQ(line, "");
    ASSERT_TRUE(f.ReadLine(line, 5, &cut));
    EXPECT_EQ(line, "three");
    EXPECT_TRUE(cut);
    ASSERT_TRUE(f.ReadLine(line, SIZE_MAX, &cut));
    EXPECT_EQ(line, "-is-long");
    EXPECT_FALSE(cut);
    ASSERT_TRUE(f.ReadLine(line));
    EXPECT_EQ(line, "last");
    EXPECT_TRUE(f.Eof());
    EXPECT_FALSE(f.ReadLine(line));
}

TEST_F(FileTest, WriteLineEndsWithCrLf) {
    Kiv::File f;
    ASSERT_TRUE(f.Open(P("w.txt"), Kiv::File::kModeCreate));
    EXPECT_TRUE(f.WriteLine("49922"));
    f.Close();
    std::string body;
    ASSERT_TRUE(Kiv::File::Load(P("w.txt"), body));
    EXPECT_EQ(body, "49922\r\n");
}

TEST_F(FileTest, FindListsSortedWithWindowsWildcards) {
    Touch("b.TXT");
    Touch("a.txt");
    Touch("noext");
    Touch("c.txt.bak");
    ASSERT_TRUE(Kiv::File::Md(P("dir.txt")));
    Kiv::File::Find find;
    std::vector<std::string> names;
    ASSERT_TRUE(find.Open(P("*.txt")));
    do {
        names.push_back(find.GetName() + (find.IsDirectory() ? "/" : ""));
    } while (find.Next());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.TXT", "dir.txt/"}));

    names.clear();
    ASSERT_TRUE(find.Open(P("*.*")));
    do
        names.push_back(find.GetName());
    while (find.Next());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a.txt", "b.TXT", "c.txt.bak", "dir.txt",
                                               "noext"}));
    EXPECT_EQ(find.GetFolder(), dir_);

    EXPECT_FALSE(find.Open(P("*.none")));
    EXPECT_FALSE(find.Open(P("missing-folder/*")));
}

TEST(FindMatch, WildcardRules) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*", "anything", true},
        {"*.*", "noext", true},
        {"*.txt", "A.TXT", true},
        {"*.txt", "a.txt.bak", false},
        {"a?c", "ABC", true},
        {"a?c", "ac", false},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"", "", true},
        {"", "x", false},
        {"**x", "abx", true},
        {"kind.txt", "KIND.TXT", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Kiv::File::Find::Match(c.pattern, c.name), c.match)
            << c.pattern << " ~ " << c.name;
    }
}

TEST(Path, NormalizeJoinAndParts) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a\\b\\c", "a/b/c"},
        {"a//b/./c/", "a/b/c/"},
        {"/x/../y", "/y"},
        {"a/../../b", "../b"},
        {"/..", "/"},
        {"c:\\x\\..\\y", "c:/y"},
        {"\\\\share\\d", "//share/d"},
        {"./", "."},
    };
    for (const Case& c : cases) {
        Kiv::File::Path p(c.in);
        EXPECT_EQ(p.Normalize().str(), c.out) << c.in;
    }
    Kiv::File::Path p("folder/");
    p.AddPath("/file.txt");
    EXPECT_EQ(p.str(), "folder/file.txt");
    EXPECT_EQ(Kiv::File::Path("a").AddPath("b").str(), "a/b");
    EXPECT_EQ(p.GetFileName(), "file.txt");
    EXPECT_EQ(p.GetFolder(), "folder");
    EXPECT_EQ(p.GetExt(), "txt");
    EXPECT_EQ(Kiv::File::Path("noext").GetExt(), "");
    ASSERT_TRUE(p.PrevDir());
    EXPECT_EQ(p.str(), "folder");
    ASSERT_TRUE(p.PrevDir());
    EXPECT_EQ(p.str(), "");
    EXPECT_FALSE(p.PrevDir());
    Kiv::File::Path root("/top");
    ASSERT_TRUE(root.PrevDir());
    EXPECT_EQ(root.str(), "/");
    EXPECT_FALSE(root.PrevDir());
}

TEST(Path, ExtensionTestIgnoresCaseAndAllowsDottedExtensions) {
    Kiv::File::Path p("dir.d/x.LM.txt");
    EXPECT_TRUE(p.IsExt("lm.txt"));
    EXPECT_TRUE(p.IsExt("TXT"));
    EXPECT_TRUE(p.IsExt(".txt"));
    EXPECT_FALSE(p.IsExt("m.txt"));
    EXPECT_FALSE(Kiv::File::Path("dir.txt/name").IsExt("txt"));
    EXPECT_FALSE(Kiv::File::Path("txt").IsExt("txt"));
    Kiv::File::Path q("a/b.gs");
    EXPECT_EQ(q.SetExt("gsl").str(), "a/b.gsl");
    EXPECT_EQ(Kiv::File::Path("a/b").SetExt(".gse").str(), "a/b.gse");
}

TEST(Path, AbsoluteFormsAndRelativeTo) {
    EXPECT_TRUE(Kiv::File::Path::IsAbsolute("/home/me/x.cdp"));
    EXPECT_TRUE(Kiv::File::Path::IsAbsolute("c:\\x"));
    EXPECT_TRUE(Kiv::File::Path::IsAbsolute("\\\\share"));
    EXPECT_FALSE(Kiv::File::Path::IsAbsolute("c:x"));
    EXPECT_FALSE(Kiv::File::Path::IsAbsolute("rel/x"));

    Kiv::File::Path p("/Root/Data/sub/file.txt");
    EXPECT_TRUE(p.MakeRelativeTo("/root/data/"));
    EXPECT_EQ(p.str(), "sub/file.txt");
    Kiv::File::Path q("/root/database/x");
    EXPECT_FALSE(q.MakeRelativeTo("/root/data"));
    EXPECT_EQ(Kiv::File::Path("a/b").ReplaceForwardSlashes().str(), "a\\b");
}

}  // namespace

TEST(FileSubst, FirstComponentNamesTheFolder) {
    ASSERT_TRUE(Kiv::File::Subst("scripts", "/opt/install/scripts/"));
    struct Case {
        const char* path;
        const char* resolved;
    };
    const Case cases[] = {
        {"scripts\\a.gs", "/opt/install/scripts/a.gs"},
        {"SCRIPTS/sub/a.gs", "/opt/install/scripts/sub/a.gs"},
        {"scripts", "/opt/install/scripts/"},
        {"scriptsx/a.gs", "scriptsx/a.gs"},
        {"other/scripts/a.gs", "other/scripts/a.gs"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Kiv::File::ResolveSubst(c.path), c.resolved) << c.path;
    EXPECT_TRUE(Kiv::File::Subst("scripts", ""));
    EXPECT_EQ(Kiv::File::ResolveSubst("scripts/a.gs"), "scripts/a.gs");
    EXPECT_FALSE(Kiv::File::Subst("", "/x"));
}
