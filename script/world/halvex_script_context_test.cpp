// The script context as the manager of staged set-up: what its clients see when the context
// completes them, when one goes while the context walks its list, and when the context goes.
#include "script/world/halvex_script_context.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using HalvexWorld::HalvexScriptContext;

// A client that writes "<name><stage>" for each stage it runs, then does `during` (if set).
class StagedObject : public DelayedInitClient {
public:
    StagedObject(const char* name, std::vector<std::string>& log, uint8_t done = 0)
        : DelayedInitClient(done), name_(name), log_(log) {}

    void InitStage1() override { Stage(1, kStage1Done); }
    void InitStage2() override { Stage(2, kStage2Done); }
    void InitStage3() override { Stage(3, kStage3Done); }

    std::function<void(int stage)> during;

private:
    void Stage(int stage, uint8_t bit) {
        log_.push_back(name_ + std::to_string(stage));
        state_ |= bit;
        if (during) during(stage);
    }
    std::string name_;
    std::vector<std::string>& log_;
};

TEST(ScriptContextStages, TheContextCompletesItsClientsStagesInOrder) {
    struct Case {
        const char* what;
        uint8_t done;  // stages the client had run before it was added
        std::vector<std::string> runs;
    };
    const Case cases[] = {
        {"a new client", 0, {"a1", "a2", "a3"}},
        {"stage 1 done", DelayedInitClient::kStage1Done, {"a2", "a3"}},
        {"stages 1 and 2 done",
         DelayedInitClient::kStage1Done | DelayedInitClient::kStage2Done,
         {"a3"}},
        {"every stage done: never waits", DelayedInitClient::kAllStagesDone, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> log;
        HalvexScriptContext context;
        DelayedInitManager& manager = context;
        StagedObject a("a", log, c.done);
        context.AddClient(&a);
        EXPECT_EQ(manager.GetWaitingCount(), c.runs.empty() ? 0u : 1u);
        EXPECT_TRUE(manager.CompleteAllClients());
        EXPECT_EQ(log, c.runs);
        EXPECT_EQ(a.GetState(), DelayedInitClient::kAllStagesDone);
        EXPECT_FALSE(a.IsWaiting());
        EXPECT_EQ(context.GetWaitingCount(), 0u);
        EXPECT_TRUE(context.CompleteAllClients());  // nothing is run twice
        EXPECT_EQ(log, c.runs);
    }
}

TEST(ScriptContextStages, ClientsMayComeAndGoWhileTheContextWalksItsList) {
    std::vector<std::string> log;
    HalvexScriptContext context;
    StagedObject first("a", log), removed("r", log), late("l", log);
    auto destroyed = std::make_unique<StagedObject>("d", log);
    first.during = [&](int stage) {
        if (stage != 2) return;
        context.RemoveClient(&removed);
        destroyed.reset();  // leaves the list from its destructor
        context.AddClient(&late);
        EXPECT_FALSE(context.CompleteAllClients());  // no walk inside the walk
    };
    context.AddClient(&first);
    context.AddClient(&removed);
    context.AddClient(destroyed.get());
    EXPECT_TRUE(context.CompleteAllClients());
    EXPECT_EQ(log, (std::vector<std::string>{"a1", "a2", "a3", "l1", "l2", "l3"}));
    EXPECT_EQ(removed.GetState(), 0);
    EXPECT_FALSE(removed.IsWaiting());
    EXPECT_EQ(context.GetWaitingCount(), 0u);
}

TEST(ScriptContextStages, ClientsStillWaitingWhenTheContextGoesAreLetGo) {
    std::vector<std::string> log;
    auto kept = std::make_unique<StagedObject>("k", log);
    {
        HalvexScriptContext context;
        StagedObject gone("g", log);
        context.AddClient(kept.get());
        context.AddClient(&gone);
    }  // `gone` leaves the list first, then the context lets `kept` go
    EXPECT_FALSE(kept->IsWaiting());
    EXPECT_EQ(kept->GetState(), 0);
    EXPECT_TRUE(log.empty());
    kept.reset();  // touches no context: the sanitiser would catch it
}

}  // namespace
