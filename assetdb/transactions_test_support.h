// Shared set-up of the tests of requests through the daemon link against a scripted daemon: the
// installed client link, the request ids a scripted daemon answers, one request with its reply,
// and the main thread's poll.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "assetdb/client_event_handler.h"
#include "assetdb/daemon_link.h"
#include "assetdb/daemon_link_test_support.h"
#include "assetdb/notifications.h"
#include "assetdb/reader_thread.h"
#include "assetdb/request_sender.h"
#include "assetdb/vendrix_cache.h"
#include "foundation/main_thread.h"
#include "foundation/tbuffer.h"
#include "platform/kiv/base/thread.h"
#include "tests/support/scripted_daemon.h"

namespace transactiontest {

using linktest::Eventually;
using testsupport::ScriptedDaemon;
using Frame = ScriptedDaemon::Frame;

constexpr uint32_t kAsk = 500;      // answered with "re:" and the payload
constexpr uint32_t kHold = 501;     // never answered
constexpr uint32_t kNothing = 502;  // answered with an empty reply

inline std::string Bytes(const TBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetDataLength());
}

// Sends a request; the reply's bytes in *reply.
inline bool Request(uint32_t messageId, const std::string& payload, std::string* reply,
                    WEXClientEventHandler* handler = nullptr) {
    TBuffer out(payload.data(), static_cast<uint32_t>(payload.size()));
    TBuffer in;
    bool ok = WEXClientTransact(messageId, out, &in, handler, nullptr, false);
    if (reply != nullptr) *reply = Bytes(in);
    return ok;
}

// A daemon that answers kAsk and kNothing at once and records every frame.
struct Answering {
    std::mutex lock;
    std::vector<Frame> frames;
    ScriptedDaemon::Script Script() {
        ScriptedDaemon::Script script;
        script.onFrame = [this](ScriptedDaemon& d, const Frame& f) {
            {
                std::lock_guard<std::mutex> hold(lock);
                frames.push_back(f);
            }
            if (f.messageId == kAsk)
                return d.Send(ScriptedDaemon::ReplyRecord(f.secondWord, "re:" + f.payload));
            if (f.messageId == kNothing)
                return d.Send(ScriptedDaemon::ReplyRecord(f.secondWord, ""));
            return true;
        };
        return script;
    }
    std::vector<Frame> Of(uint32_t messageId) {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<Frame> out;
        for (const Frame& f : frames)
            if (f.messageId == messageId) out.push_back(f);
        return out;
    }
};

class Transactions : public linktest::LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        WEXInstallClientLink();
        RecordMainThreadId();
        mainThread = Kiv::Thread::GetCurrentId();
    }
    void TearDown() override {
        LinkTest::TearDown();
        SetWEXCommandHostCallback(nullptr);
        SetWEXCacheUpdateHandler(nullptr);
        WEXSetTransport({});
    }
    // The main thread's poll, until the condition holds.
    template <class Condition>
    bool PollMainThreadUntil(Condition condition) {
        return Eventually([&] {
            RunIdleTasks();
            return condition();
        });
    }
    uint32_t mainThread = 0;
};

}  // namespace transactiontest
