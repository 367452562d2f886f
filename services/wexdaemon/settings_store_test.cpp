// Settings groups changed by hand are read afresh at the next question, however they were
// changed, whether the folder is watched or each question looks at the file; a group kept while
// nothing changed gives the same generation, so what was worked out from it may be kept.
#include "services/wexdaemon/settings_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;

// Writes the file and puts its time stamp back to what it was: a change the file's time stamp
// and size alone cannot tell, as a quick edit within one tick of the clock.
void RewriteKeepingStamp(const std::string& path, const std::string& text) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    std::ofstream(path) << text;
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(SettingsStore, AGroupChangedByHandIsReadAfresh) {
    for (bool watch : {true, false}) {
        SCOPED_TRACE(watch ? "watched" : "looked at");
        testsupport::TempDir dir;
        const std::string folder = dir / "settings";
        fs::create_directories(folder);
        std::ofstream(folder + "/authors.txt") << "44 \"Zoe\"\n";
        wexd::SettingsStore store(folder);
        store.SetWatchingForTests(watch);
        EXPECT_EQ(store.Get("authors", "44"), "Zoe");

        const struct {
            const char* change;
            std::function<void()> make;
            std::string expected;
        } changes[] = {
            {"written in place", [&] { std::ofstream(folder + "/authors.txt") << "44 \"Ann\"\n"; },
             "Ann"},
            {"replaced through a rename",
             [&] {
                 std::ofstream(folder + "/twin.tmp") << "44 \"Bea Long\"\n";
                 fs::rename(folder + "/twin.tmp", folder + "/authors.txt");
             },
             "Bea Long"},
            {"removed", [&] { fs::remove(folder + "/authors.txt"); }, ""},
            {"made again", [&] { std::ofstream(folder + "/authors.txt") << "44 \"Cy\"\n"; }, "Cy"},
        };
        for (const auto& c : changes) {
            c.make();
            EXPECT_EQ(store.Get("authors", "44"), c.expected) << c.change;
        }
        // Only the watch can tell a change that keeps the file's size and time stamp.
        RewriteKeepingStamp(folder + "/authors.txt", "44 \"Di\"\n");
        EXPECT_EQ(store.Get("authors", "44"), watch ? "Di" : "Cy");
    }
}

TEST(SettingsStore, TheGenerationMovesOnlyWithAChange) {
    testsupport::TempDir dir;
    const std::string folder = dir / "settings";
    fs::create_directories(folder);
    std::ofstream(folder + "/authors.txt") << "44 \"Zoe\"\n";
    wexd::SettingsStore store(folder);
    const uint64_t first = store.Generation();
    EXPECT_EQ(store.Get("authors", "44"), "Zoe");
    EXPECT_EQ(store.Generation(), first);
    std::ofstream(folder + "/vendrix.txt") << "folder \"/x\"\n";
    const uint64_t second = store.Generation();
    EXPECT_NE(second, first);
    EXPECT_EQ(store.Generation(), second);
    TDBTagRef tree;
    std::string error;
    ASSERT_TRUE(store.Write("internet", tree, error)) << error;
    EXPECT_NE(store.Generation(), second);

    // Without the watch every question may find a change.
    store.SetWatchingForTests(false);
    const uint64_t unwatched = store.Generation();
    EXPECT_NE(store.Generation(), unwatched);
}

// The notes are read again for a question that arrived after they were last read, so it sees a
// change made before it was sent; questions that arrived before that reading began are
// answered from it.
TEST(SettingsStore, AQuestionSeesEveryChangeMadeBeforeItArrived) {
    testsupport::TempDir dir;
    const std::string folder = dir / "settings";
    fs::create_directories(folder);
    wexd::SettingsStore store(folder);
    const uint64_t early = wexd::TickArrival();
    const uint64_t first = store.Generation(early);
    std::ofstream(folder + "/authors.txt") << "44 \"Zoe\"\n";
    EXPECT_EQ(store.Generation(early), first);
    const uint64_t second = store.Generation(wexd::TickArrival());
    EXPECT_NE(second, first);
    std::ofstream(folder + "/authors.txt") << "44 \"Ann\"\n";
    // A question whose arrival is not known always reads them.
    EXPECT_NE(store.Generation(), second);
}

// The settings are kept only in a real folder: in place of one, a link to a folder elsewhere is
// never read, watched or written through, whether it was there from the start or put there
// after the groups were read; a write is refused with the reason naming it.
TEST(SettingsStore, AFolderThatIsALinkIsNeitherReadNorWritten) {
    for (bool watch : {true, false}) {
        for (bool fromTheStart : {true, false}) {
            SCOPED_TRACE(std::string(watch ? "watched" : "looked at") +
                         (fromTheStart ? ", a link from the start" : ", a link put in place"));
            testsupport::TempDir dir;
            const std::string folder = dir / "settings";
            const std::string outside = dir / "outside";
            fs::create_directories(outside);
            std::ofstream(outside + "/authors.txt") << "44 \"Outside\"\n";
            if (fromTheStart) {
                fs::create_directory_symlink(outside, folder);
            } else {
                fs::create_directories(folder);
                std::ofstream(folder + "/authors.txt") << "44 \"Zoe\"\n";
            }
            wexd::SettingsStore store(folder);
            store.SetWatchingForTests(watch);
            if (!fromTheStart) {
                EXPECT_EQ(store.Get("authors", "44"), "Zoe");
                fs::rename(folder, dir / "aside");
                fs::create_directory_symlink(outside, folder);
            }
            const auto before = testsupport::TreeSnapshot(outside);
            EXPECT_EQ(store.Get("authors", "44"), "");
            TDBTagRef tree;
            EXPECT_EQ(store.Read("authors", tree), wexd::SettingsRead::kUnreadable);
            std::string error;
            EXPECT_FALSE(store.Write("internet", tree, error));
            EXPECT_EQ(
                error,
                folder + " is a symbolic link, and the settings are kept only in real folders");
            EXPECT_EQ(testsupport::TreeSnapshot(outside), before);
        }
    }
}

}  // namespace
