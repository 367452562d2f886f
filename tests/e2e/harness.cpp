/*
 * Runs the staged programs in a throwaway copy of the install tree and collects what they print.
 * RunProgram builds the exec image before fork; the child puts itself in its own process group,
 * takes the pipe ends as standard streams and execs. The parent then alternates waitpid and 20 ms
 * pump slices until the child has exited and both output pipes reach end of file, killing the
 * whole group at the deadline. InstallTree fills a mkdtemp folder from the stage, resolves
 * relative paths against its top, finds tree processes by canonical executable path, and on
 * destruction stops them before deleting the folder.
 */
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/system/process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace e2e {
namespace {

// The programs of a tree that may still run when a test ends: the daemon first, then the
// utility (a command host the daemon started).
constexpr const char* kTreePrograms[] = {"wexdaemon", "HalvexUtil"};

// How long a process may take to vanish after SIGKILL.
constexpr auto kKillWait = 5s;
// The slice in which a run looks at its child and its pipes.
constexpr int kPollSliceMs = 20;

// argv and envp for execve, made before fork: the child may only make async-signal-safe
// calls.
struct ExecImage {
    // argv and envp point into these strings' buffers, so the image must live until execve.
    std::vector<std::string> strings;
    std::vector<char*> argv;
    std::vector<char*> envp;

    // The environment is the parent's, minus every variable that extraEnv names, with extraEnv
    // appended; e.g. HOME=/h, PATH=/a plus {"PATH=/x"} gives HOME=/h, PATH=/x.
    ExecImage(const std::string& path, const std::vector<std::string>& args,
              const std::vector<std::string>& extraEnv) {
        std::vector<std::string> env;
        for (char** e = ::environ; *e != nullptr; ++e) {
            std::string_view entry(*e);
            // An entry without '=' makes find return npos, so the whole entry is its name.
            std::string_view name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const std::string& x : extraEnv)
                if (x.substr(0, x.find('=')) == name) replaced = true;
            if (!replaced) env.emplace_back(entry);
        }
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        strings.push_back(path);
        strings.insert(strings.end(), args.begin(), args.end());
        // The first argCount strings (the path, then the arguments) become argv, so argv[0] is the
        // path; the rest become envp.
        size_t argCount = strings.size();
        strings.insert(strings.end(), env.begin(), env.end());
        // Pointers are taken only after every insert, so no later growth can move the buffers.
        for (size_t i = 0; i < strings.size(); ++i)
            (i < argCount ? argv : envp).push_back(strings[i].data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
    }
};

// Measures the text by hand and makes one write, so it needs nothing but write in the forked
// child; a short write is not retried.
void WriteRaw(int fd, const char* text) {
    size_t n = 0;
    while (text[n] != '\0')
        ++n;
    ssize_t ignored = ::write(fd, text, n);
    (void)ignored;
}

// A group of its own lets kill(-pid) reach the program and any child it starts without changing
// group.
[[noreturn]] void ExecChild(const ExecImage& image, const std::string& dir, int in, int out,
                            int err) {
    ::setpgid(0, 0);
    // The signal mask survives execve, so the inherited one is cleared.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (::dup2(in, 0) == -1 || ::dup2(out, 1) == -1 || ::dup2(err, 2) == -1) ::_exit(126);
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    // An empty folder leaves the child in the parent's working folder.
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
        WriteRaw(2, "e2e harness: cannot change to the working folder\n");
        ::_exit(126);
    }
    ::execve(image.argv[0], image.argv.data(), image.envp.data());
    // Reached only when execve failed; 127 tells this apart from the 126 of a failed redirect or
    // chdir.
    WriteRaw(2, "e2e harness: cannot run ");
    WriteRaw(2, image.argv[0]);
    WriteRaw(2, "\n");
    ::_exit(127);
}

// For failure messages: the path, then each argument in quotes, e.g. /b/HalvexUtil "a" "".
std::string DescribeRun(const std::string& path, const std::vector<std::string>& args) {
    std::string text = path;
    for (const std::string& a : args)
        text += " \"" + a + "\"";
    return text;
}

// Pipes of one run: the parent's ends, closed as they finish.
struct RunPipes {
    // -1 marks an end that is closed or was never opened; the destructor closes the rest.
    int childIn = -1, childOut = -1, childErr = -1;  // given to the child
    int toIn = -1, fromOut = -1, fromErr = -1;       // kept here

    ~RunPipes() {
        for (int fd : {childIn, childOut, childErr, toIn, fromOut, fromErr})
            if (fd != -1) ::close(fd);
    }
    // Without input the child reads /dev/null and sees end of file at once; on a failing call it
    // returns false and the destructor closes what was opened.
    bool Open(bool withInput) {
        int p[2];
        if (withInput) {
            if (::pipe2(p, O_CLOEXEC) != 0) return false;
            childIn = p[0];
            toIn = p[1];
            ::fcntl(toIn, F_SETFL, O_NONBLOCK);
        } else if ((childIn = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) == -1) {
            return false;
        }
        if (::pipe2(p, O_CLOEXEC) != 0) return false;
        fromOut = p[0];
        childOut = p[1];
        if (::pipe2(p, O_CLOEXEC) != 0) return false;
        fromErr = p[0];
        childErr = p[1];
        return true;
    }
    // Must run in the parent after fork: while the parent holds childOut or childErr, the read end
    // never reaches end of file.
    void CloseChildEnds() {
        for (int* fd : {&childIn, &childOut, &childErr}) {
            ::close(*fd);
            *fd = -1;
        }
    }
    // Resetting to -1 is how PumpOnce and RunProgram tell a finished stream.
    static void Close(int& fd) {
        if (fd != -1) ::close(fd);
        fd = -1;
    }
};

// Moves what is ready between the pipes and the buffers; returns when the slice is over.
void PumpOnce(RunPipes& p, std::string_view input, size_t& written, std::string& out,
              std::string& err) {
    // Output and error are polled for reading and the input end for writing; finished streams are
    // left out.
    pollfd fds[3];
    nfds_t n = 0;
    for (int fd : {p.fromOut, p.fromErr, p.toIn})
        if (fd != -1) fds[n++] = {fd, static_cast<short>(fd == p.toIn ? POLLOUT : POLLIN), 0};
    // With every stream finished the slice is still slept, so the caller's waitpid checks keep
    // their pace.
    if (n == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollSliceMs));
        return;
    }
    // A timeout or a failed poll, EINTR included, just ends the slice.
    if (::poll(fds, n, kPollSliceMs) <= 0) return;
    for (nfds_t i = 0; i < n; ++i) {
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == p.toIn) {
            // Writes what remains from the offset; a partial write advances it.
            ssize_t w = ::write(p.toIn, input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<size_t>(w);
            // Any error but EAGAIN, such as EPIPE once the child closed its input, counts the
            // input as all written.
            if (w < 0 && errno != EAGAIN) written = input.size();  // the reader went away
            // Closing the write end once everything is written gives the child end of file.
            if (written == input.size()) RunPipes::Close(p.toIn);
            continue;
        }
        char buf[65536];
        // A hung-up pipe may report POLLHUP without POLLIN; read then returns 0 once drained.
        ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
        if (r > 0) {
            (fds[i].fd == p.fromOut ? out : err).append(buf, static_cast<size_t>(r));
        } else if (r == 0 || errno != EINTR) {
            RunPipes::Close(fds[i].fd == p.fromOut ? p.fromOut : p.fromErr);
        }
    }
}

}  // namespace

RunResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                     const RunOptions& options) {
    // A program that ends before reading all its input must not end the test with SIGPIPE.
    static const bool ignoringSigPipe = (::signal(SIGPIPE, SIG_IGN), true);
    (void)ignoringSigPipe;

    RunResult result;
    RunPipes pipes;
    // An input pipe is made only when there is input to send.
    if (!pipes.Open(!options.input.empty())) {
        ADD_FAILURE() << "cannot make the pipes for " << path;
        return result;
    }
    // Built before fork so the child allocates nothing.
    ExecImage image(path, args, options.environment);
    pid_t pid = ::fork();
    if (pid == 0)
        ExecChild(image, options.workingDir, pipes.childIn, pipes.childOut, pipes.childErr);
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << path;
        return result;
    }
    ::setpgid(pid, pid);  // also here, so that a kill of the group cannot come too early
    pipes.CloseChildEnds();

    const auto deadline = Clock::now() + options.timeout;
    size_t written = 0;
    int status = 0;
    bool exited = false;
    Clock::time_point exitedAt;
    for (;;) {
        // Reaped once; after that only the pipes are watched.
        if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            exitedAt = Clock::now();
        }
        if (exited && pipes.fromOut == -1 && pipes.fromErr == -1) break;
        // A process the child started, such as a daemon, may inherit its output; outputGrace
        // bounds the wait for it to let go.
        if (exited && Clock::now() - exitedAt > options.outputGrace) {
            ADD_FAILURE() << "a process started by " << DescribeRun(path, args)
                          << " still holds its standard output or error after it ended";
            break;
        }
        // The deadline applies only while the child itself runs.
        if (!exited && Clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            result.timedOut = true;
            ADD_FAILURE() << DescribeRun(path, args) << " did not end within "
                          << options.timeout.count() << " ms and was killed";
            // What the killed group wrote is still in the pipes.
            for (int i = 0; i < 10 && (pipes.fromOut != -1 || pipes.fromErr != -1); ++i)
                PumpOnce(pipes, options.input, written, result.out, result.err);
            break;
        }
        PumpOnce(pipes, options.input, written, result.out, result.err);
    }
    // A timed-out or signalled run leaves exitCode as RunResult has it.
    if (WIFEXITED(status) && !result.timedOut) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

