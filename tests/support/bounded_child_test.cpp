// The bounded child ends each kind of runaway case quickly, says which bound it met, and lets a
// well-behaved case and its assertions through.
#include "tests/support/bounded_child.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::ChildBounds;
using testsupport::RunBounded;

uint8_t* volatile gEscaped = nullptr;

// Small bounds, so that each runaway case costs little before it is stopped.
constexpr ChildBounds kSmall{32ull << 20, 0.5, 3};
// Each runaway case is held to the small bound it runs into and to time bounds it never comes
// near, however slow a loaded machine is to run it: the bound that stops it is its own.
constexpr ChildBounds kMemoryOnly{kSmall.moreBytes, 60, 60};
constexpr ChildBounds kProcessorOnly{kSmall.moreBytes, kSmall.cpuSeconds, 60};

TEST(BoundedChild, APassingCaseSucceeds) {
    int seen = 0;
    EXPECT_TRUE(RunBounded(
        [&] {
            std::vector<uint8_t> modest(4u << 20, 1);  // well inside the bound
            seen = modest[0];
            EXPECT_EQ(seen, 1);
        },
        kSmall));
    EXPECT_EQ(seen, 0) << "the case ran in a child: nothing it did reaches the test process";
}

// Each runaway stops by itself at some multiple of its bound, so that a bound that broke lets
// the case end normally and the test fail at once, never take the machine down.
TEST(BoundedChild, EachRunawayIsStoppedAndNamed) {
    struct Case {
        const char* what;
        std::function<void()> body;
        std::vector<std::string> named;  // one of them in the failure's text
        ChildBounds bounds = kMemoryOnly;
    };
    const Case cases[] = {
        {"an assertion that fails",
         [] { EXPECT_EQ(1, 2) << "planted"; },
         {"failed its assertions"}},
        // One allocation far past the bound: refused whole, before any of it is touched.
        {"one huge allocation",
         [] {
             auto huge = std::make_unique<uint8_t[]>(32 * kSmall.moreBytes);
             gEscaped = huge.get();  // else an optimiser may leave the allocation out
         },
         // A plain build's allocator throws; the address sanitizer's reports and ends.
         {"past the address-space bound", "out of memory"}},
        // Small blocks, each written and kept: the resident size is watched.
        {"growth block by block",
         [] {
             std::vector<std::unique_ptr<uint8_t[]>> kept;
             for (uint64_t held = 0; held < 8 * kSmall.moreBytes; held += 4096) {
                 kept.push_back(std::make_unique<uint8_t[]>(4096));
                 std::memset(kept.back().get(), 1, 4096);
             }
         },
         // Whichever bound comes first: a plain build's blocks take address space too.
         {"outgrew 32 MiB", "past the address-space bound", "out of memory"}},
        {"a loop that does not end in time",
         [] {
             const double until = testsupport::detail::ProcessCpuSeconds() + 8 * kSmall.cpuSeconds;
             while (testsupport::detail::ProcessCpuSeconds() < until) {
             }
         },
         {"ran past 0.5 s"},
         kProcessorOnly},
        // Waiting uses no processor time: only the elapsed bound stops it.
        {"a wait that does not end in time",
         [] {
             const timespec wait{static_cast<time_t>(8 * kSmall.elapsedSeconds), 0};
             ::nanosleep(&wait, nullptr);
         },
         {"still running after 3 s"},
         kSmall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::testing::AssertionResult result = RunBounded(c.body, c.bounds);
        ASSERT_FALSE(result);
        const std::string message = result.message();
        EXPECT_TRUE(std::any_of(c.named.begin(), c.named.end(), [&](const std::string& n) {
            return message.find(n) != message.npos;
        })) << message;
    }
}

}  // namespace
