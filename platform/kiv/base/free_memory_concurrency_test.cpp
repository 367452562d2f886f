// Giving back beside threads that intern: the daemon sweeps the interned names while its other
// threads (the link thread, the request workers, the store's) intern, copy and release names all
// the while. A name that any handle holds is never freed, and a name interned again once its last
// handle went is whole; under the address sanitizer a freed name in use fails the run.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/kiv/base/free_memory.h"
#include "platform/kiv/base/pstring.h"

namespace {

TEST(FreeMemory, GivingBackBesideThreadsThatInternFreesNoNameInUse) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    // Few words, so that the threads meet on the same names as each one's last handle goes.
    constexpr int kWords = 16;
    std::atomic<bool> done{false};
    std::atomic<int> sweeps{0};
    std::atomic<int> wrong{0};
    std::thread sweeper([&] {
        while (!done.load()) {
            Kiv::GiveBackFreeMemory();
            ++sweeps;
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                const std::string text = "Swept-Word-" + std::to_string((r + t) % kWords);
                std::string lowered = text;
                for (char& c : lowered)
                    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
                Kiv::PString word(text);
                const Kiv::PString copy = word;
                const Kiv::PString lower = copy.ToLower();
                word = Kiv::PString();
                if (copy.view() != text || lower.view() != lowered || Kiv::PString(text) != copy ||
                    Kiv::PString(lowered) != lower)
                    ++wrong;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    done = true;
    sweeper.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(sweeps.load(), 0);
}

}  // namespace
