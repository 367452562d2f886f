// A held folder is filled beneath its descriptor: never through a link or onto a mount below it,
// whatever stands there; nothing reaches what is put in its own place once it is held, and that
// it was replaced is told; names are found ignoring case as the file layer finds them; and where
// the system cannot open beneath a folder, every step fails and says so.
#include "foundation/held_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/test_mount.h"
#include "tests/support/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TestMount;

class HeldFolderTest : public ::testing::Test {
protected:
    HeldFolderTest() {
        fs::create_directories(Copy());
        fs::create_directories(Outside());
        dir_.Write("outside/victim.txt", "untouched");
    }
    std::string Root() const { return dir_ / "UserData"; }
    std::string Copy() const { return Root() + "/editing/kuid 1 2"; }
    std::string Outside() const { return dir_ / "outside"; }

    testsupport::TempDir dir_;
};

// Below the held folder: a folder that is a link, a file that is a link, a folder mounted there.
// Making, writing and removing through them is refused with the reason, and nothing outside
// changes; the entries beside them are written.
TEST_F(HeldFolderTest, NothingIsWrittenThroughALinkOrAMountBelowIt) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<TestMount>()> make;
        std::function<bool(HeldFolder&)> step;
        int error;
    };
    const Case cases[] = {
        {"a file written into a folder that is a link",
         [&] {
             fs::create_directory_symlink(Outside(), Copy() + "/art");
             return nullptr;
         },
         [](HeldFolder& h) { return h.WriteFile("art/roof.im", "overwritten"); }, ELOOP},
        {"a folder made in a folder that is a link, in other letter case",
         [&] {
             fs::create_directory_symlink(Outside(), Copy() + "/ART");
             return nullptr;
         },
         [](HeldFolder& h) { return h.MakeFolder("art/deeper"); }, ELOOP},
        {"a file that is a link, written",
         [&] {
             fs::create_symlink(Outside() + "/victim.txt", Copy() + "/victim.txt");
             return nullptr;
         },
         [](HeldFolder& h) { return h.WriteFile("victim.txt", "overwritten"); }, ELOOP},
        {"a file written into a folder mounted there",
         [&] {
             fs::create_directories(Copy() + "/art");
             return std::make_unique<TestMount>(TestMount::Kind::kBind, Outside(), Copy() + "/art");
         },
         [](HeldFolder& h) { return h.WriteFile("art/victim.txt", "overwritten"); }, EXDEV},
        {"a folder removed in a folder mounted there",
         [&] {
             fs::create_directories(Copy() + "/art");
             return std::make_unique<TestMount>(TestMount::Kind::kBind, Outside(), Copy() + "/art");
         },
         [](HeldFolder& h) { return h.Remove("art/victim.txt"); }, EXDEV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Copy());
        fs::create_directories(Copy());
        std::unique_ptr<TestMount> mount = c.make();
        if (mount && !mount->Made()) GTEST_SKIP() << mount->Why();
        const auto before = testsupport::TreeSnapshot(Outside());
        HeldFolder held;
        std::string why;
        ASSERT_TRUE(held.OpenBelow(Root(), Copy(), why)) << why;
        errno = 0;
        EXPECT_FALSE(c.step(held));
        EXPECT_EQ(errno, c.error);
        ASSERT_TRUE(held.WriteFile("beside.txt", "beside"));
        mount.reset();
        EXPECT_EQ(testsupport::TreeSnapshot(Outside()), before);
        EXPECT_EQ(dir_.Read("UserData/editing/kuid 1 2/beside.txt"), "beside");
    }
}

