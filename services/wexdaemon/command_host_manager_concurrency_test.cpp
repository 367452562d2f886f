// The daemon's command host: one host at a time, calls answered by the next 141, and every way
// a call fails (no host to be had, a host that never registers, dies, never answers or answers
// nothing) said, with the call's edits reverted and a started host ended.
#include "services/wexdaemon/command_host_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "assetdb/command_host.h"
#include "foundation/tbuffer.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// A host's link: records the notes sent on it; answers through the manager as told.
class FakeLink : public wexd::NoteSink {
public:
    explicit FakeLink(uint64_t id) : id_(id) {}
    bool SendNote(uint32_t type, const void* bytes, uint32_t length) override {
        if (gone) return false;
        const auto* p = static_cast<const uint8_t*>(bytes);
        std::lock_guard<std::mutex> hold(lock_);
        notes.push_back({type, std::vector<uint8_t>(p, p + length)});
        if (onNote) onNote();
        return true;
    }
    uint64_t LinkId() const override { return id_; }
    bool IsGone() const override { return gone; }
    void Close() override {
        closed = true;
        gone = true;
    }
    size_t NoteCount() {
        std::lock_guard<std::mutex> hold(lock_);
        return notes.size();
    }

    std::atomic<bool> gone{false};
    std::atomic<bool> closed{false};
    std::function<void()> onNote;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> notes;

private:
    uint64_t id_;
    std::mutex lock_;
};

class HostManager : public testing::Test {
protected:
    wexd::CommandHostManager::Options Options() {
        wexd::CommandHostManager::Options o;
        o.callLimit = 300ms;
        o.registerWait = 500ms;
        o.logFile = dir / "host.log";
        o.revert = [this](uint64_t handle) { reverted.push_back(handle); };
        return o;
    }
    std::string Script(const std::string& body) {
        std::string path = dir / "HalvexUtil";
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0700);
        return path;
    }
    testsupport::TempDir dir;
    std::vector<uint64_t> reverted;
    const std::vector<uint8_t> payload{3, 0, 0, 0};
};

TEST_F(HostManager, ACallGoesOutAsANoteAndTheNext141IsItsAnswer) {
    wexd::CommandHostManager host(Options());
    auto link = std::make_shared<FakeLink>(5);
    auto other = std::make_shared<FakeLink>(6);
    link->onNote = [&] {
        // An answer on another link is no answer; the host's is.
        host.Answer(6, "x", 1);
        host.NoteHandle(5, 77);
        host.Answer(5, "ok", 2);
    };
    host.Register(link);
    host.Register(other);  // one host at a time: ignored
    EXPECT_EQ(host.HostLink(), 5u);
    std::vector<uint8_t> answer;
    std::string why;
    ASSERT_TRUE(host.Call(payload, answer, why)) << why;
    EXPECT_EQ(std::string(answer.begin(), answer.end()), "ok");
    ASSERT_EQ(link->notes.size(), 1u);
    EXPECT_EQ(link->notes[0].first, wexd::kNoteCommandHostCall);
    EXPECT_EQ(link->notes[0].second, payload);
    EXPECT_TRUE(other->notes.empty());
    EXPECT_TRUE(reverted.empty()) << "a call that succeeded keeps its edits";
    // An answer nobody waits for changes nothing.
    host.Answer(5, "late", 4);
}

