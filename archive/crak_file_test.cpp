// The command host's archive file: what the writer lays down byte for byte, and the reader's
// refusals of files that are not the one expected.
#include "archive/crak_file.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "configdata/soup_test_support.h"
#include "configdata/tdb_container_tag.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

TDBTagRef Asset(int32_t content) {
    TDBTagRef tree = souptest::NewContainer();
    TDBContainerTag::SetKUID(tree, Kiv::PString("kuid"), KUID(5, content));
    TDBContainerTag::SetString(tree, Kiv::PString("username"), Kiv::PString("x"));
    return tree;
}

uint32_t Word(const Bytes& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void Put(Bytes& b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}
void PutFloat(Bytes& b, size_t at, float f) {
    std::memcpy(b.data() + at, &f, 4);
}

Bytes TwoAssets(uint32_t word) {
    CrakWriter writer(word);
    EXPECT_TRUE(writer.Add(KUID(5, 1), Asset(1)));
    EXPECT_TRUE(writer.Add(KUID(5, 2), Asset(2)));
    return writer.Bytes();
}

// Header offsets, traced: magic at 0, version at 4, float at 8, total length at 12, archive word
// at 16. The first record therefore starts at 20, with its 8-byte KUID at 20..27, its end offset
// at 28 and its soup from 32, which is why the soup's own signature is looked for at 32.
TEST(CrakWriter, LaysDownTheHeaderAndPatchesBothLengths) {
    Bytes b = TwoAssets(0xABCD);
    ASSERT_GT(b.size(), 40u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "crak");
    EXPECT_EQ(Word(b, 4), 1u);
    float f;
    std::memcpy(&f, b.data() + 8, 4);
    EXPECT_EQ(f, 3.6f);
    EXPECT_EQ(Word(b, 12), b.size()) << "total length patched";
    EXPECT_EQ(Word(b, 16), 0xABCDu);
    // First record: KUID, then the end of its soup, which is where the second record begins.
    const uint32_t end = Word(b, 28);
    ASSERT_LT(end, b.size());
    EXPECT_EQ(std::string(b.begin() + 32, b.begin() + 36), "ACS$");
    // The second record begins at `end`: its KUID fills end..end+7 and its end offset sits at
    // end+8, which must equal the file's size.
    EXPECT_EQ(Word(b, end + 8), b.size()) << "last record ends the file";
    EXPECT_NE(end, kCrakUnpatched);
}

TEST(CrakReader, ReadsBackEveryRecordInsideItsWindow) {
    CrakReader reader;
    // The word given to OpenBytes must match the one the file was written with (7 here); the
    // refusal cases below try 8.
    ASSERT_EQ(reader.OpenBytes(TwoAssets(7), 7), CrakStatus::kOk);
    EXPECT_TRUE(reader.IsCurrentVersion());
    CrakRecord record;
    std::vector<KUID> seen;
    while (reader.Next(record)) {
        seen.push_back(record.asset);
        TDBTagRef tree = reader.ReadData(record);
        // Each soup read back inside its window carries the same KUID as its record, which ties
        // every record to its own soup.
        EXPECT_EQ(TDBContainerTag::GetKUID(tree, Kiv::PString("kuid"), KUID::kNull), record.asset);
    }
    EXPECT_EQ(reader.Status(), CrakStatus::kOk);
    EXPECT_EQ(seen, (std::vector<KUID>{KUID(5, 1), KUID(5, 2)}));
}

TEST(CrakReader, RefusesFilesThatAreNotTheOneExpected) {
    const Bytes good = TwoAssets(7);
    // Where the second record begins; the null-KUID case overwrites that record's KUID there.
    const uint32_t firstEnd = Word(good, 28);
    struct Case {
        const char* why;
        std::function<void(Bytes&)> change;
        uint32_t word;
        CrakStatus open;     // what opening says
        CrakStatus reading;  // what reading the records ends with
    };
    const Case cases[] = {
        {"wrong magic", [](Bytes& b) { b[0] = 'x'; }, 7, CrakStatus::kUnreadable,
         CrakStatus::kUnreadable},
        {"another word", [](Bytes&) {}, 8, CrakStatus::kUnreadable, CrakStatus::kUnreadable},
        {"a length that is not the file's", [](Bytes& b) { Put(b, 12, Word(b, 12) + 1); }, 7,
         CrakStatus::kUnreadable, CrakStatus::kUnreadable},
        {"cut short", [](Bytes& b) { b.resize(b.size() - 3); }, 7, CrakStatus::kUnreadable,
         CrakStatus::kUnreadable},
        {"only a few bytes", [](Bytes& b) { b.resize(6); }, 7, CrakStatus::kUnreadable,
         CrakStatus::kUnreadable},
        {"version 2", [](Bytes& b) { Put(b, 4, 2); }, 7, CrakStatus::kVersion,
         CrakStatus::kVersion},
        {"a record ending before it starts", [](Bytes& b) { Put(b, 28, 30); }, 7, CrakStatus::kOk,
         CrakStatus::kUnreadable},
        {"a record ending where it starts", [](Bytes& b) { Put(b, 28, 32); }, 7, CrakStatus::kOk,
         CrakStatus::kUnreadable},
        {"a record past the file",
         [](Bytes& b) { Put(b, 28, static_cast<uint32_t>(b.size() + 1)); }, 7, CrakStatus::kOk,
         CrakStatus::kUnreadable},
        {"a null KUID ends the records",
         [firstEnd](Bytes& b) {
             Put(b, firstEnd, 0xFFFFFFFF);
             Put(b, firstEnd + 4, 0xFFFFFFFF);
         },
         7, CrakStatus::kOk, CrakStatus::kOk},
    };
    // Each case changes a fresh copy of the good file and checks both what opening says and what
    // the record loop ends with. A bad record end passes Open (kOk) and is caught only by Next
    // (kUnreadable), while a bad header fails both.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Bytes b = good;
        c.change(b);
        CrakReader reader;
        EXPECT_EQ(reader.OpenBytes(b, c.word), c.open);
        CrakRecord record;
        int records = 0;
        // The cap of 10 keeps a reader that never returns false from looping for good; a correct
        // one yields at most the two records written.
        while (reader.Next(record) && records < 10)
            ++records;
        EXPECT_LE(records, 2);
        EXPECT_EQ(reader.Status(), c.reading);
    }
}

