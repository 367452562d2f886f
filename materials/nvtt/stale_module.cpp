// A compressor module as an older build made it: its version is not the program's. The tests
// of the module's loader load it to see it refused; it is never staged.
#include "materials/nvtt/nvtt_module.h"

extern "C" __attribute__((visibility("default"))) int HalvexNvttModuleVersion(void) {
    return HALVEX_NVTT_MODULE_VERSION - 1;
}

extern "C" __attribute__((visibility("default"))) int HalvexNvttCompress(const HalvexNvttJob*,
                                                                         const HalvexNvttSink*,
                                                                         char*, unsigned long) {
    return 1;
}
