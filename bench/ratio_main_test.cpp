// The ratio report of a whole benchmark program: a pair that names a benchmark no run had fails
// the program when every benchmark was asked for, and is only "not measured" when a filter
// chose which ran; a pair above its limit fails it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/staged_tree.h"
#include "tests/support/temp_dir.h"

namespace {

struct Ran {
    int exitCode = -1;
    std::string out;
    std::string err;
};

Ran RunSelfTest(const std::vector<std::string>& args) {
    testsupport::TempDir dir;
    Ran ran;
    ran.exitCode = bench::RunWithOutput(HALVEX_RATIO_SELFTEST, args, {}, dir / "out", dir / "err");
    ran.out = dir.Read("out");
    ran.err = dir.Read("err");
    return ran;
}

TEST(RatioReport, APairNamingNoBenchmarkFailsARunOfEveryBenchmark) {
    Ran ran = RunSelfTest({});
    EXPECT_EQ(ran.exitCode, 1) << ran.out << ran.err;
    EXPECT_NE(ran.err.find("BM_Absent/iterations:10 is compared but no benchmark of that name ran"),
              std::string::npos)
        << ran.err;
    EXPECT_EQ(ran.err.find("BM_Present"), std::string::npos) << ran.err;
    // The pair that ran has its ratio.
    EXPECT_NE(ran.out.find("(1 and 1 repetitions)"), std::string::npos) << ran.out;
}

TEST(RatioReport, APairAboveItsLimitFailsTheProgram) {
    Ran ran = RunSelfTest({"--benchmark_filter=BM_Busy|BM_AlsoPresent"});
    EXPECT_EQ(ran.exitCode, 1) << ran.out << ran.err;
    EXPECT_NE(ran.err.find("error: BM_Busy/iterations:3 took "), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find(" times BM_AlsoPresent/iterations:10, more than the 2.00 it may"),
              std::string::npos)
        << ran.err;
    // The pair below its limit says nothing.
    EXPECT_EQ(ran.err.find("error: BM_AlsoPresent"), std::string::npos) << ran.err;
}

TEST(RatioReport, APairAFilterLeftOutIsOnlyNotMeasured) {
    Ran ran = RunSelfTest({"--benchmark_filter=BM_Present"});
    EXPECT_EQ(ran.exitCode, 0) << ran.out << ran.err;
    EXPECT_NE(ran.out.find("not measured"), std::string::npos) << ran.out;
}

}  // namespace
