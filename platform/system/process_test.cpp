// Detached launches, the process list and process state, on real programs: copies of system
// tools in a temporary folder, so each test's processes are told apart by their path.
#include "platform/system/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "tests/support/bounded_child.h"
#include "tests/support/held_child.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Copies a system tool into the folder (a real file, not a link) and returns its path.
std::string CopyTool(const testsupport::TempDir& dir, const char* tool, const std::string& as) {
    std::string to = dir / as;
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(fs::canonical(std::string("/bin/") + tool), to);
    fs::permissions(to, fs::perms::owner_all);
    return fs::canonical(to).string();
}

// Polls until the process has ended; false when it still runs after a generous while.
bool WaitUntilGone(Sys::ProcessId id) {
    for (int i = 0; i < 1000 && Sys::IsProcessAlive(id); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !Sys::IsProcessAlive(id);
}

std::set<int> OpenDescriptors(Sys::ProcessId id) {
    std::set<int> fds;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(id) + "/fd"))
        fds.insert(std::stoi(e.path().filename().string()));
    return fds;
}

std::string Link(Sys::ProcessId id, const std::string& leaf) {
    return fs::read_symlink("/proc/" + std::to_string(id) + "/" + leaf).string();
}

Sys::LaunchRequest Request(std::string file, std::vector<std::string> arguments = {},
                           std::string directory = {}, std::string output = {}) {
    Sys::LaunchRequest request;
    request.file = std::move(file);
    request.arguments = std::move(arguments);
    request.directory = std::move(directory);
    request.outputPath = std::move(output);
    return request;
}

class ProcessTest : public ::testing::Test {
protected:
    ~ProcessTest() override {
        for (Sys::ProcessId id : launched_)
            Sys::TerminateProcess(id);
    }
    Sys::ProcessId Launch(Sys::LaunchRequest request) {
        Sys::ProcessId id = Sys::LaunchDetached(request);
        if (id != 0) launched_.push_back(id);
        return id;
    }
    testsupport::TempDir dir_;
    std::vector<Sys::ProcessId> launched_;
};

TEST_F(ProcessTest, LaunchedProgramIsDetachedAndInheritsNothing) {
    std::string sleep = CopyTool(dir_, "sleep", "bin/sleep");
    fs::create_directories(dir_ / "work");
    int leak[2];
    ASSERT_EQ(::pipe(leak), 0);  // deliberately inheritable

    Sys::ProcessId id = Launch(Request(sleep, {"30"}, dir_ / "work"));
    ::close(leak[0]);
    ::close(leak[1]);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(Sys::IsProcessAlive(id));
    EXPECT_EQ(Sys::GetProcessExecutable(id), sleep);
    EXPECT_EQ(Link(id, "cwd"), fs::canonical(dir_ / "work").string());
    // Right after exec the program's loader may briefly hold a library open: look until it
    // has settled, but never accept the inherited pipe.
    std::set<int> open = OpenDescriptors(id);
    for (int i = 0; i < 200 && open != std::set<int>{0, 1, 2}; ++i) {
        ::usleep(10000);
        open = OpenDescriptors(id);
    }
    EXPECT_EQ(open, (std::set<int>{0, 1, 2}));
    for (int fd : {0, 1, 2})
        EXPECT_EQ(Link(id, "fd/" + std::to_string(fd)), "/dev/null") << fd;
    EXPECT_NE(::getsid(static_cast<pid_t>(id)), ::getsid(0));
    // Nothing is left for this process to reap, and the program is not its child.
    int status;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    bool listed = false;
    for (const Sys::ProcessEntry& p : Sys::ListProcesses())
        if (p.id == id) listed = p.executable == sleep;
    EXPECT_TRUE(listed);

    EXPECT_TRUE(Sys::TerminateProcess(id));
    EXPECT_TRUE(WaitUntilGone(id));
}

TEST_F(ProcessTest, OutputGoesToTheGivenFileAndArgumentsArriveWhole) {
    std::string echo = CopyTool(dir_, "echo", "echo");
    std::string log = dir_ / "out.log";
    { std::ofstream(log) << "before\n"; }
    Sys::ProcessId id = Launch(Request(echo, {"one two", "", "three"}, "", log));
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitUntilGone(id));
    EXPECT_EQ(dir_.Read("out.log"), "before\none two  three\n");
}

