// The memory a process holds resident, as the system counts it in /proc/<pid>/smaps, for tests
// that hold a process to a ceiling. In a build with the address sanitizer its shadow is left
// out: the sanitizer keeps an eighth of the largest the heap has been there, for the process's
// life, as its own bookkeeping rather than the program's. Without the sanitizer the figure is
// the process's VmRSS.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kShadowedMemory = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kShadowedMemory = true;
#else
inline constexpr bool kShadowedMemory = false;
#endif
#else
inline constexpr bool kShadowedMemory = false;
#endif

// Where the sanitizer's shadow lies on x86-64, with the gap inside it.
inline constexpr uint64_t kShadowBegin = 0x7fff8000;
inline constexpr uint64_t kShadowEnd = 0x10007fff8000;

// In KiB; pid 0 is this process. -1 when it cannot be read.
inline long ResidentKiB(pid_t pid = 0) {
    std::ifstream smaps("/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) +
                        "/smaps");
    long total = -1;
    bool shadow = false;
    for (std::string line; std::getline(smaps, line);) {
        uint64_t begin = 0;
        uint64_t end = 0;
        char dash = 0;
        // A mapping's line opens with its range; the lines of its figures follow it.
        if (std::istringstream(line) >> std::hex >> begin >> dash >> end && dash == '-') {
            shadow = kShadowedMemory && begin >= kShadowBegin && end <= kShadowEnd;
        } else if (line.starts_with("Rss:") && !shadow) {
            total = std::max(total, 0L) + std::stol(line.substr(4));
        }
    }
    return total;
}

}  // namespace testsupport
