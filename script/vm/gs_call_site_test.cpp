// The call sites of verified code: once a site has resolved its callee, the next calls through
// it lay out the callee's frame themselves, and must hold it to the stack's fit rule as the
// general push does.
#include <gtest/gtest.h>

#include <algorithm>

#include "script/vm/gs_context.h"
#include "script/vm/gs_stack.h"
#include "script/vm/gs_thread.h"
#include "script/vm/testing/script_runner.h"

namespace GSRuntime {
namespace {

using testing::RunOnNewInstance;
using testing::ScriptRun;
using testing::ScriptRunner;

// F(2) calls F(1) through the site (its first call resolves the callee), and F(1) calls F(0)
// through the kept callee. Words pushed below the run put the top of that last call where F's
// words fit the stack exactly (the top word counted), or where they miss it by one word. F(0)
// works with several words on the stack, so a frame that missed by one and were let through
// would put its last word on the stack's guard words, inside the stack's own block: the run
// would end normally, with that word changed, rather than fail.
TEST(CallSites, AKeptCalleeFitsTheStackByTheRuleOfEveryCall) {
    ScriptRunner r;
    ASSERT_TRUE(r.Load(
        "class T { int F(int n) { if (n > 0) return F(n - 1); return n + (n + (n + 7)); } };"))
        << r.messages;
    GSClass* cls = r.library->FindClass("T");
    ASSERT_NE(cls, nullptr);
    GSFunction* f = cls->FindFunction(Kiv::PString("$int@T::F(int)"));
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->params, 2u);

    struct Case {
        const char* what;
        int64_t missing;  // words F's frame lacks at the last call
        int32_t result;
    };
    const Case cases[] = {
        {"fits exactly", 0, ER_Done},
        {"one word short", 1, ER_StackOverflow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GSContext context;
        GSStack& stack = context.StaticThread().stack;
        // The run's first words: the result word, `this` and n. Each level of F then takes
        // its frame's words and pushes `this` and n - 1 for its call, so F(1) calls with the
        // top two levels above the entry's.
        const int64_t level = int64_t{f->topAdvance} + 2;
        const int64_t lastCallTop = 2 + 2 * level;  // above the words pushed below
        const int64_t below =
            int64_t{stack.capacity} - int64_t{f->needed} - lastCallTop + c.missing;
        ASSERT_GE(below, 0);
        for (int64_t i = 0; i < below; ++i)
            stack.Push(0);
        const uint32_t guard = 0xA5A5A5A5u;
        uint32_t* const past = stack.buffer + stack.capacity;
        std::fill(past, past + GSStack::kGuardWords, guard);

        ScriptRun run = RunOnNewInstance(&context, cls, f, {2});
        EXPECT_EQ(run.result, c.result) << ::testing::PrintToString(run.log);
        if (c.result == ER_Done) {
            EXPECT_EQ(run.word, 7u);
        } else {
            for (uint32_t k = 0; k < GSStack::kGuardWords; ++k)
                EXPECT_EQ(past[k], guard) << "word " << k << " past the capacity";
            EXPECT_EQ(run.log.empty() ? "" : run.log[0], "GSStack overflow...");
        }
        stack.Reset();
    }
}

}  // namespace
}  // namespace GSRuntime
