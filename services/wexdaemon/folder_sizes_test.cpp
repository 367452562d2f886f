// Folder sizes kept between questions. A watched folder is measured again after any note of a
// change in its top level, or of the folder moved, removed or put back; a folder looked at
// instead (beyond the watch budget) after any change that moves its time stamps or puts another
// folder in its place, and never kept when changed just now.
#include "services/wexdaemon/folder_sizes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "services/wexdaemon/arrival_clock.h"
#include "services/wexdaemon/folder_ops.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const KUID kAsset(5, 6);
const KUID kOther(5, 7);

// Moves the folder's time stamps one second back and forward again: a change the next look
// tells apart from the one before, however close in time the two came.
void Touch(const std::string& folder) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    static long tick = 0;
    struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1 + tick++, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
}

// An asset folder with a config and a sub-folder.
std::string MakeAssetFolder(const std::string& folder) {
    fs::create_directories(folder + "/sub");
    std::ofstream(folder + "/config.txt") << "kuid <kuid:5:6>\n";
    std::ofstream(folder + "/sub/mesh.im") << std::string(100, 'm');
    return folder;
}

void Append(const std::string& file, size_t bytes) {
    std::ofstream(file, std::ios::app) << std::string(bytes, 'x');
}

// Both ways a size is kept: watched, and looked at by its time stamps (no watches to spare).
struct Way {
    const char* name;
    size_t watches;
};
const Way kWays[] = {{"watched", 16}, {"looked at", 0}};

TEST(FolderSizes, AChangedFolderIsMeasuredAgainAndAnUnchangedOneIsNot) {
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        testsupport::TempDir dir;
        const std::string folder = MakeAssetFolder(dir / "kuid 5 6");
        wexd::FolderSizes sizes(std::chrono::nanoseconds(0), way.watches);

        auto expect = [&](const char* after) {
            EXPECT_EQ(sizes.Bytes(kAsset, folder), wexd::FolderFileBytes(folder)) << after;
        };
        expect("the first look");
        EXPECT_EQ(sizes.Watched(), way.watches != 0 ? 1u : 0u);
        const uint64_t walks = sizes.Walks();
        expect("a look at the unchanged folder");
        EXPECT_EQ(sizes.Walks(), walks) << "an unchanged folder is not walked again";

        const struct {
            const char* change;
            std::function<void()> make;
        } changes[] = {
            {"a file added", [&] { std::ofstream(folder + "/new.txt") << "12345"; }},
            {"a file removed", [&] { fs::remove(folder + "/new.txt"); }},
            {"a file renamed", [&] { fs::rename(folder + "/config.txt", folder + "/config.TXT"); }},
            {"a file saved through a twin",
             [&] {
                 std::ofstream(folder + "/twin.tmp") << "kuid <kuid:5:6>\nname \"longer\"\n";
                 fs::rename(folder + "/twin.tmp", folder + "/config.TXT");
             }},
            {"another folder put in its place",
             [&] {
                 fs::rename(folder, dir / "old");
                 fs::create_directories(folder);
                 std::ofstream(folder + "/config.txt") << "k";
             }},
            {"the folder gone", [&] { fs::remove_all(folder); }},
        };
        for (const auto& c : changes) {
            c.make();
            if (fs::exists(folder)) Touch(folder);
            const uint64_t before = sizes.Walks();
            expect(c.change);
            EXPECT_GT(sizes.Walks(), before) << c.change;
        }
    }
}

TEST(FolderSizes, AFolderChangedJustNowIsMeasuredEveryTime) {
    testsupport::TempDir dir;
    const std::string folder = dir / "kuid 5 6";
    fs::create_directories(folder);
    std::ofstream(folder + "/config.txt") << "kuid <kuid:5:6>\n";
    wexd::FolderSizes sizes(wexd::FolderSizes::kSettleTime, 0);  // looked at; settles after 1 s
    sizes.Bytes(kAsset, folder);
    const uint64_t walks = sizes.Walks();
    // A change within the same tick of the clock would leave the time stamps as they were.
    EXPECT_EQ(sizes.Bytes(kAsset, folder), wexd::FolderFileBytes(folder));
    EXPECT_EQ(sizes.Walks(), walks + 1);
}

