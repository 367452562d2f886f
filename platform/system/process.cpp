#include "platform/system/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/system/entry_open.h"

namespace Sys {

namespace {

// What the launch's helper processes tell the caller through the status pipe. Each message is
// one write of 8 bytes, which a pipe never interleaves.
struct LaunchMessage {
    int32_t kind;
    int32_t value;
};
constexpr int32_t kMessagePid = 1;     // value: the program's process id
constexpr int32_t kMessageFailed = 2;  // value: errno of the step that failed

void Tell(int fd, int32_t kind, int32_t value) {
    LaunchMessage m{kind, value};
    ssize_t r;
    do {
        r = ::write(fd, &m, sizeof m);
    } while (r < 0 && errno == EINTR);
}

// Marks every descriptor from 3 on close-on-exec. Only async-signal-safe calls: this runs
// between fork and exec.
void CloseOnExecFromThree() {
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
    long max = ::sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    for (int fd = 3; fd < max; ++fd)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void ResetSignals() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// What the program runs with: this process's environment, with the request's entries added or
// put in place of those of the same name.
std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> entries;
    auto name = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        for (const std::string& x : extra)
            replaced = replaced || name(x) == name(entry);
        if (!replaced) entries.emplace_back(entry);
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& t : texts)
        pointers.push_back(t.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The descriptor itself when its number is above those the program's are put on (0 to 3), else
// a close-on-exec copy above them; -1 when no copy can be made. A caller started with its
// standard descriptors closed holds what it opened since under their numbers: its channel as 2,
// say, which the program's standard error would otherwise be put over.
int AboveProgramsOwn(int fd) {
    return fd < 0 || fd > 3 ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, 4);
}

// The program's side of the launch, in the grandchild; never returns. `in` and `out` are open
// (close-on-exec) for its standard input and output.
[[noreturn]] void ExecProgram(int status, const char* file, char* const* argv, char* const* envp,
                              const char* directory, int in, int out, int handedOn) {
    ResetSignals();
    const int own = AboveProgramsOwn(status);
    if (own < 0) {
        Tell(status, kMessageFailed, errno);
        ::_exit(127);
    }
    status = own;
    in = AboveProgramsOwn(in);
    out = AboveProgramsOwn(out);
    const int kept = AboveProgramsOwn(handedOn);
    if (in < 0 || out < 0 || (handedOn >= 0 && kept < 0)) {
        Tell(status, kMessageFailed, errno);
        ::_exit(127);
    }
    if (directory != nullptr && ::chdir(directory) != 0) {
        Tell(status, kMessageFailed, errno);
        ::_exit(127);
    }
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) {
        Tell(status, kMessageFailed, errno);
        ::_exit(127);
    }
    CloseOnExecFromThree();
    // Above 3 by now, so dup2 puts it there without close-on-exec.
    if (kept >= 0 && ::dup2(kept, 3) < 0) {
        Tell(status, kMessageFailed, errno);
        ::_exit(127);
    }
    ::execve(file, argv, envp);
    Tell(status, kMessageFailed, errno);
    ::_exit(127);
}

std::string ReadLink(const std::string& path) {
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            return buffer;
        }
        if (buffer.size() >= 65536) return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string ProcPath(ProcessId id, const char* leaf) {
    return "/proc/" + std::to_string(id) + "/" + leaf;
}

// The path taken from the current folder, so that the program's own working folder does not
// change what it names.
bool MakeAbsolute(std::string& path) {
    if (path.empty() || path[0] == '/') return true;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return false;
    path = std::string(cwd) + "/" + path;
    return true;
}

bool ValidId(ProcessId id) {
    return id != 0 && id <= static_cast<ProcessId>(INT_MAX);
}

}  // namespace

ProcessId LaunchDetached(const LaunchRequest& request) {
    if (request.file.empty()) {
        errno = ENOENT;
        return 0;
    }

    // Everything the child needs is made before fork: after it, only async-signal-safe calls.
    std::string file = request.file;
    if (!MakeAbsolute(file)) return 0;
    // The output is opened here, where nothing waits on it: an open in the program's process
    // that waited (on a fifo) would hold this call, and its caller, with it.
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in == -1) return 0;
    int out = request.outputFile;
    int ownOutput = -1;
    if (out == -1) {
        if (request.outputPath.empty()) {
            ownOutput = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        } else {
            // What a program prints is its user's business alone.
            const EntryOpen opened = OpenOwnFileToWrite(AT_FDCWD, request.outputPath.c_str(),
                                                        OwnFileWrite::kAppend, ownOutput);
            if (opened != EntryOpen::kOpened && opened != EntryOpen::kFailed) errno = EINVAL;
        }
        out = ownOutput;
    }
    struct Descriptors {
        int in;
        int own;
        ~Descriptors() {
            const int why = errno;
            ::close(in);
            if (own != -1) ::close(own);
            errno = why;
        }
    } held{in, ownOutput};
    if (out == -1) return 0;
    std::vector<std::string> args;
    args.push_back(request.file);
    args.insert(args.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv = Pointers(args);
    std::vector<std::string> environment = ProgramEnvironment(request.environment);
    std::vector<char*> envp = Pointers(environment);
    const char* directory = request.directory.empty() ? nullptr : request.directory.c_str();

    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) return 0;
    pid_t child = ::fork();
    if (child < 0) {
        const int why = errno;
        ::close(status[0]);
        ::close(status[1]);
        errno = why;
        return 0;
    }
    if (child == 0) {
        ::close(status[0]);
        ::setsid();
        pid_t program = ::fork();
        if (program == 0)
            ExecProgram(status[1], file.c_str(), argv.data(), envp.data(), directory, in, out,
                        request.handedOn);
        if (program < 0)
            Tell(status[1], kMessageFailed, errno);
        else
            Tell(status[1], kMessagePid, static_cast<int32_t>(program));
        ::_exit(0);
    }

    ::close(status[1]);
    int childStatus;
    while (::waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {
    }
    // The pipe reaches its end once the program has been executed (close-on-exec) or has
    // given up.
    ProcessId program = 0;
    int failure = 0;
    LaunchMessage m;
    for (;;) {
        ssize_t r = ::read(status[0], &m, sizeof m);
        if (r < 0 && errno == EINTR) continue;
        if (r != static_cast<ssize_t>(sizeof m)) break;
        if (m.kind == kMessagePid)
            program = static_cast<ProcessId>(m.value);
        else
            failure = m.value != 0 ? m.value : EIO;
    }
    ::close(status[0]);
    // No word at all: the helper process died before it could say anything.
    if (failure == 0 && program == 0) failure = ECHILD;
    errno = failure;
    return failure != 0 ? 0 : program;
}