// The held folder replaced by a link to a folder outside, or a folder mounted in its place, once it
// is held: what is written goes on into the folder held, wherever it now lies, and nothing reaches
// what stands in its place; InPlace says so, naming the folder and what stands there.
TEST_F(HeldFolderTest, WhatIsPutInItsPlaceGetsNothing) {
    for (const bool mounted : {false, true}) {
        SCOPED_TRACE(mounted ? "a folder mounted in its place" : "a link in its place");
        fs::remove_all(Copy());
        fs::remove_all(dir_ / "aside");
        fs::create_directories(Copy());
        HeldFolder held;
        std::string why;
        ASSERT_TRUE(held.OpenBelow(Root(), Copy(), why)) << why;
        ASSERT_TRUE(held.InPlace(why)) << why;
        const auto before = testsupport::TreeSnapshot(Outside());
        std::unique_ptr<TestMount> mount;
        if (mounted) {
            mount = std::make_unique<TestMount>(TestMount::Kind::kBind, Outside(), Copy());
            if (!mount->Made()) GTEST_SKIP() << mount->Why();
        } else {
            fs::rename(Copy(), dir_ / "aside");
            fs::create_directory_symlink(Outside(), Copy());
        }
        EXPECT_TRUE(held.MakeFolder("art"));
        EXPECT_TRUE(held.WriteFile("art/roof.im", "roof"));
        EXPECT_TRUE(held.WriteFile("config.txt", "kuid <kuid:1:2>"));
        EXPECT_FALSE(held.InPlace(why));
        EXPECT_EQ(why, Copy() + (mounted ? " is a mount point, and the editing copies are kept "
                                           "only on the file system of the data root"
                                         : " is a symbolic link, and the editing copies are kept "
                                           "only in real folders"));
        mount.reset();
        EXPECT_EQ(testsupport::TreeSnapshot(Outside()), before);
        const std::string written = mounted ? Copy() : dir_ / "aside";
        EXPECT_EQ(testsupport::TreeSnapshot(written).size(), 3u);
    }
    // Another folder put in its place: not the one held either.
    fs::remove_all(Copy());
    fs::create_directories(Copy());
    HeldFolder held;
    std::string why;
    ASSERT_TRUE(held.OpenBelow(Root(), Copy(), why)) << why;
    fs::rename(Copy(), dir_ / "elsewhere");
    fs::create_directories(Copy());
    EXPECT_FALSE(held.InPlace(why));
    EXPECT_EQ(why, Copy() + " is no longer the folder written into: it was replaced meanwhile");
}

// A folder between the data root and the held one that is a link, or mounted there, and the held
// folder itself: refused when it is opened, with the reason naming it, and nothing is made there.
TEST_F(HeldFolderTest, ItIsOpenedOnlyBelowTheDataRootThroughRealFolders) {
    fs::rename(Root() + "/editing", dir_ / "real-editing");
    fs::create_directory_symlink(Outside(), Root() + "/editing");
    HeldFolder held;
    std::string why;
    EXPECT_FALSE(held.OpenBelow(Root(), Copy(), why));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(why, Root() +
                       "/editing is a symbolic link, and the editing copies are kept only in "
                       "real folders");
    fs::remove(Root() + "/editing");
    fs::rename(dir_ / "real-editing", Root() + "/editing");
    fs::remove_all(Copy());
    fs::create_directory_symlink(Outside(), Copy());
    EXPECT_FALSE(held.OpenBelow(Root(), Copy(), why));
    EXPECT_EQ(why,
              Copy() + " is a symbolic link, and the editing copies are kept only in real folders");
    EXPECT_EQ(testsupport::TreeSnapshot(Outside()).size(), 1u);
}

