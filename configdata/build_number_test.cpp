/*
 * Checks TruncateBuildNumber over each kind of double. Ordinary values truncate toward zero;
 * values past either end of the int range, infinities included, clamp to INT_MAX or INT_MIN; and
 * NaN counts as INT_MIN.
 */
#include "configdata/build_number.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>

namespace {

TEST(BuildNumber, EveryDoubleTruncatesToAnIntInsideTheRange) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double timesHundred;
        int expected;
    };
    // 2147483647.9 and -2147483648.9 lie inside the bounds the function tests, so they reach the
    // cast, whose truncation still lands on INT_MAX and INT_MIN.
    const Case cases[] = {
        {"a build", 290.1, 290},
        {"truncated, not rounded", 289.99, 289},
        {"toward zero when negative", -2.5, -2},
        {"zero", 0.0, 0},
        {"the largest int", 2147483647.0, INT_MAX},
        {"just below the first double past it", 2147483647.9, INT_MAX},
        {"the first double past it", 2147483648.0, INT_MAX},
        {"a build of 99999999", 99999999.0 * 100.0, INT_MAX},
        {"a build of 1e30", 1e30 * 100.0, INT_MAX},
        {"the largest double", std::numeric_limits<double>::max(), INT_MAX},
        {"+infinity", kInf, INT_MAX},
        {"the smallest int", -2147483648.0, INT_MIN},
        {"just above the first double below it", -2147483648.9, INT_MIN},
        {"the first double below it", -2147483649.0, INT_MIN},
        {"a build of -1e30", -1e32, INT_MIN},
        {"-infinity", -kInf, INT_MIN},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), INT_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TruncateBuildNumber(c.timesHundred), c.expected) << c.what;
}

}  // namespace