TEST_F(HostManager, EveryFailureIsSaidAndUndone) {
    struct Case {
        const char* why;
        std::function<void(wexd::CommandHostManager::Options&)> options;
        std::function<void(wexd::CommandHostManager&, std::shared_ptr<FakeLink>&)> setUp;
        const char* said;
        bool reverts;
    };
    const Case cases[] = {
        {"no program to start", [](auto&) {}, [](auto&, auto&) {}, "no command host is registered",
         false},
        {"the program is missing", [this](auto& o) { o.program = dir / "bin/HalvexUtil"; },
         [](auto&, auto&) {}, "there is no ", false},
        {"a host that ends at once", [this](auto& o) { o.program = Script("exit 0"); },
         [](auto&, auto&) {}, "ended before it registered", false},
        {"a host that never registers", [this](auto& o) { o.program = Script("sleep 30"); },
         [](auto&, auto&) {}, "did not register in time", false},
        {"a host that never answers", [](auto&) {},
         [](wexd::CommandHostManager& m, std::shared_ptr<FakeLink>& link) {
             link->onNote = [&m] { m.NoteHandle(9, 41); };
             m.Register(link);
         },
         "did not answer in time", true},
        {"a host that answers nothing", [](auto&) {},
         [](wexd::CommandHostManager& m, std::shared_ptr<FakeLink>& link) {
             link->onNote = [&m] {
                 m.NoteHandle(9, 41);
                 m.Answer(9, "", 0);
             };
             m.Register(link);
         },
         "answered nothing", true},
        {"a host whose link drops", [](auto&) {},
         [](wexd::CommandHostManager& m, std::shared_ptr<FakeLink>& link) {
             link->onNote = [&m, l = link.get()] {
                 m.NoteHandle(9, 41);
                 l->gone = true;
             };
             m.Register(link);
         },
         "link dropped", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        reverted.clear();
        auto options = Options();
        c.options(options);
        wexd::CommandHostManager host(options);
        auto link = std::make_shared<FakeLink>(9);
        c.setUp(host, link);
        std::vector<uint8_t> answer{1};
        std::string why;
        EXPECT_FALSE(host.Call(payload, answer, why));
        EXPECT_NE(why.find(c.said), std::string::npos) << why;
        EXPECT_TRUE(answer.empty());
        EXPECT_EQ(reverted, c.reverts ? std::vector<uint64_t>{41} : std::vector<uint64_t>{});
        EXPECT_EQ(host.HostLink(), 0u) << "the next call gets a fresh host";
        EXPECT_EQ(host.LaunchedHost(), 0u) << "a started host is ended";
    }
}

TEST_F(HostManager, CallsTakeTurns) {
    wexd::CommandHostManager host(Options());
    auto link = std::make_shared<FakeLink>(5);
    std::atomic<int> inside{0}, most{0};
    link->onNote = [&] {
        int now = ++inside;
        most = std::max(most.load(), now);
        std::thread([&] {
            std::this_thread::sleep_for(20ms);
            --inside;
            host.Answer(5, "a", 1);
        }).detach();
    };
    host.Register(link);
    std::vector<std::thread> callers;
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            std::vector<uint8_t> answer;
            std::string why;
            if (host.Call(payload, answer, why)) ++ok;
        });
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(ok.load(), 4);
    EXPECT_EQ(most.load(), 1);
    std::this_thread::sleep_for(50ms);
}

// Whoever a call serves may go away while the host works: the call tells of it once, then
// still takes the host's answer (a host told to stop answers as usual) and keeps its edits. A
// requester still there is never told.
TEST_F(HostManager, ARequesterThatGoesIsToldOnceAndTheAnswerIsStillTaken) {
    for (const bool leaves : {true, false}) {
        SCOPED_TRACE(leaves ? "the requester leaves" : "the requester stays");
        reverted.clear();
        auto options = Options();
        options.callLimit = 20s;  // only a bound: the answer comes long before
        wexd::CommandHostManager host(options);
        auto link = std::make_shared<FakeLink>(5);
        auto requester = std::make_shared<FakeLink>(8);
        std::atomic<int> told{0};
        std::thread answering;
        auto answer = [&] {
            // A few of the call's looks pass before the answer comes.
            answering = std::thread([&] {
                std::this_thread::sleep_for(150ms);
                host.Answer(5, "stopped", 7);
            });
        };
        link->onNote = [&] {
            host.NoteHandle(5, 41);
            if (!leaves) return answer();
            requester->gone = true;
        };
        const wexd::CommandHostManager::Requester whom{requester, [&] {
                                                           if (++told == 1) answer();
                                                       }};
        host.Register(link);
        std::vector<uint8_t> bytes;
        std::string why;
        EXPECT_TRUE(host.Call(payload, bytes, why, &whom)) << why;
        if (answering.joinable()) answering.join();
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "stopped");
        EXPECT_EQ(told.load(), leaves ? 1 : 0);
        EXPECT_TRUE(reverted.empty());
        EXPECT_EQ(host.HostLink(), 5u) << "the host serves on";
        // The host itself is told to stop, once, after the call.
        size_t stops = 0;
        for (const auto& note : link->notes)
            stops += note.first == wexd::kNoteStopCall ? 1 : 0;
        EXPECT_EQ(stops, leaves ? 1u : 0u);
        EXPECT_EQ(link->notes.front().first, wexd::kNoteCommandHostCall);
    }
}

