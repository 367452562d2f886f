// A folder that fails part-way through its listing (a disk's read error) is not walked as if it
// held only what was read, nor searched for a name as if the name were not there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/kiv/base/file.h"
#include "platform/kiv/base/find.h"
#include "tests/support/failing_readdir.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::FailingListing;
using testsupport::ListingOrder;

TEST(FolderReadFailure, AFindOverAFolderThatFailsPartWayFindsNothingAndSaysSo) {
    testsupport::TempDir dir;
    for (int i = 0; i < 6; ++i)
        dir.Write("f/file" + std::to_string(i) + ".txt");
    Kiv::File::Find find;
    ASSERT_TRUE(find.Open(dir / "f/*.txt"));
    EXPECT_FALSE(find.Failed());

    FailingListing failing(dir / "f", 4);
    ASSERT_TRUE(failing.Armed());
    EXPECT_FALSE(find.Open(dir / "f/*.txt"));
    EXPECT_TRUE(find.Failed());
    EXPECT_FALSE(find.IsValid());
    // A folder that is not there is no failure to read one.
    EXPECT_FALSE(find.Open(dir / "none/*"));
    EXPECT_FALSE(find.Failed());
}

// Each spelling of a name is an entry of its own, and a look-up answers the first in byte
// order. The folder holds several spellings, and its listing fails just after the first one it
// gives, which is not the first in byte order: what was read would answer the wrong one, so a
// look-up that stops part-way answers none (the path stays as written).
TEST(FolderReadFailure, ALookUpInAFolderThatFailsPartWayAnswersNoSpelling) {
    testsupport::TempDir dir;
    const std::string folder = dir / "f";
    std::vector<std::string> spellings = {"Config.txt", "cOnfig.txt", "coNfig.txt",
                                          "conFig.txt", "confIg.txt", "config.Txt"};
    for (const std::string& name : spellings)
        dir.Write("f/" + name);
    // Until a spelling other than the first in byte order is listed first, the first in byte
    // order goes.
    size_t failAfter = 0;
    for (;;) {
        ASSERT_GE(spellings.size(), 2u);
        std::vector<std::string> order = ListingOrder(folder);
        auto first =
            std::find_first_of(order.begin(), order.end(), spellings.begin(), spellings.end());
        ASSERT_NE(first, order.end());
        const std::string least = *std::min_element(spellings.begin(), spellings.end());
        if (*first != least) {
            failAfter = static_cast<size_t>(first - order.begin()) + 1;
            break;
        }
        ASSERT_EQ(::unlink((folder + "/" + least).c_str()), 0);
        spellings.erase(std::find(spellings.begin(), spellings.end(), least));
    }
    const std::string least = *std::min_element(spellings.begin(), spellings.end());
    ASSERT_EQ(Kiv::File::ResolveCase(folder + "/CONFIG.TXT"), folder + "/" + least);

    FailingListing failing(folder, static_cast<int>(failAfter));
    ASSERT_TRUE(failing.Armed());
    EXPECT_EQ(Kiv::File::ResolveCase(folder + "/CONFIG.TXT"), folder + "/CONFIG.TXT");
    {
        // The same through a kept listing.
        Kiv::File::FolderListingScope scope;
        EXPECT_EQ(Kiv::File::ResolveCase(folder + "/CONFIG.TXT"), folder + "/CONFIG.TXT");
    }
}

}  // namespace