// A launch that fails gives 0 and the system's reason for the step that failed, even the exec
// in the grandchild.
TEST_F(ProcessTest, LaunchFailuresGiveZeroAndTheReason) {
    std::string sleep = CopyTool(dir_, "sleep", "sleep");
    std::string notExecutable = dir_.Write("plain.txt", "text");
    struct Case {
        const char* what;
        Sys::LaunchRequest request;
        int error;
    };
    Sys::LaunchRequest closedHandOn = Request(sleep, {"30"});
    closedHandOn.handedOn = 1000;
    const Case cases[] = {
        {"empty file", Request(""), ENOENT},
        {"missing program", Request(dir_ / "nothing"), ENOENT},
        {"not executable", Request(notExecutable), EACCES},
        {"a folder", Request(dir_.path()), EACCES},
        {"missing working folder", Request(sleep, {"30"}, dir_ / "no/such"), ENOENT},
        {"output cannot be opened", Request(sleep, {"30"}, "", dir_ / "no/such/out.log"), ENOENT},
        {"a descriptor to hand on that is not open", closedHandOn, EBADF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        errno = 0;
        EXPECT_EQ(Launch(c.request), 0u);
        EXPECT_EQ(errno, c.error) << std::strerror(errno);
    }
    int status;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
}

// The output file is the caller's own: a fifo in its place (which nobody may ever read) and a
// link (which would carry the output out of its folder) refuse the launch at once, and nothing
// is written through the link. An open file given instead is written to.
TEST_F(ProcessTest, AnOutputThatIsNoFileOfItsOwnRefusesTheLaunchAtOnce) {
    std::string echo = CopyTool(dir_, "echo", "echo");
    const std::string outside = dir_.Write("outside.log", "outside\n");
    ASSERT_EQ(::mkfifo((dir_ / "fifo.log").c_str(), 0600), 0);
    fs::create_symlink(outside, dir_ / "link.log");
    testsupport::ChildBounds bounds;
    bounds.elapsedSeconds = 20;
    EXPECT_TRUE(testsupport::RunBounded(
        [&] {
            for (const char* name : {"fifo.log", "link.log"}) {
                SCOPED_TRACE(name);
                EXPECT_EQ(Sys::LaunchDetached(Request(echo, {"out"}, "", dir_ / name)), 0u);
            }
        },
        bounds));
    EXPECT_EQ(dir_.Read("outside.log"), "outside\n");

    const int given = ::open((dir_ / "given.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_NE(given, -1);
    Sys::LaunchRequest request = Request(echo, {"given"}, "", dir_ / "link.log");
    request.outputFile = given;
    Sys::ProcessId id = Launch(request);
    ::close(given);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitUntilGone(id));
    EXPECT_EQ(dir_.Read("given.log"), "given\n");
    EXPECT_EQ(dir_.Read("outside.log"), "outside\n");
}

// The environment's entries reach the program, in place of the caller's of the same name, and
// the descriptor handed on is its descriptor 3, the one it inherits.
TEST_F(ProcessTest, TheProgramGetsTheEnvironmentAndTheDescriptorHandedOn) {
    std::string sh = CopyTool(dir_, "sh", "sh");
    ASSERT_EQ(::setenv("HALVEX_PROCESS_TEST_KEPT", "caller", 1), 0);
    ASSERT_EQ(::setenv("HALVEX_PROCESS_TEST_REPLACED", "caller", 1), 0);
    int channel[2];
    ASSERT_EQ(::pipe2(channel, O_CLOEXEC), 0);
    Sys::LaunchRequest request =
        Request(sh, {"-c",
                     "echo $HALVEX_PROCESS_TEST_KEPT $HALVEX_PROCESS_TEST_REPLACED "
                     "$HALVEX_PROCESS_TEST_NEW >&3"});
    request.environment = {"HALVEX_PROCESS_TEST_REPLACED=given", "HALVEX_PROCESS_TEST_NEW=new"};
    request.handedOn = channel[1];
    ASSERT_NE(Launch(request), 0u);
    ::close(channel[1]);
    std::string heard;
    char bytes[256];
    ssize_t n;
    while ((n = ::read(channel[0], bytes, sizeof bytes)) > 0)
        heard.append(bytes, static_cast<size_t>(n));
    ::close(channel[0]);
    ::unsetenv("HALVEX_PROCESS_TEST_KEPT");
    ::unsetenv("HALVEX_PROCESS_TEST_REPLACED");
    EXPECT_EQ(heard, "caller given new\n");
}

// A caller started with its standard descriptors closed holds what it opened since under their
// numbers: a channel handed on as its descriptor 0, 1 or 2 still reaches the program as its 3,
// and the program's output still goes where it was asked to, whatever numbers the launch's own
// descriptors took.
TEST_F(ProcessTest, AChannelUnderAStandardNumberStillReachesTheProgram) {
    std::string sh = CopyTool(dir_, "sh", "sh");
    const std::string output = dir_ / "out.log";
    for (int number : {0, 1, 2}) {
        SCOPED_TRACE(number);
        fs::remove(output);
        testsupport::ChildResult child = testsupport::RunInChild([&] {
            int channel[2];
            if (::pipe2(channel, O_CLOEXEC) != 0) ::_exit(2);
            for (int fd = 0; fd <= 2; ++fd)
                ::close(fd);
            if (::dup3(channel[1], number, O_CLOEXEC) != number) ::_exit(3);
            ::close(channel[1]);
            Sys::LaunchRequest request =
                Request(sh, {"-c", "echo heard >&3; echo out; echo err >&2"}, {}, output);
            request.handedOn = number;
            if (Sys::LaunchDetached(request) == 0) ::_exit(4);
            ::close(number);
            std::string heard;
            char bytes[64];
            ssize_t n;
            while ((n = ::read(channel[0], bytes, sizeof bytes)) > 0)
                heard.append(bytes, static_cast<size_t>(n));
            ::_exit(heard == "heard\n" ? 0 : 5);
        });
        EXPECT_EQ(child.ExitCode(), 0) << "2: no pipe, 3: no channel, 4: no launch, 5: not heard";
        EXPECT_EQ(dir_.Read("out.log"), "out\nerr\n");
    }
}

// A program started with some of its standard descriptors closed gets /dev/null on those, and
// keeps those that were open; what it opens next takes a number above them.
TEST_F(ProcessTest, ClosedStandardDescriptorsAreOpenedOnDevNull) {
    const std::string kept = dir_ / "kept.txt";
    const std::vector<std::vector<int>> closings = {{0, 1, 2}, {1, 2}, {0}, {2}, {}};
    for (const std::vector<int>& closed : closings) {
        SCOPED_TRACE(::testing::PrintToString(closed));
        testsupport::ChildResult child = testsupport::RunInChild([&] {
            const int file = ::open(kept.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            for (int fd = 0; fd <= 2; ++fd)
                if (::dup2(file, fd) != fd) ::_exit(2);
            ::close(file);
            for (int fd : closed)
                ::close(fd);
            Sys::OpenClosedStandardDescriptors();
            int code = 0;
            for (int fd = 0; fd <= 2; ++fd) {
                const bool wasClosed = std::find(closed.begin(), closed.end(), fd) != closed.end();
                const std::string to = Link(Sys::GetCurrentProcessId(), "fd/" + std::to_string(fd));
                if (to != (wasClosed ? "/dev/null" : fs::canonical(kept).string())) code |= 8 << fd;
            }
            const bool inputClosed = std::find(closed.begin(), closed.end(), 0) != closed.end();
            if (inputClosed && (::fcntl(0, F_GETFL) & O_ACCMODE) != O_RDONLY) code |= 64;
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0 || pair[0] < 3) code |= 128;
            ::_exit(code);
        });
        EXPECT_EQ(child.ExitCode(), 0)
            << "8, 16, 32: descriptor 0, 1, 2 not as it should be; 64: input not read-only; "
               "128: a new descriptor took a standard number";
    }
}

// The holder of a lock on a file is the process the system lists for it, for an flock and for
// a process's POSIX lock alike; with none held, no process.
TEST_F(ProcessTest, TheHolderOfALockIsTheProcessTheSystemLists) {
    const std::string locked = dir_.Write("locked", "");
    for (const char* kind : {"flock", "posix"}) {
        SCOPED_TRACE(kind);
        const bool posix = std::string(kind) == "posix";
        testsupport::HeldChild holder([&](testsupport::HeldChild::Channel& channel) {
            const int fd = ::open(locked.c_str(), O_RDWR | O_CLOEXEC);
            struct flock whole {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            const bool held = posix ? ::fcntl(fd, F_SETLK, &whole) == 0 : ::flock(fd, LOCK_EX) == 0;
            channel.Report(held ? 1 : 0);
            channel.AwaitRelease();
        });
        const Sys::ProcessId pid = static_cast<Sys::ProcessId>(holder.pid());
        ASSERT_EQ(holder.Next(), 1);
        const int fd = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(Sys::FindLockHolder(fd), pid);
        holder.Release();
        holder.Wait();
        EXPECT_EQ(Sys::FindLockHolder(fd), 0u);
        ::close(fd);
    }
}

// What /proc tells of a process: its user and the words of its command line.
TEST_F(ProcessTest, AProcessesUserAndArguments) {
    // Every argument one that sleep takes: one it refuses ends it at once, and an ended
    // process shows no arguments. The blank is in the program's path.
    std::string sleep = CopyTool(dir_, "sleep", "with blank/sleep");
    Sys::ProcessId id = Launch(Request(sleep, {"30", "1"}));
    ASSERT_NE(id, 0u);
    uint32_t user = 12345;
    EXPECT_TRUE(Sys::GetProcessUser(id, user));
    EXPECT_EQ(user, ::geteuid());
    // The exec may not have laid out the new command line yet when the launch returns: until it
    // has, the child shows none, or this program's own.
    const std::vector<std::string> expected{sleep, "30", "1"};
    std::vector<std::string> arguments;
    for (int i = 0; i < 500 && arguments != expected; ++i) {
        arguments = Sys::GetProcessArguments(id);
        if (arguments != expected) ::usleep(10000);
    }
    EXPECT_EQ(arguments, expected);
    EXPECT_FALSE(Sys::GetProcessUser(0, user));
    EXPECT_TRUE(Sys::GetProcessArguments(0).empty());
}

TEST_F(ProcessTest, AZombieIsNotAlive) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    auto id = static_cast<Sys::ProcessId>(child);
    // The child has ended but is not collected yet.
    siginfo_t info;
    ASSERT_EQ(::waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(child)));
    EXPECT_FALSE(Sys::IsProcessAlive(id));
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(Sys::IsProcessAlive(id));
}

TEST_F(ProcessTest, StateQueriesOnOddIds) {
    EXPECT_TRUE(Sys::IsProcessAlive(Sys::GetCurrentProcessId()));
    EXPECT_EQ(Sys::GetProcessExecutable(Sys::GetCurrentProcessId()),
              fs::canonical("/proc/self/exe").string());
    // A thread of this process has an entry under /proc but is no process.
    std::atomic<pid_t> tid{0};
    std::atomic<bool> stop{false};
    std::thread t([&] {
        tid = ::gettid();
        while (!stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (tid == 0)
        std::this_thread::yield();
    EXPECT_FALSE(Sys::IsProcessAlive(static_cast<Sys::ProcessId>(tid.load())));
    stop = true;
    t.join();
    // 0 and ids past the signed range would reach whole process groups: refused.
    for (Sys::ProcessId id : {0u, 0xFFFFFFFFu, 0x80000000u}) {
        EXPECT_FALSE(Sys::TerminateProcess(id)) << id;
        EXPECT_FALSE(Sys::IsProcessAlive(id)) << id;
    }
}

TEST_F(ProcessTest, AProgramRemovedWhileRunningKeepsItsPath) {
    std::string sleep = CopyTool(dir_, "sleep", "gone/sleep");
    Sys::ProcessId id = Launch(Request(sleep, {"30"}));
    ASSERT_NE(id, 0u);
    fs::remove(sleep);
    EXPECT_EQ(Sys::GetProcessExecutable(id), sleep);
}

}  // namespace