// On failure top_ stays empty and the destructor does nothing.
InstallTree::InstallTree(std::string stageDir) {
    std::string tmpl = (fs::temp_directory_path() / "halvex-e2e-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a temporary folder";
        return;
    }
    // Canonical, so paths built from the tree match the executable paths that RunningProcessesOf
    // compares against.
    top_ = fs::canonical(tmpl).string();
    std::error_code ec;
    fs::create_directories(WorkDir(), ec);
    if (!fs::is_directory(stageDir + "/bin")) {
        ADD_FAILURE() << "no staged install tree at " << stageDir << " (build first)";
        return;
    }
    // A part missing from the stage is skipped.
    for (const char* part : {"bin", "Data", "scripts"}) {
        fs::path from = fs::path(stageDir) / part;
        if (!fs::exists(from)) continue;
        for (auto it = fs::recursive_directory_iterator(from); it != fs::end(it); ++it) {
            fs::path to = fs::path(Root()) / part / fs::relative(it->path(), from);
            if (it->is_directory()) {
                fs::create_directories(to);
                continue;
            }
            // A program is a regular, non-symlink file with the owner's execute bit.
            bool program = !it->is_symlink() && it->is_regular_file() &&
                           (it->status().permissions() & fs::perms::owner_exec) != fs::perms::none;
            fs::create_directories(to.parent_path());
            // Programs are large and never written; data files are the test's to change.
            if (program) fs::create_hard_link(it->path(), to, ec);
            // copy_symlinks keeps symlinks as links rather than copying their targets.
            if (!program || ec) fs::copy(it->path(), to, fs::copy_options::copy_symlinks);
        }
    }
}

// True only if each listed library exists under Bin()/libraries.
bool InstallTree::ShipsNativeScriptLibraries() const {
    for (const char* name :
         {"gs", "worldcoordinate", "orientation", "kuid", "Soup", "HTMLBuffer", "KUIDList",
          "StringTable", "asset", "HalvexGameObject", "OnlineAccess", "OnlineGroup", "Image",
          "Library", "SecurityToken", "Constructors", "LinkedList"})
        if (!fs::exists(Bin() + "/libraries/" + name + ".gsl")) return false;
    return true;
}

InstallTree::~InstallTree() {
    if (top_.empty()) return;
    // Programs are stopped before the folder goes, so none keeps writing into it.
    StopPrograms();
    std::error_code ec;
    fs::remove_all(top_, ec);
}

RunResult InstallTree::Run(std::string_view program, const std::vector<std::string>& args,
                           const RunOptions& options) const {
    // A name without '/' is resolved with Program; one with '/' is used as the path.
    std::string path =
        program.find('/') == std::string_view::npos ? Program(program) : std::string(program);
    RunOptions o = options;
    if (o.workingDir.empty()) o.workingDir = WorkDir();
    return RunProgram(path, args, o);
}

std::string InstallTree::AbsolutePath(std::string_view path) const {
    // A relative path is joined to the tree's top: "work/cmds.txt" becomes top_/work/cmds.txt.
    return !path.empty() && path[0] == '/' ? std::string(path) : top_ + "/" + std::string(path);
}

std::string InstallTree::WriteFile(std::string_view path, std::string_view body) const {
    std::string p = AbsolutePath(path);
    fs::create_directories(fs::path(p).parent_path());
    // Binary, so carriage returns and zero bytes are written as given.
    std::ofstream(p, std::ios::binary)
        .write(body.data(), static_cast<std::streamsize>(body.size()));
    return p;
}

std::map<std::string, std::string> InstallTree::FilesBelow(const std::string& dir) const {
    std::map<std::string, std::string> out;
    // Keys are paths relative to dir; only regular files are read.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out[std::filesystem::relative(e.path(), dir).string()] = ReadFile(e.path().string());
    return out;
}

