// A folder that fails part-way through its listing (a disk's read error) is not copied as if it
// held only what was read.
#include <gtest/gtest.h>

#include <string>

#include "foundation/file_utils.h"
#include "tests/support/failing_readdir.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(FolderReadFailure, ACopyOfAFolderThatFailsPartWayIsNotWhole) {
    testsupport::TempDir dir;
    for (int i = 0; i < 6; ++i)
        dir.Write("from/file" + std::to_string(i), std::to_string(i));
    ASSERT_TRUE(CopyFolderRecursive(dir / "from", dir / "first"));
    testsupport::FailingListing failing(dir / "from", 4);
    ASSERT_TRUE(failing.Armed());
    EXPECT_FALSE(CopyFolderRecursive(dir / "from", dir / "second"));
}

}  // namespace
