/*
 * Drives the process-wide log through its public calls. Sink, line form and listener table are
 * shared by every test, so each test ends by discarding the sink, removing its listeners and,
 * where it set one, clearing the line form. The next test then starts from a discarding sink.
 */
#include "platform/kiv/base/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kiv/base/options.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(Log, ClientLinesReachListenersAndTheFileSink) {
    testsupport::TempDir tmp;
    std::vector<std::string> seen;
    int id = Kiv::Log::AddListener([&](std::string_view line) { seen.emplace_back(line); });
    ASSERT_TRUE(Kiv::Log::Init(Kiv::Options("-LogFile=" + tmp / "log.txt")));
    Kiv::LogClient client("Halvex");
    client.OutputString("%s> %d", "Fn", 42);
    client.Printf("second");
    // Discarding silences only the sink; the listener still hears the next line.
    Kiv::Log::Discard();
    client.Printf("discarded but heard");
    Kiv::Log::RemoveListener(id);
    client.Printf("unheard");
    EXPECT_EQ(seen, (std::vector<std::string>{"Fn> 42", "second", "discarded but heard"}));
    EXPECT_EQ(tmp.Read("log.txt"), "Fn> 42\nsecond\n");
    // The folder does not exist, so the open fails and Init answers false.
    EXPECT_FALSE(Kiv::Log::Init(Kiv::Options("-LogFile=" + tmp / "no/such/folder/log.txt")));
}

TEST(Log, StdOutSinkWritesThroughStandardOutput) {
    // Capture starts before the sink points at standard output, so the captured text holds only
    // what the log writes.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(Kiv::Log::Init(Kiv::Options("-LogStdOut")));
    EXPECT_TRUE(Kiv::Log::IsToStdOut());
    Kiv::Log::Write("to the console");
    Kiv::Log::Discard();
    Kiv::Log::Write("nowhere");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to the console\n");
}

// The line form shapes what the sink gets, a file or standard output alike; the listeners hear
// each line as it was written.
TEST(Log, TheLineFormShapesTheSinkAlone) {
    testsupport::TempDir tmp;
    std::vector<std::string> seen;
    const int id = Kiv::Log::AddListener([&](std::string_view line) { seen.emplace_back(line); });
    Kiv::Log::SetLineForm([](std::string_view line) { return "[" + std::string(line) + "]"; });
    // Opened without O_APPEND; the log takes the descriptor and closes it when ToStdOut replaces
    // the sink.
    const int fd = ::open((tmp / "log.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_NE(fd, -1);
    Kiv::Log::ToOpenFile(fd);
    Kiv::Log::Write("to the file");
    testing::internal::CaptureStdout();
    Kiv::Log::ToStdOut();
    Kiv::Log::Write("to the console");
    Kiv::Log::Discard();
    Kiv::Log::SetLineForm(nullptr);
    Kiv::Log::RemoveListener(id);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[to the console]\n");
    EXPECT_EQ(tmp.Read("log.txt"), "[to the file]\n");
    EXPECT_EQ(seen, (std::vector<std::string>{"to the file", "to the console"}));
}

// A listener that logs, or removes itself, while a line is delivered must neither deadlock
// nor recurse; its own line still reaches the sink.
TEST(Log, ListenersMayLogAndRemoveThemselves) {
    testsupport::TempDir tmp;
    ASSERT_TRUE(Kiv::Log::ToFile(tmp / "log.txt"));
    std::vector<std::string> echoed;
    std::vector<std::string> once;
    int echo = Kiv::Log::AddListener([&](std::string_view line) {
        echoed.emplace_back(line);
        Kiv::Log::Write("echo: " + std::string(line));
    });
    // Declared first and captured by reference, so the lambda reads the id assigned after
    // AddListener returns.
    int onceId = 0;
    onceId = Kiv::Log::AddListener([&](std::string_view line) {
        once.emplace_back(line);
        Kiv::Log::RemoveListener(onceId);
    });
    Kiv::Log::Write("a");
    Kiv::Log::Write("b");
    Kiv::Log::RemoveListener(echo);
    Kiv::Log::Discard();
    EXPECT_EQ(echoed, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(once, (std::vector<std::string>{"a"}));
    // Each echo line follows its source line because the echo listener writes while that line is
    // being delivered. Echo lines are not delivered again, and the once listener removed itself
    // after "a".
    EXPECT_EQ(tmp.Read("log.txt"), "a\necho: a\nb\necho: b\n");
}

}  // namespace
