// Giving free memory back: what a large piece of work freed goes back to the system, though a
// block still in use lies above it (the heap could not shrink past that block by itself).
#include "platform/kiv/base/free_memory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kiv/base/pstring.h"
#include "tests/support/resident_memory.h"

namespace {

constexpr long kWorkKiB = 192 * 1024;
constexpr long kCeilingKiB = 64 * 1024;
constexpr size_t kBlock = 1024;

TEST(FreeMemory, WhatAPieceOfWorkFreedGoesBackToTheSystem) {
    const long before = testsupport::ResidentKiB();
    ASSERT_GT(before, 0);
    std::vector<char*> blocks(kWorkKiB * 1024 / kBlock);
    for (char*& block : blocks) {
        block = static_cast<char*>(std::malloc(kBlock));
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, kBlock);
    }
    char* kept = static_cast<char*>(std::malloc(kBlock));
    ASSERT_NE(kept, nullptr);
    // Every block is read back, so that none is left out as unused.
    long sum = 0;
    for (char* block : blocks) {
        sum += block[kBlock - 1];
        std::free(block);
    }
    EXPECT_EQ(sum, static_cast<long>(blocks.size()));
    std::vector<char*>().swap(blocks);
    const long freed = testsupport::ResidentKiB();

    Kiv::GiveBackFreeMemory();
    const long after = testsupport::ResidentKiB();
    std::free(kept);
    ASSERT_GT(freed, before + kWorkKiB / 2) << "the freed memory went back by itself";
    EXPECT_LE(after, before + kCeilingKiB)
        << "before the work: " << before / 1024 << " MiB; freed: " << freed / 1024
        << " MiB; given back: " << after / 1024 << " MiB";
}

// A process that waits between pieces of work: the names a piece interned go at the first pass
// idle a while after it, not before; a pass that worked puts the give-back off again, and a
// process idle since gives back nothing more.
TEST(IdleGiveBack, SweepsTheNamesOfWorkOnceIdleAfterIt) {
    using namespace std::chrono_literals;
    constexpr size_t kNames = 1000;
    auto work = [](const char* piece) {
        for (size_t i = 0; i < kNames; ++i)
            Kiv::PString(std::string("idle-give-back-") + piece + "-" + std::to_string(i));
    };
    Kiv::PStringCache::CollectGarbage();
    const size_t baseline = Kiv::PStringCache::Size();
    const Kiv::IdleGiveBack::Clock::time_point t0{};
    Kiv::IdleGiveBack giveBack(1s);

    EXPECT_EQ(giveBack.Pass(false, t0), std::nullopt) << "nothing was done";
    work("first");
    EXPECT_EQ(giveBack.Pass(true, t0), std::nullopt);
    EXPECT_EQ(giveBack.Due(), t0 + 1s);
    EXPECT_EQ(giveBack.Pass(false, t0 + 999ms), std::nullopt) << "not idle long enough";
    EXPECT_EQ(Kiv::PStringCache::Size(), baseline + kNames);
    work("second");
    EXPECT_EQ(giveBack.Pass(true, t0 + 999ms), std::nullopt);
    EXPECT_EQ(giveBack.Pass(false, t0 + 1500ms), std::nullopt) << "the second piece put it off";
    EXPECT_EQ(giveBack.Pass(false, t0 + 1999ms), 2 * kNames);
    EXPECT_EQ(Kiv::PStringCache::Size(), baseline);
    EXPECT_EQ(giveBack.Due(), std::nullopt);
    work("third");
    EXPECT_EQ(giveBack.Pass(false, t0 + 10s), std::nullopt) << "no work since the give-back";
    Kiv::PStringCache::CollectGarbage();
}

// A process that is never idle long enough gives back while it works, each time the names have
// grown by as many as it says since the last give-back, and once idle again as well.
TEST(IdleGiveBack, ABusyProcessSweepsOnceTheNamesHaveGrownThatMuch) {
    using namespace std::chrono_literals;
    constexpr size_t kGrowth = 100;
    int next = 0;
    auto work = [&next](size_t names) {
        for (size_t i = 0; i < names; ++i)
            Kiv::PString("busy-give-back-" + std::to_string(next++));
    };
    Kiv::PStringCache::CollectGarbage();
    const size_t baseline = Kiv::PStringCache::Size();
    const Kiv::IdleGiveBack::Clock::time_point t0{};
    Kiv::IdleGiveBack giveBack(1s, kGrowth);

    work(kGrowth - 1);
    EXPECT_EQ(giveBack.Pass(true, t0), std::nullopt) << "one name short of the growth";
    work(1);
    EXPECT_EQ(giveBack.Pass(true, t0 + 10ms), kGrowth);
    EXPECT_EQ(Kiv::PStringCache::Size(), baseline);
    work(kGrowth / 2);
    EXPECT_EQ(giveBack.Pass(true, t0 + 20ms), std::nullopt) << "counted from the last give-back";
    EXPECT_EQ(giveBack.Pass(false, t0 + 1020ms), kGrowth / 2) << "idle after the work";
    EXPECT_EQ(Kiv::PStringCache::Size(), baseline);
}

}  // namespace
