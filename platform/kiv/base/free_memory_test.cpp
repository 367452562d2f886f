// Giving free memory back: what a large piece of work freed goes back to the system, though a
// block still in use lies above it (the heap could not shrink past that block by itself).
#include "platform/kiv/base/free_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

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

}  // namespace