std::vector<ProcessEntry> ListProcesses() {
    std::vector<ProcessEntry> list;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return list;
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        unsigned long id = std::strtoul(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || !ValidId(static_cast<ProcessId>(id))) continue;
        std::string exe = GetProcessExecutable(static_cast<ProcessId>(id));
        if (!exe.empty()) list.push_back({static_cast<ProcessId>(id), std::move(exe)});
    }
    ::closedir(proc);
    return list;
}

std::string GetProcessExecutable(ProcessId id) {
    if (!ValidId(id)) return {};
    std::string exe = ReadLink(ProcPath(id, "exe"));
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe.size() > kDeleted.size() && exe.ends_with(kDeleted))
        exe.resize(exe.size() - kDeleted.size());
    return exe;
}

bool IsProcessAlive(ProcessId id) {
    if (!ValidId(id)) return false;
    std::ifstream status(ProcPath(id, "status"));
    std::string line;
    bool running = false;
    bool isProcess = false;
    while (std::getline(status, line)) {
        if (line.rfind("State:", 0) == 0) {
            size_t s = line.find_first_not_of(" \t", 6);
            running = s != std::string::npos && line[s] != 'Z' && line[s] != 'X';
        } else if (line.rfind("Tgid:", 0) == 0) {
            isProcess = std::strtoul(line.c_str() + 5, nullptr, 10) == id;
        }
    }
    return running && isProcess;
}

bool GetProcessUser(ProcessId id, uint32_t& user) {
    if (!ValidId(id)) return false;
    std::ifstream status(ProcPath(id, "status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) != 0) continue;
        // Real, effective, saved and file-system user, in that order.
        unsigned long ids[2];
        char* at = line.data() + 4;
        for (unsigned long& value : ids) {
            char* end = nullptr;
            value = std::strtoul(at, &end, 10);
            if (end == at) return false;
            at = end;
        }
        user = static_cast<uint32_t>(ids[1]);
        return true;
    }
    return false;
}

std::vector<std::string> GetProcessArguments(ProcessId id) {
    std::vector<std::string> arguments;
    if (!ValidId(id)) return arguments;
    std::ifstream cmdline(ProcPath(id, "cmdline"), std::ios::binary);
    std::string argument;
    while (std::getline(cmdline, argument, '\0'))
        arguments.push_back(argument);
    return arguments;
}

ProcessId FindLockHolder(int fd) {
    struct stat file;
    if (::fstat(fd, &file) != 0) return 0;
    // "1: FLOCK  ADVISORY  WRITE 4321 08:01:1835010 0 EOF": the process, then the file as
    // "major:minor:inode" (the device in hex). A process waiting for the lock is listed with
    // "->" and holds nothing. Some file systems give stat another device than the list's, so a
    // lock on the inode alone is taken when no lock names both.
    std::ifstream locks("/proc/locks");
    std::string line;
    ProcessId onInode = 0;
    while (std::getline(locks, line)) {
        std::istringstream words(line);
        std::string previous;
        std::string word;
        unsigned int major = 0;
        unsigned int minor = 0;
        unsigned long long inode = 0;
        bool found = false;
        while (!found && words >> word) {
            if (word == "->") break;
            char end = 0;
            found = std::sscanf(word.c_str(), "%x:%x:%llu%c", &major, &minor, &inode, &end) == 3;
            if (!found) previous = word;
        }
        if (!found || inode != file.st_ino) continue;
        char* end = nullptr;
        const unsigned long pid = std::strtoul(previous.c_str(), &end, 10);
        if (end == previous.c_str() || *end != '\0' || !ValidId(static_cast<ProcessId>(pid)))
            continue;
        if (major == ::major(file.st_dev) && minor == ::minor(file.st_dev))
            return static_cast<ProcessId>(pid);
        if (onInode == 0) onInode = static_cast<ProcessId>(pid);
    }
    return onInode;
}

bool TerminateProcess(ProcessId id) {
    return ValidId(id) && ::kill(static_cast<pid_t>(id), SIGKILL) == 0;
}

ProcessId GetCurrentProcessId() {
    return static_cast<ProcessId>(::getpid());
}

void OpenClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Those below it are open by now, so the open takes this number, the lowest free one.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened > fd) ::close(opened);
    }
}

}  // namespace Sys
