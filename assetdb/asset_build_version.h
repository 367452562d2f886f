// The build an asset's configuration was made for. Configurations name it in "halvex-build";
// older ones that do not are placed by what they hold: scripts or a mesh table mean build 2.0,
// anything else 1.3.
#pragma once

#include "configdata/tdb_tag_ref.h"

// The value a build of 100 or more is kept at, at most: far newer than any build there is, and
// finite, so that every record of the asset index holds it.
inline constexpr float kNewestBuildVersion = 1.0e30f;

// "halvex-build" plus 0.005 (so that comparisons in whole hundredths come out right) when it
// lies in [1.0, 100.0); the build itself, up to kNewestBuildVersion, when it is 100 or more
// (infinity included): newer than any build this program knows, never taken for an old one.
// Otherwise (below 1.0, NaN, absent) 2.0 for a configuration with a "mesh-table", "class" or
// "scriptclass" child, else 1.3.
float GetAssetBuildVersion(const TDBTagRef& config);
