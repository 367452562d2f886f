#include "script/vm/gs_priority_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace {

struct Message {
    uint32_t delay;
    int id;
    uint32_t DelayWord() const { return delay; }
};

TEST(PriorityQueue, PopsByTheLow30BitsOfTheDelayWord) {
    Utils::PriorityQueue<Message> q;
    std::vector<Message> m = {{0x80000000u | 50, 1}, {30, 2}, {0xC0000000u | 10, 3}, {40, 4}};
    for (auto& e : m)
        q.Push(&e);
    std::vector<int> order;
    while (Message* e = q.Pop())
        order.push_back(e->id);
    EXPECT_EQ(order, (std::vector<int>{3, 2, 4, 1}));
    EXPECT_EQ(q.Pop(), nullptr);
}

// Messages due at the same time: a later one never moves above an earlier one on its way up,
// so each stays where it was queued and the first queued leaves first.
TEST(PriorityQueue, EqualDueTimesNeverPassEachOtherOnTheWayUp) {
    Utils::PriorityQueue<Message> q;
    std::vector<Message> m;
    for (int i = 0; i < 8; ++i)
        m.push_back({7, i});
    for (auto& e : m)
        q.Push(&e);
    for (uint32_t i = 1; i <= q.Count(); ++i)
        EXPECT_EQ(q.At(i)->id, static_cast<int>(i - 1));
    Message early{3, 100};
    q.Push(&early);
    EXPECT_EQ(q.Pop()->id, 100);
    EXPECT_EQ(q.Pop()->id, 0);
}

// A heap keeps no order among equal keys of its own: every case runs pushes, pops and removals
// against a model that pops by due time, then push order, and checks each pop and removal.
TEST(PriorityQueue, PopsByDueTimeThenPushOrderThroughPushesPopsRemovalsAndRenumbering) {
    const struct {
        const char* name;
        int pushes;
        uint32_t dueTimes;   // due times 1..dueTimes, scattered
        int popEvery;        // a pop after every this many pushes (0: none until the end)
        int removeEvery;     // RemoveAt of a middle slot after every this many pushes (0: none)
        uint32_t firstPush;  // the push number of the first push
    } cases[] = {
        {"few due times", 2000, 3, 0, 0, 0},
        {"many due times", 2000, 1000, 0, 0, 0},
        {"pops between pushes", 3000, 5, 3, 0, 0},
        {"removals between pushes", 3000, 4, 0, 5, 0},
        {"pops and removals", 3000, 6, 4, 7, 0},
        {"push numbers run out with messages queued", 600, 3, 5, 9, UINT32_MAX - 300},
        {"push numbers run out at the first push", 50, 2, 0, 0, UINT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Message> m(c.pushes);
        Utils::PriorityQueue<Message> q;
        q.SetNextPushNumberForTesting(c.firstPush);
        std::set<std::pair<uint32_t, int>> model;  // (due, push index)
        uint32_t seed = 12345;
        auto popOne = [&] {
            ASSERT_FALSE(model.empty());
            Message* e = q.Pop();
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(std::make_pair(e->delay, e->id), *model.begin());
            model.erase(model.begin());
        };
        for (int i = 0; i < c.pushes; ++i) {
            seed = seed * 1103515245u + 12345u;
            m[i] = {1 + (seed >> 16) % c.dueTimes, i};
            q.Push(&m[i]);
            model.emplace(m[i].delay, i);
            if (c.popEvery != 0 && i % c.popEvery == c.popEvery - 1) popOne();
            if (c.removeEvery != 0 && i % c.removeEvery == c.removeEvery - 1) {
                Message* e = q.RemoveAt(q.Count() / 2 + 1);
                EXPECT_EQ(model.erase({e->delay, e->id}), 1u);
            }
            ASSERT_EQ(q.Count(), model.size());
        }
        while (!model.empty())
            popOne();
        EXPECT_EQ(q.Pop(), nullptr);
    }
}

}  // namespace
