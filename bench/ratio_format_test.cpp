// The ratio after a benchmark's table: three significant digits at any size, the inverse
// beside a ratio below 1, and no figure at all for one that is not a positive number.
#include "bench/ratio_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct Case {
    double ratio;
    const char* text;
};

TEST(FormatRatioTest, WritesThreeSignificantDigitsAndTheInverseBelowOne) {
    const Case cases[] = {
        {1.623, "1.62"},
        {1.0, "1.00"},
        {12.345, "12.3"},
        {283.4, "283"},
        {1234.4, "1234"},
        {9.996, "10.0"},  // rounding carries into a new digit: still three digits
        {0.9996, "1.00 = 1/1.00"},
        {0.5, "0.500 = 1/2.00"},
        {0.72, "0.720 = 1/1.39"},
        {1.0 / 542, "0.00185 = 1/542"},  // two decimals would show 0.00
        {1.0 / 102, "0.00980 = 1/102"},  // two decimals would show 0.01
        {1e-6, "0.00000100 = 1/1000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bench::FormatRatio(c.ratio), c.text) << c.ratio;
}

TEST(FormatRatioTest, GivesNoFigureForWhatIsNotAPositiveNumber) {
    for (double ratio : {0.0, -1.0, std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(bench::FormatRatio(ratio), "not measurable") << ratio;
}

}  // namespace
