#include "configdata/build_number.h"

#include <climits>
#include <cmath>

int TruncateBuildNumber(double timesHundred) {
    if (std::isnan(timesHundred)) return INT_MIN;
    // The bounds are exact doubles: INT_MAX + 1 and INT_MIN - 1. Between them truncation
    // lands inside the int range.
    if (timesHundred >= 2147483648.0) return INT_MAX;
    if (timesHundred <= -2147483649.0) return INT_MIN;
    return static_cast<int>(timesHundred);
}