// A watched folder needs neither a change of its time stamps nor time to settle: the notes
// name every change of its top level, however close together.
TEST(FolderSizes, AWatchedFolderSeesEveryChangeOfItsTopLevel) {
    testsupport::TempDir dir;
    const std::string folder = MakeAssetFolder(dir / "kuid 5 6");
    wexd::FolderSizes sizes;  // a look would settle after a second
    sizes.Bytes(kAsset, folder);
    ASSERT_EQ(sizes.Watched(), 1u);
    uint64_t walks = sizes.Walks();
    EXPECT_EQ(sizes.Bytes(kAsset, folder), wexd::FolderFileBytes(folder));
    EXPECT_EQ(sizes.Walks(), walks) << "kept at once, though just made";

    const struct {
        const char* change;
        std::function<void()> make;
    } changes[] = {
        {"a file written in place", [&] { Append(folder + "/config.txt", 7); }},
        {"a file cut short in place", [&] { fs::resize_file(folder + "/config.txt", 3); }},
        {"a file added", [&] { std::ofstream(folder + "/new.txt") << "12345"; }},
        {"a file removed", [&] { fs::remove(folder + "/new.txt"); }},
        {"another folder put in its place",
         [&] {
             fs::rename(folder, dir / "old");
             fs::create_directories(folder);
             std::ofstream(folder + "/config.txt") << "kuid <kuid:5:6>\nname \"another\"\n";
         }},
        {"a file written in place in the folder put there",
         [&] { Append(folder + "/config.txt", 11); }},
        {"the old folder changed where it went", [&] { Append(dir / "old/config.txt", 5); }},
        {"the folder removed and made again",
         [&] {
             fs::remove_all(folder);
             fs::create_directories(folder);
             std::ofstream(folder + "/a.txt") << "1";
         }},
    };
    for (const auto& c : changes) {
        c.make();
        EXPECT_EQ(sizes.Bytes(kAsset, folder), wexd::FolderFileBytes(folder)) << c.change;
        EXPECT_EQ(sizes.Watched(), 1u) << c.change;
    }
}

// A file changed in a sub-folder leaves the top level as it was: it shows once the top level
// next changes, and until then the folder costs no walk.
TEST(FolderSizes, ASubFolderChangeShowsOnceTheTopLevelChanges) {
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        testsupport::TempDir dir;
        const std::string folder = MakeAssetFolder(dir / "kuid 5 6");
        wexd::FolderSizes sizes(std::chrono::nanoseconds(0), way.watches);
        sizes.Bytes(kAsset, folder);
        const uint64_t walks = sizes.Walks();
        Append(folder + "/sub/mesh.im", 50);
        sizes.Bytes(kAsset, folder);
        EXPECT_EQ(sizes.Walks(), walks);
        std::ofstream(folder + "/new.txt") << "12345";
        Touch(folder);
        EXPECT_EQ(sizes.Bytes(kAsset, folder), wexd::FolderFileBytes(folder));
    }
}

// The notes are read once for the questions of one receive: a question that arrived before
// the last reading began is answered from it, and one that arrived after a change sees it.
TEST(FolderSizes, AChangeMadeBeforeAQuestionArrivedIsSeenByIt) {
    testsupport::TempDir dir;
    const std::string folder = MakeAssetFolder(dir / "kuid 5 6");
    wexd::FolderSizes sizes;
    const uint64_t first = wexd::TickArrival();
    const uint32_t before = sizes.Bytes(kAsset, folder, first);
    Append(folder + "/config.txt", 9);
    EXPECT_EQ(sizes.Bytes(kAsset, folder, first), before) << "served by the reading it came before";
    EXPECT_EQ(sizes.Bytes(kAsset, folder, wexd::TickArrival()), wexd::FolderFileBytes(folder));
}

// A question that came with others may run after a change the daemon made for one of them (a
// commit before it in its link's turn): the change's note is read for it all the same.
TEST(FolderSizes, AChangeTheDaemonMadeIsSeenByTheQuestionsAnsweredAfterIt) {
    testsupport::TempDir dir;
    const std::string folder = MakeAssetFolder(dir / "kuid 5 6");
    wexd::FolderSizes sizes;
    const uint64_t arrival = wexd::TickArrival();
    sizes.Bytes(kAsset, folder, arrival);
    fs::rename(folder, dir / "replaced");
    MakeAssetFolder(folder);
    Append(folder + "/config.txt", 30);
    wexd::CountOwnChange();
    EXPECT_EQ(sizes.Bytes(kAsset, folder, arrival), wexd::FolderFileBytes(folder));
}