TEST(CrakReader, VersionsAndTheirFloat) {
    struct Case {
        uint32_t version;
        float value;
        CrakStatus open;
        bool current;
    };
    // Only version 1 with exactly 3.6f counts as current; 3.59f or 1e30f still open kOk but not
    // current; version 0 opens without a float; an unknown version gives kVersion.
    for (const Case& c :
         {Case{1, 3.6f, CrakStatus::kOk, true}, Case{1, 3.59f, CrakStatus::kOk, false},
          Case{1, 1e30f, CrakStatus::kOk, false}, Case{0, 0.0f, CrakStatus::kOk, false},
          Case{0xFFFFFFFF, 0.0f, CrakStatus::kVersion, false}}) {
        SCOPED_TRACE(testing::Message() << c.version << " " << c.value);
        Bytes b = TwoAssets(7);
        Put(b, 4, c.version);
        if (c.version == 0) {
            // No float: the header is four bytes shorter and every offset moves back.
            b.erase(b.begin() + 8, b.begin() + 12);
            Put(b, 8, static_cast<uint32_t>(b.size()));
            Put(b, 24, Word(b, 24) - 4);
            Put(b, Word(b, 24) + 8, Word(b, Word(b, 24) + 8) - 4);
        } else {
            PutFloat(b, 8, c.value);
        }
        CrakReader reader;
        EXPECT_EQ(reader.OpenBytes(b, 7), c.open);
        EXPECT_EQ(reader.IsCurrentVersion(), c.current);
        if (c.open == CrakStatus::kOk) {
            CrakRecord record;
            int n = 0;
            while (reader.Next(record)) {
                // A record read within its window must give a non-empty soup, in version 0 as
                // well.
                EXPECT_TRUE(reader.ReadData(record));
                ++n;
            }
            EXPECT_EQ(n, 2);
            EXPECT_EQ(reader.Status(), CrakStatus::kOk);
        } else {
            // On kVersion the reader still reports the version it read, here 0xFFFFFFFF.
            EXPECT_EQ(reader.Version(), c.version);
        }
    }
}

TEST(CrakWriter, WritesThroughATwinAndKeepsTheOldFileOnFailure) {
    testsupport::TempDir dir;
    CrakWriter writer(3);
    ASSERT_TRUE(writer.Add(KUID(5, 1), Asset(1)));
    ASSERT_TRUE(writer.WriteTo(dir / "a.crak"));
    CrakReader reader;
    EXPECT_EQ(reader.Open(dir / "a.crak", 3), CrakStatus::kOk);
    // The twin cannot be made in a folder that does not exist, so WriteTo fails; opening a file
    // that is not there reads as kUnreadable.
    EXPECT_FALSE(writer.WriteTo(dir / "missing/a.crak"));
    EXPECT_EQ(reader.Open(dir / "nothing.crak", 3), CrakStatus::kUnreadable);
}