// A host told to stop that goes on working for nobody holds up every later call: once the grace
// has passed it is ended and the call fails, undone, so that the next call gets a fresh host at
// once rather than after the call's time limit.
TEST_F(HostManager, AHostThatDoesNotStopWhenItsRequesterHasGoneIsEnded) {
    auto options = Options();
    options.callLimit = 60s;  // only a bound: the grace ends long before
    options.stopGrace = 200ms;
    wexd::CommandHostManager host(options);
    auto link = std::make_shared<FakeLink>(5);
    auto requester = std::make_shared<FakeLink>(8);
    link->onNote = [&] {
        host.NoteHandle(5, 41);
        requester->gone = true;
    };
    host.Register(link);
    const wexd::CommandHostManager::Requester whom{requester, nullptr, 12};
    std::vector<uint8_t> answer;
    std::string why;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(host.Call(payload, answer, why, &whom));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "waited out the call's limit";
    EXPECT_NE(why.find("did not stop the call when its requester had gone"), std::string::npos)
        << why;
    EXPECT_EQ(reverted, std::vector<uint64_t>{41});
    EXPECT_EQ(host.HostLink(), 0u) << "the next call gets a fresh host";
    ASSERT_EQ(link->notes.size(), 2u);
    EXPECT_EQ(link->notes[1].first, wexd::kNoteStopCall);
}

// A commit's texture conversion names its requester only to have it told why it waits: should the
// requester go, the conversion is still carried to its end, since the commit goes on.
TEST_F(HostManager, ACallThatMustBeWholeIsNotStoppedWhenItsRequesterGoes) {
    auto options = Options();
    options.callLimit = 20s;
    options.stopGrace = 50ms;
    wexd::CommandHostManager host(options);
    auto link = std::make_shared<FakeLink>(5);
    auto requester = std::make_shared<FakeLink>(8);
    std::thread answering;
    link->onNote = [&] {
        requester->gone = true;
        answering = std::thread([&] {
            std::this_thread::sleep_for(300ms);  // past the grace a stopped call would have
            host.Answer(5, "converted", 9);
        });
    };
    host.Register(link);
    const wexd::CommandHostManager::Requester whom{requester, nullptr, 12, false};
    std::vector<uint8_t> answer;
    std::string why;
    EXPECT_TRUE(host.Call(payload, answer, why, &whom)) << why;
    answering.join();
    EXPECT_EQ(std::string(answer.begin(), answer.end()), "converted");
    EXPECT_EQ(link->NoteCount(), 1u) << "the host was told to stop a call that must be whole";
}

