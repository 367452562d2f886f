// Test support: runs a case in a forked child held to a little more memory and a few seconds of
// processor time than the test process had, for cases that feed a reader counts and lengths far
// beyond the bytes behind them. A reader that lost its bound then fails the test at once, with
// the reason, instead of filling the machine's memory or spinning for minutes.
//
// Two memory bounds, because the address sanitizer's allocator takes small blocks from space it
// reserved at start-up: an address-space limit refuses any single large allocation (in every
// build), and a watch on the resident size ends a child that grows block by block. A case that
// waits without spinning (a read that never returns, a lock never given back) uses no processor
// time, so the watch also ends a child that runs past a bound of elapsed time.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <thread>

#include "tests/support/child_process.h"

namespace testsupport {

struct ChildBounds {
    uint64_t moreBytes = 64ull << 20;  // beyond what the test process held when it forked
    double cpuSeconds = 2;
    double elapsedSeconds = 60;  // well past the processor bound: a loaded machine is slow
};

namespace detail {

// Exit codes of a bounded child; any other code or a signal came from elsewhere (the address
// sanitizer's report ends the process with 1).
enum BoundedExit : int {
    kBoundedPassed = 0,
    kBoundedFailed = 70,    // a test assertion failed in the child
    kBoundedThrew = 71,     // an exception left the case
    kBoundedOutgrew = 72,   // the resident size passed its bound
    kBoundedOvertime = 73,  // the processor time passed its bound
    kBoundedStalled = 74,   // the elapsed time passed its bound
};

// Pages of the process's address space and resident set, read without allocating.
inline bool ReadStatm(uint64_t& sizeBytes, uint64_t& residentBytes) {
    int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[128];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    unsigned long long pages = 0, resident = 0;
    if (std::sscanf(text, "%llu %llu", &pages, &resident) != 2) return false;
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    sizeBytes = pages * page;
    residentBytes = resident * page;
    return true;
}

inline double ClockSeconds(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

inline double ProcessCpuSeconds() {
    return ClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

inline double ElapsedSeconds() {
    return ClockSeconds(CLOCK_MONOTONIC);
}

inline int FailedParts() {
    const ::testing::TestResult* result =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i)
        failed += result->GetTestPartResult(i).failed() ? 1 : 0;
    return failed;
}

[[noreturn]] inline void EndChild(int code, const char* why) {
    if (why != nullptr) std::fprintf(stderr, "%s\n", why);
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

// From the watch: the case's thread may hold the stdio locks, so the reason goes out unbuffered
// and what the case printed so far may be lost.
[[noreturn]] inline void EndChildNow(int code, const char* why) {
    const size_t length = std::char_traits<char>::length(why);
    [[maybe_unused]] ssize_t written = ::write(2, why, length);
    ::_exit(code);
}

// In the child: the bounds, from what the process holds now.
inline void HoldChildTo(const ChildBounds& bounds) {
    uint64_t size = 0, resident = 0;
    if (!ReadStatm(size, resident)) EndChild(kBoundedFailed, "cannot read /proc/self/statm");
    const rlimit space{size + bounds.moreBytes, size + bounds.moreBytes};
    if (::setrlimit(RLIMIT_AS, &space) != 0) EndChild(kBoundedFailed, "setrlimit failed");
    const uint64_t mostResident = resident + bounds.moreBytes;
    const double lastSecond = ProcessCpuSeconds() + bounds.cpuSeconds;
    const double lastElapsed = ElapsedSeconds() + bounds.elapsedSeconds;
    std::thread([mostResident, lastSecond, lastElapsed] {
        for (;;) {
            const timespec pause{0, 2'000'000};
            ::nanosleep(&pause, nullptr);
            uint64_t s = 0, r = 0;
            if (ReadStatm(s, r) && r > mostResident)
                EndChildNow(kBoundedOutgrew, "the case outgrew its memory bound\n");
            if (ProcessCpuSeconds() > lastSecond)
                EndChildNow(kBoundedOvertime, "the case ran past its processor time bound\n");
            if (ElapsedSeconds() > lastElapsed)
                EndChildNow(kBoundedStalled, "the case ran past its elapsed time bound\n");
        }
    }).detach();
}

inline std::string LastPart(const std::string& text) {
    constexpr size_t kShown = 6000;
    return text.size() <= kShown ? text : "..." + text.substr(text.size() - kShown);
}

}  // namespace detail

// Runs `body` in a bounded child; its test assertions count as the test's. Succeeds when the
// child ran `body` to its end with no assertion failed; otherwise says how the child ended. The
// child's failures reach the test only through the result, so a call that drops it does not
// compile.
[[nodiscard]] inline ::testing::AssertionResult RunBounded(const std::function<void()>& body,
                                                           const ChildBounds& bounds = {}) {
    using namespace detail;
    const int failedBefore = FailedParts();
    ChildResult child = RunInChild([&] {
        HoldChildTo(bounds);
        try {
            body();
        } catch (const std::bad_alloc&) {
            EndChild(kBoundedThrew, "an allocation was refused: past the address-space bound");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            EndChild(kBoundedThrew, "an exception left the case");
        }
        EndChild(FailedParts() > failedBefore ? kBoundedFailed : kBoundedPassed, nullptr);
    });
    if (child.Exited() && child.ExitCode() == kBoundedPassed) return ::testing::AssertionSuccess();
    std::string how;
    if (!child.Exited())
        how = "was killed by signal " + std::to_string(WTERMSIG(child.status));
    else if (child.ExitCode() == kBoundedFailed)
        how = "failed its assertions";
    else if (child.ExitCode() == kBoundedThrew)
        how = "ended by an exception";
    else if (child.ExitCode() == kBoundedOutgrew)
        how = "outgrew " + std::to_string(bounds.moreBytes >> 20) + " MiB more than the test held";
    else if (child.ExitCode() == kBoundedOvertime) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", bounds.cpuSeconds);
        how = std::string("ran past ") + seconds + " s of processor time";
    } else if (child.ExitCode() == kBoundedStalled) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", bounds.elapsedSeconds);
        how = std::string("was still running after ") + seconds + " s";
    } else
        how = "ended with exit code " + std::to_string(child.ExitCode());
    return ::testing::AssertionFailure() << "the bounded case " << how << "\n--- its output:\n"
                                         << LastPart(child.out) << "\n--- its errors:\n"
                                         << LastPart(child.err);
}

}  // namespace testsupport