// The daemon's reading thread asks for looks ahead only once some size is kept by time stamps:
// on a store whose folders are all watched it does not even name the folder.
TEST(FolderSizes, LooksAheadAreAskedForOnlyOnceASizeIsKeptByTimeStamps) {
    testsupport::TempDir dir;
    const std::string folder = MakeAssetFolder(dir / "kuid 5 6");
    wexd::FolderSizes watched(std::chrono::nanoseconds(0));
    watched.Bytes(kAsset, folder, wexd::TickArrival());
    if (watched.Watched() == 1) {
        EXPECT_FALSE(watched.MayLookAhead());
    }
    wexd::FolderSizes looked(std::chrono::nanoseconds(0), 0);  // looked at, kept at once
    EXPECT_FALSE(looked.MayLookAhead());
    looked.Bytes(kAsset, folder, wexd::TickArrival());
    EXPECT_TRUE(looked.MayLookAhead());
}

// A folder looked at ahead of its question (after the question arrived) needs no look of the
// question's own; any question the look cannot serve looks for itself and sees every change
// made before it.
TEST(FolderSizes, ALookAheadServesOnlyTheQuestionsItBeganAfter) {
    testsupport::TempDir dir;
    const std::string folder = MakeAssetFolder(dir / "kuid 5 6");
    wexd::FolderSizes sizes(std::chrono::nanoseconds(0), 0);  // looked at, kept at once
    auto lookAhead = [&] {
        sizes.LookAhead(kAsset, folder);
        sizes.WaitForLooksAhead();
    };
    // A change whose time stamps are in the past, so that the look after it keeps its size.
    long second = 1000000;
    auto grow = [&] {
        Append(folder + "/config.txt", 7);
        const struct timespec times[2] = {{0, UTIME_OMIT}, {second++, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
    };
    sizes.Bytes(kAsset, folder, wexd::TickArrival());
    {
        const uint64_t arrived = wexd::TickArrival();
        lookAhead();
        const uint64_t looks = sizes.Looks();
        EXPECT_EQ(sizes.Bytes(kAsset, folder, arrived), wexd::FolderFileBytes(folder));
        EXPECT_EQ(sizes.Looks(), looks) << "served by the look ahead";
    }
    // Each makes a change that its question must see, the question's arrival in return.
    const struct {
        const char* question;
        std::function<uint64_t()> arrive;
    } questions[] = {
        {"one that arrived after the look began, and a change before it",
         [&] {
             lookAhead();
             grow();
             return wexd::TickArrival();
         }},
        {"one that runs after a change the daemon made since the look",
         [&] {
             const uint64_t arrived = wexd::TickArrival();
             lookAhead();
             grow();
             wexd::CountOwnChange();
             return arrived;
         }},
        {"one whose change came before the look",
         [&] {
             grow();
             const uint64_t arrived = wexd::TickArrival();
             lookAhead();
             return arrived;
         }},
        {"one whose arrival is not known",
         [&] {
             lookAhead();
             grow();
             return wexd::kArrivalUnknown;
         }},
    };
    for (const auto& q : questions) {
        const uint64_t arrived = q.arrive();
        const uint64_t looks = sizes.Looks();
        EXPECT_EQ(sizes.Bytes(kAsset, folder, arrived), wexd::FolderFileBytes(folder))
            << q.question;
        EXPECT_EQ(sizes.Looks(), looks + 1) << q.question;
    }
}

// The looks asked for wait in a list of bounded length, however fast a link asks: a question
// asked beyond it looks for itself.
TEST(FolderSizes, LooksAheadWaitingAreBounded) {
    testsupport::TempDir dir;
    const std::string folder = MakeAssetFolder(dir / "kuid 5 6");
    wexd::FolderSizes sizes(std::chrono::nanoseconds(0), 0);  // looked at, kept at once
    sizes.Bytes(kAsset, folder, wexd::TickArrival());
    sizes.HoldLooksAhead(true);
    for (size_t i = 0; i < wexd::FolderSizes::kMostWaitingAhead + 100; ++i)
        sizes.LookAhead(kAsset, folder);
    EXPECT_EQ(sizes.WaitingAhead(), wexd::FolderSizes::kMostWaitingAhead);
    const uint64_t arrived = wexd::TickArrival();
    sizes.HoldLooksAhead(false);
    sizes.WaitForLooksAhead();
    EXPECT_EQ(sizes.WaitingAhead(), 0u);
    const uint64_t looks = sizes.Looks();
    EXPECT_EQ(sizes.Bytes(kAsset, folder, arrived), wexd::FolderFileBytes(folder));
    EXPECT_EQ(sizes.Looks(), looks) << "served by the looks once let go";
}

// An asset whose folder is now another path is measured there, and watched there.
TEST(FolderSizes, AnAssetMovedToAnotherFolderIsMeasuredThere) {
    testsupport::TempDir dir;
    const std::string first = MakeAssetFolder(dir / "one/kuid 5 6");
    const std::string second = MakeAssetFolder(dir / "two/kuid 5 6");
    Append(second + "/config.txt", 40);
    wexd::FolderSizes sizes;
    sizes.Bytes(kAsset, first);
    EXPECT_EQ(sizes.Bytes(kAsset, second), wexd::FolderFileBytes(second));
    EXPECT_EQ(sizes.Watched(), 1u) << "the first folder's watch is let go";
    const uint64_t walks = sizes.Walks();
    EXPECT_EQ(sizes.Bytes(kAsset, second), wexd::FolderFileBytes(second));
    EXPECT_EQ(sizes.Walks(), walks) << "kept for the folder it is now";
    Append(second + "/config.txt", 3);
    EXPECT_EQ(sizes.Bytes(kAsset, second), wexd::FolderFileBytes(second));
}

// Beyond the watch budget folders are looked at, and their sizes still follow their changes.
TEST(FolderSizes, FoldersBeyondTheWatchBudgetAreLookedAt) {
    testsupport::TempDir dir;
    const std::string watched = MakeAssetFolder(dir / "kuid 5 6");
    const std::string looked = MakeAssetFolder(dir / "kuid 5 7");
    wexd::FolderSizes sizes(std::chrono::nanoseconds(0), 1);
    sizes.Bytes(kAsset, watched);
    sizes.Bytes(kOther, looked);
    EXPECT_EQ(sizes.Watched(), 1u);
    std::ofstream(looked + "/new.txt") << "12345";
    Touch(looked);
    Append(watched + "/config.txt", 4);
    EXPECT_EQ(sizes.Bytes(kOther, looked), wexd::FolderFileBytes(looked));
    EXPECT_EQ(sizes.Bytes(kAsset, watched), wexd::FolderFileBytes(watched));
    // The watched folder removed lets its watch go: the next folder asked about takes it.
    fs::remove_all(watched);
    sizes.Bytes(kAsset, watched);
    EXPECT_EQ(sizes.Watched(), 0u);
    Append(looked + "/config.txt", 6);
    EXPECT_EQ(sizes.Bytes(kOther, looked), wexd::FolderFileBytes(looked));
    EXPECT_EQ(sizes.Watched(), 1u);
}

// When the system's queue of notes runs over, the notes of a change may be lost: every kept
// size is measured again.
TEST(FolderSizes, NotesLostToAFullQueueForgetEverySize) {
    size_t queued = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
    if (queued == 0 || queued > (size_t{1} << 20))
        GTEST_SKIP() << "the system's queue of notes is not known or too long to fill";
    testsupport::TempDir dir;
    const std::string kept = MakeAssetFolder(dir / "kuid 5 6");
    const std::string busy = MakeAssetFolder(dir / "kuid 5 7");
    wexd::FolderSizes sizes;
    sizes.Bytes(kAsset, kept);
    sizes.Bytes(kOther, busy);
    ASSERT_EQ(sizes.Watched(), 2u);
    // Writes that change no size, to two files by turns so that no note is merged with the one
    // before, fill the queue; the change after them is then lost.
    std::ofstream(busy + "/b.txt") << "b";
    sizes.Bytes(kOther, busy);
    const int files[2] = {::open((busy + "/config.txt").c_str(), O_WRONLY),
                          ::open((busy + "/b.txt").c_str(), O_WRONLY)};
    ASSERT_NE(files[0], -1);
    ASSERT_NE(files[1], -1);
    for (size_t i = 0; i <= queued; ++i)
        ASSERT_EQ(::pwrite(files[i % 2], "k", 1, 0), 1);
    ::close(files[0]);
    ::close(files[1]);
    Append(kept + "/config.txt", 21);
    EXPECT_EQ(sizes.Bytes(kAsset, kept), wexd::FolderFileBytes(kept));
    EXPECT_EQ(sizes.Bytes(kOther, busy), wexd::FolderFileBytes(busy));
}

}  // namespace