// A call that waits behind another is told once, after a while, what the host is busy with and
// how many wait before it; a call whose requester leaves while it waits is never made.
TEST_F(HostManager, ACallWaitingItsTurnIsToldWhyAndOneNobodyWaitsForIsNotMade) {
    auto options = Options();
    options.callLimit = 20s;
    options.busyNotice = 50ms;
    wexd::CommandHostManager host(options);
    auto link = std::make_shared<FakeLink>(5);
    std::atomic<int> calls{0};
    std::atomic<bool> release{false};
    std::thread answering;
    link->onNote = [&] {
        if (++calls != 1) return host.Answer(5, "b", 1);
        answering = std::thread([&] {
            while (!release)
                std::this_thread::sleep_for(5ms);
            host.Answer(5, "a", 1);
        });
    };
    host.Register(link);
    std::thread first([&] {
        std::vector<uint8_t> answer;
        std::string why;
        EXPECT_TRUE(host.Call(payload, answer, why)) << why;
    });
    while (calls == 0)
        std::this_thread::yield();
    auto waiting = std::make_shared<FakeLink>(8);
    auto leaving = std::make_shared<FakeLink>(9);
    std::string waitingWhy, leavingWhy;
    std::thread second([&] {
        const wexd::CommandHostManager::Requester whom{waiting, nullptr, 12};
        std::vector<uint8_t> answer;
        EXPECT_TRUE(host.Call(payload, answer, waitingWhy, &whom)) << waitingWhy;
    });
    std::thread third([&] {
        const wexd::CommandHostManager::Requester whom{leaving, nullptr, 13};
        std::vector<uint8_t> answer;
        EXPECT_FALSE(host.Call(payload, answer, leavingWhy, &whom));
    });
    while (leaving->NoteCount() == 0 || waiting->NoteCount() == 0)
        std::this_thread::sleep_for(5ms);
    leaving->gone = true;
    std::this_thread::sleep_for(200ms);  // a few looks more: still told only once
    release = true;
    first.join();
    second.join();
    third.join();
    answering.join();

    ASSERT_EQ(waiting->notes.size(), 1u);
    EXPECT_EQ(waiting->notes[0].first, wexd::kNoteNotice);
    TBuffer note(waiting->notes[0].second.data(),
                 static_cast<uint32_t>(waiting->notes[0].second.size()));
    uint32_t transaction = 0;
    std::string text;
    note.ReadU32(transaction);
    note.ReadString(text);
    EXPECT_EQ(transaction, 12u);
    EXPECT_NE(text.find("busy with an archive install begun"), std::string::npos) << text;
    EXPECT_NE(text.find("for another request"), std::string::npos) << text;
    EXPECT_NE(leavingWhy.find("had gone before its turn came"), std::string::npos) << leavingWhy;
    EXPECT_EQ(calls.load(), 2) << "the call nobody waited for went to the host";
}

