// An asset's build (a float such as 2.9, from "halvex-build") as the whole number of hundredths
// that checks compare with thresholds such as 270 or 360. A build comes from a file or a script
// and may be anything a float holds, so the conversion never overflows: a build too large for
// an int is newer than any build there can be, one too small older than any.
#pragma once

// The build already multiplied by 100 (with whatever the caller's check adds), truncated toward
// zero. Beyond the int range, +infinity included, it is INT_MAX (newer than every build);
// below, -infinity included, INT_MIN. NaN names no build and counts as INT_MIN, older than
// every build, as an absent build counts as old.
int TruncateBuildNumber(double timesHundred);
