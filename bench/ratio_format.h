// How a time ratio (ours / beside) is written after a benchmark's table: with at least three
// significant digits however small it is, so that a pair where ours is hundreds of times faster
// does not read as 0.00, and below 1 with its inverse beside it ("0.00184 = 1/542"), which is
// how such a figure is spoken of.
#pragma once

#include <string>

namespace bench {

// "not measurable" for a ratio that is not a positive finite number (ours took no measurable
// time, or a median was lost): never a figure that could be read as one.
std::string FormatRatio(double ratio);

}  // namespace bench