// A requester that goes while a host is started for its call: the call is never made, where it
// went out and ran for nobody, holding up the calls behind it until the host was told to stop.
// The host started stays for the next call.
TEST_F(HostManager, ACallWhoseRequesterWentWhileItsHostStartedIsNotMade) {
    auto options = Options();
    options.program = Script("sleep 30");  // registers only as the test says
    options.registerWait = 30s;            // only a bound: the test registers it long before
    wexd::CommandHostManager host(options);
    auto link = std::make_shared<FakeLink>(5);
    auto requester = std::make_shared<FakeLink>(8);
    std::thread starting([&] {
        const auto bound = std::chrono::steady_clock::now() + 30s;
        while (host.LaunchedHost() == 0 && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(5ms);
        // The call waits for the host it started to register: its requester goes first.
        requester->gone = true;
        host.Register(link);
    });
    const wexd::CommandHostManager::Requester whom{requester, nullptr, 12};
    std::vector<uint8_t> answer;
    std::string why;
    EXPECT_FALSE(host.Call(payload, answer, why, &whom));
    starting.join();
    EXPECT_NE(why.find("had gone while the command host was started"), std::string::npos) << why;
    EXPECT_TRUE(link->notes.empty()) << "the call went to the host";
    EXPECT_TRUE(reverted.empty());
    EXPECT_EQ(host.HostLink(), 5u) << "the host started was dropped";

    link->onNote = [&] { host.Answer(5, "ok", 2); };
    EXPECT_TRUE(host.Call(payload, answer, why)) << why;
    EXPECT_EQ(link->notes.size(), 1u) << "the next call is served by the host started";
    const Sys::ProcessId started = host.LaunchedHost();
    EXPECT_NE(started, 0u);
    if (started != 0) Sys::TerminateProcess(started);
}

// Each host the manager starts gets a token of its own, and a registration is taken with that
// token or with none (a host run by hand): a host another daemon started (one that ended before
// its host linked to it) is refused and its link closed, which ends it.
TEST_F(HostManager, OnlyTheHostItStartedIsTaken) {
    const std::string told = dir / "token";
    auto options = Options();
    options.program = Script("echo \"$" + std::string(kHostTokenEnvironment) + "\" >" + told +
                             ".part && mv " + told + ".part " + told + "\nsleep 30");
    options.registerWait = 30s;  // only a bound: the test registers it long before
    wexd::CommandHostManager host(options);
    auto stranger = std::make_shared<FakeLink>(7);
    auto own = std::make_shared<FakeLink>(8);
    own->onNote = [&] { host.Answer(8, "ok", 2); };
    std::vector<uint8_t> answer;
    std::string why;
    bool served = false;
    std::thread call([&] { served = host.Call(payload, answer, why); });
    const auto bound = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists(told) && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(5ms);
    std::string token = dir.Read("token");
    if (!token.empty()) token.pop_back();  // the line end
    EXPECT_EQ(token.size(), 32u) << token;
    for (const std::string& other :
         {std::string("0123456789abcdef0123456789abcdef"), token.substr(0, 31), token + "0"}) {
        host.Register(stranger, other);
        EXPECT_TRUE(stranger->closed) << other;
        EXPECT_EQ(host.HostLink(), 0u) << other;
        stranger->closed = false;
    }
    host.Register(own, token);
    call.join();
    EXPECT_TRUE(served) << why;
    EXPECT_EQ(own->NoteCount(), 1u);
    EXPECT_FALSE(own->closed);
    const Sys::ProcessId started = host.LaunchedHost();
    EXPECT_NE(started, 0u);
    if (started != 0) Sys::TerminateProcess(started);
}

// A daemon that stops serves the host's requests no more, so the host can never finish: the call
// in hand ends at once, failed and undone, and so do a call waiting its turn and one made after.
// Without it the daemon's stop waits out the call's time limit (ten minutes by default).
TEST_F(HostManager, AStoppingDaemonEndsTheCallInHandAndThoseWaiting) {
    auto options = Options();
    options.callLimit = 60s;  // only a bound: the stop comes long before
    wexd::CommandHostManager host(options);
    auto link = std::make_shared<FakeLink>(5);
    std::atomic<bool> sent{false};
    link->onNote = [&] {
        host.NoteHandle(5, 41);
        sent = true;
    };
    host.Register(link);
    std::string inHand, waiting;
    std::thread first([&] {
        std::vector<uint8_t> answer;
        EXPECT_FALSE(host.Call(payload, answer, inHand));
    });
    while (!sent)
        std::this_thread::yield();
    std::thread second([&] {
        std::vector<uint8_t> answer;
        EXPECT_FALSE(host.Call(payload, answer, waiting));
    });
    host.Stop();
    first.join();
    second.join();
    EXPECT_EQ(inHand, "the daemon is stopping");
    EXPECT_EQ(waiting, "the daemon is stopping");
    EXPECT_EQ(reverted, std::vector<uint64_t>{41});
    std::vector<uint8_t> answer;
    std::string after;
    EXPECT_FALSE(host.Call(payload, answer, after));
    EXPECT_EQ(after, "the daemon is stopping");
    EXPECT_EQ(link->notes.size(), 1u) << "no call goes out once stopping";
}

}  // namespace
