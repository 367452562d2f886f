// Shared by the fuzz targets whose readers intern names: a reader interns every name it reads
// (tags, files, materials, symbols), and a name that no handle holds any more stays interned
// until a sweep. A fuzzing process that never swept would keep a few names of every run, and
// run out of memory after some millions of runs.
#pragma once

#include "platform/kiv/base/pstring.h"

namespace fuzzsupport {

// Sweeps the interned names as a run ends: declared first in the run, it goes last, once every
// handle the run's own objects held is gone.
class SweepInternedNames {
public:
    SweepInternedNames() = default;
    SweepInternedNames(const SweepInternedNames&) = delete;
    SweepInternedNames& operator=(const SweepInternedNames&) = delete;
    ~SweepInternedNames() { Kiv::PStringCache::CollectGarbage(); }
};

}  // namespace fuzzsupport