std::string InstallTree::ReadFile(std::string_view path) const {
    std::ifstream in(AbsolutePath(path), std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void InstallTree::InstallProgram(std::string_view name, const std::string& source) const {
    fs::path to = Program(name);
    std::error_code ec;
    // Writing over a hard link would change the staged file every tree shares.
    fs::remove(to, ec);  // a link to the staged program: unlink, never overwrite
    fs::copy_file(source, to, ec);
    if (ec) ADD_FAILURE() << "cannot put " << source << " in place of " << to << ": " << ec;
}

std::vector<uint32_t> InstallTree::RunningProcessesOf(std::string_view name) const {
    std::error_code ec;
    // weakly_canonical works for a program that no longer exists; a process counts only if its
    // executable matches and it is alive.
    std::string exe = fs::weakly_canonical(Program(name), ec).string();
    std::vector<uint32_t> ids;
    for (const Sys::ProcessEntry& p : Sys::ListProcesses())
        if (p.executable == exe && Sys::IsProcessAlive(p.id)) ids.push_back(p.id);
    return ids;
}

bool InstallTree::AwaitRunningCount(std::string_view name, size_t count,
                                    std::chrono::milliseconds limit) const {
    // Checks every slice until the count matches exactly; false only once a check fails past the
    // limit.
    for (const auto until = Clock::now() + limit; RunningProcessesOf(name).size() != count;
         std::this_thread::sleep_for(std::chrono::milliseconds(kPollSliceMs)))
        if (Clock::now() > until) return false;
    return true;
}

std::string InstallTree::AsTheDaemonSeesIt(const std::string& path) const {
    std::vector<uint32_t> ids = RunningProcessesOf("wexdaemon");
    // Empty unless exactly one daemon runs; /proc/<id>/root shows the path through that process's
    // root folder.
    if (ids.size() != 1) return {};
    return "/proc/" + std::to_string(ids[0]) + "/root" + path;
}

uint32_t InstallTree::RunningProcessWith(std::string_view name, std::string_view word) const {
    for (uint32_t id : RunningProcessesOf(name)) {
        // cmdline holds NUL-separated words; the first match found wins, and 0 means none.
        std::ifstream in("/proc/" + std::to_string(id) + "/cmdline", std::ios::binary);
        std::string argument;
        std::getline(in, argument, '\0');  // the program itself
        while (std::getline(in, argument, '\0'))
            if (argument == word) return id;
    }
    return 0;
}

size_t InstallTree::StopPrograms(std::chrono::milliseconds grace) const {
    auto waitGone = [](const std::vector<uint32_t>& ids, Clock::duration limit) {
        const auto until = Clock::now() + limit;
        for (;;) {
            bool any = false;
            for (uint32_t id : ids)
                any = any || Sys::IsProcessAlive(id);
            // True when every id is gone; false when the limit passes first.
            if (!any || Clock::now() > until) return !any;
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollSliceMs));
        }
    };
    size_t stopped = 0;
    for (const char* name : kTreePrograms) {
        std::vector<uint32_t> ids = RunningProcessesOf(name);
        // Counts every process found, whether it left at SIGTERM or needed the forced end.
        stopped += ids.size();
        for (uint32_t id : ids)
            ::kill(static_cast<pid_t>(id), SIGTERM);
        if (waitGone(ids, grace)) continue;
        for (uint32_t id : ids)
            if (Sys::IsProcessAlive(id)) Sys::TerminateProcess(id);
        if (!waitGone(ids, kKillWait))
            ADD_FAILURE() << "a process of " << Program(name) << " outlived SIGKILL";
    }
    return stopped;
}

bool KillDaemonAndSeeItsHostEnd(const InstallTree& tree, const std::function<void()>& after) {
    const uint32_t host = tree.RunningProcessWith("HalvexUtil", "wexcommandhost");
    const std::vector<uint32_t> daemons = tree.RunningProcessesOf("wexdaemon");
    // False without a host, with other than exactly one daemon, or if the kill fails.
    if (host == 0 || daemons.size() != 1) return false;
    if (::kill(static_cast<pid_t>(daemons[0]), SIGKILL) != 0) return false;
    after();
    // after runs once the daemon is killed; then for up to a minute the host whose arguments
    // contain "wexcommandhost" must be gone or replaced, with one last check when time is up.
    for (auto end = Clock::now() + std::chrono::minutes(1); Clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(kPollSliceMs)))
        if (tree.RunningProcessWith("HalvexUtil", "wexcommandhost") != host) return true;
    return tree.RunningProcessWith("HalvexUtil", "wexcommandhost") != host;
}

}  // namespace e2e