// Names are found ignoring case: a file or folder there in another letter case is the one written
// over, made into or removed, under the name it has.
TEST_F(HeldFolderTest, NamesAreFoundIgnoringCase) {
    dir_.Write("UserData/editing/kuid 1 2/Config.TXT", "old");
    dir_.Write("UserData/editing/kuid 1 2/Art/roof.im", "old roof");
    dir_.Write("UserData/editing/kuid 1 2/config.chump", "the other form");
    HeldFolder held;
    std::string why;
    ASSERT_TRUE(held.OpenBelow(Root(), Copy(), why)) << why;
    EXPECT_EQ(held.Found("art/ROOF.IM"), "Art/roof.im");
    EXPECT_TRUE(held.WriteFile("config.txt", "new"));
    EXPECT_TRUE(held.MakeFolder("ART/sub"));
    EXPECT_TRUE(held.WriteFile("art/sub/wall.im", "wall"));
    EXPECT_TRUE(held.Remove("CONFIG.CHUMP"));
    EXPECT_TRUE(held.Remove("nothing.txt"));
    EXPECT_EQ(testsupport::TreeSnapshot(Copy()).size(), 5u);
    EXPECT_EQ(dir_.Read("UserData/editing/kuid 1 2/Config.TXT"), "new");
    EXPECT_EQ(dir_.Read("UserData/editing/kuid 1 2/Art/sub/wall.im"), "wall");
    EXPECT_FALSE(fs::exists(Copy() + "/config.chump"));
    // A file it made is found again in another case.
    EXPECT_EQ(held.Found("ART/SUB/WALL.IM"), "Art/sub/wall.im");
}

// A folder that cannot be removed whole is named in the reason by its path below the held
// folder's, as the user knows it, never by the descriptor it is reached through: here a folder
// mounted inside it (refused even to the superuser) and, where permissions bind, a folder its
// entries cannot be removed from.
TEST_F(HeldFolderTest, WhatCannotBeRemovedIsNamedByItsPath) {
    struct Case {
        const char* what;
        // Sets up what stands in the way below Copy()/Old: "" when it cannot be set up here,
        // else the reason expected.
        std::function<std::string(std::unique_ptr<TestMount>&)> make;
    };
    const std::string old = Copy() + "/Old";
    const Case cases[] = {
        {"a folder mounted inside",
         [&](std::unique_ptr<TestMount>& mount) {
             fs::create_directories(old + "/inner");
             mount = std::make_unique<TestMount>(TestMount::Kind::kTmpfs, "", old + "/inner");
             if (!mount->Made()) return std::string();
             return old +
                    "/inner is a mount point: nothing on another file system is entered or "
                    "changed";
         }},
        {"a folder whose entries may not be removed",
         [&](std::unique_ptr<TestMount>&) {
             if (::geteuid() == 0) return std::string();
             dir_.Write("UserData/editing/kuid 1 2/Old/locked/kept.txt", "kept");
             EXPECT_EQ(::chmod((old + "/locked").c_str(), 0500), 0);
             return "cannot remove " + old + "/locked/kept.txt: " + std::strerror(EACCES);
         }},
    };
    int ran = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<TestMount> mount;
        const std::string expected = c.make(mount);
        if (!expected.empty()) {
            ++ran;
            HeldFolder held;
            std::string why;
            ASSERT_TRUE(held.OpenBelow(Root(), Copy(), why)) << why;
            EXPECT_FALSE(held.Remove("OLD", &why));
            EXPECT_EQ(why, expected);
            EXPECT_EQ(why.find("/proc/self/fd"), std::string::npos) << why;
        }
        mount.reset();
        ::chmod((old + "/locked").c_str(), 0700);
        fs::remove_all(old);
    }
    if (ran == 0) GTEST_SKIP() << "no folder can be kept from being removed here";
}

// A system without openat2: every step fails with ENOSYS and a reason that says so; nothing is
// written by path instead.
TEST_F(HeldFolderTest, WithoutOpenat2NothingIsWritten) {
    HeldFolder held;
    std::string why;
    ASSERT_TRUE(held.OpenBelow(Root(), Copy(), why)) << why;
    HeldFolder::SetOpenat2MissingForTests(true);
    errno = 0;
    EXPECT_FALSE(held.MakeFolder("art"));
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_FALSE(held.WriteFile("config.txt", "new", &why));
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_EQ(why,
              "this system cannot open a file beneath a folder held open (openat2: Function "
              "not implemented)");
    HeldFolder::SetOpenat2MissingForTests(false);
    EXPECT_TRUE(fs::is_empty(Copy()));
}

}  // namespace