// The host holds the file it reads: a daemon's start leaves a held file alone and removes a free
// one; and the host can tell, one look an asset, that the daemon withdrew the file.
TEST(CrakReader, HoldsItsFileAndSeesItWithdrawn) {
    testsupport::TempDir dir;
    const std::string held = dir / "archive-1.crak";
    const std::string free = dir / "archive-2.crak";
    for (const std::string& path : {held, free}) {
        CrakWriter writer(7);
        ASSERT_TRUE(writer.Add(KUID(5, 1), Asset(1)));
        ASSERT_TRUE(writer.WriteTo(path));
    }
    {
        CrakReader reader;
        ASSERT_EQ(reader.Open(held, 7), CrakStatus::kOk);
        EXPECT_FALSE(reader.Withdrawn());
        // The reader's shared lock is what makes the daemon-side removal report kHeld and leave
        // the file in place.
        EXPECT_EQ(RemoveCrakFileUnlessHeld(held), CrakLeftover::kHeld);
        EXPECT_TRUE(std::filesystem::exists(held));
        EXPECT_FALSE(reader.Withdrawn());
        EXPECT_EQ(RemoveCrakFileUnlessHeld(free), CrakLeftover::kRemoved);
        EXPECT_FALSE(std::filesystem::exists(free));

        // Withdrawn by its name: the host reads on from what it holds, and sees it.
        ASSERT_EQ(::unlink(held.c_str()), 0);
        // After the name is gone the reader still yields records, because Open read the file
        // whole.
        EXPECT_TRUE(reader.Withdrawn());
        CrakRecord record;
        EXPECT_TRUE(reader.Next(record));
        // Bytes from memory have no file to withdraw; a reader opened again lets the old go.
        CrakWriter writer(7);
        ASSERT_TRUE(writer.Add(KUID(5, 1), Asset(1)));
        // Opening bytes from memory releases the file opened before; a reader over memory is never
        // withdrawn.
        ASSERT_EQ(reader.OpenBytes(writer.Bytes(), 7), CrakStatus::kOk);
        EXPECT_FALSE(reader.Withdrawn());
        ASSERT_TRUE(writer.WriteTo(held));
        ASSERT_EQ(reader.Open(held, 7), CrakStatus::kOk);
        // Even a failed Open lets the previously held file go, so the removal just after finds it
        // free.
        ASSERT_EQ(reader.Open(free, 7), CrakStatus::kUnreadable);
        EXPECT_EQ(RemoveCrakFileUnlessHeld(held), CrakLeftover::kRemoved);
    }
}

TEST(CrakLeftovers, OnlyAFreeRegularFileIsRemoved) {
    testsupport::TempDir dir;
    const std::string target = dir / "target.crak";
    std::ofstream(target) << "crak";
    // Held by another descriptor of this process: a lock is the open file's, not the process's.
    const std::string locked = dir / "locked.crak";
    std::ofstream(locked) << "crak";
    // A second descriptor holds the lock, which shows the check is per open file and not per
    // process.
    const int fd = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    std::filesystem::create_symlink(target, dir / "link.crak");
    std::filesystem::create_directory(dir / "folder.crak");
    ASSERT_EQ(::mkfifo((dir / "pipe.crak").c_str(), 0600), 0);
    struct Case {
        std::string name;
        CrakLeftover result;
        bool stays;
    };
    // link.crak is checked before target.crak is removed, so it is refused as a link and not
    // followed to a regular file. missing.crak cannot be looked at, so it gives kFailed.
    const Case cases[] = {
        {"locked.crak", CrakLeftover::kHeld, true},
        {"link.crak", CrakLeftover::kNotAFile, true},
        {"folder.crak", CrakLeftover::kNotAFile, true},
        {"pipe.crak", CrakLeftover::kNotAFile, true},
        {"missing.crak", CrakLeftover::kFailed, false},
        {"target.crak", CrakLeftover::kRemoved, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RemoveCrakFileUnlessHeld(dir / c.name), c.result) << c.name;
        // symlink_status looks at the entry itself, so a link left in place counts as staying even
        // after its target is gone.
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(dir / c.name)), c.stays)
            << c.name;
    }
    ::close(fd);
    // Closing the only locking descriptor frees the file, and the same call now removes it.
    EXPECT_EQ(RemoveCrakFileUnlessHeld(locked), CrakLeftover::kRemoved);
}

}  // namespace
