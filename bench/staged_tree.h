// What the benchmarks that run the staged programs share: running a program with its output
// discarded, and a temporary copy of this build's staged install tree (programs hard-linked, so
// the build's own stage stays clean) that is removed, its daemon closed, when the copy goes.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// Runs a program from `dir` (empty: this one's), its standard output and error written to the
// files named (made when missing); its exit code, or -1 when it did not run or end.
inline int RunWithOutput(const std::string& program, const std::vector<std::string>& args,
                         const std::string& dir, const std::string& out, const std::string& err) {
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT, 0600);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = 0;
    int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Runs a program with its output discarded.
inline int RunQuietly(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir = {}) {
    return RunWithOutput(program, args, dir, "/dev/null", "/dev/null");
}

// A copy of the staged tree under a new folder in /tmp: `Top()/install` is the install root,
// `Top()/work` the folder the program is run from.
class StagedTree {
public:
    explicit StagedTree(const char* prefix) {
        std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) return;
        top_ = tmpl;
        std::error_code ec;
        std::filesystem::copy(HALVEX_STAGE_DIR, top_ + "/install",
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::create_hard_links,
                              ec);
        std::filesystem::create_directories(top_ + "/work", ec);
        ok_ = !ec;
    }
    ~StagedTree() {
        if (top_.empty()) return;
        Utility({"closewexdaemon"});
        std::error_code ec;
        std::filesystem::remove_all(top_, ec);
    }
    StagedTree(const StagedTree&) = delete;
    StagedTree& operator=(const StagedTree&) = delete;

    bool Ok() const { return ok_; }
    const std::string& Top() const { return top_; }
    std::string Install() const { return top_ + "/install"; }
    std::string UserData() const { return top_ + "/install/UserData"; }
    std::string Work() const { return top_ + "/work"; }
    // HalvexUtil run from the work folder.
    int Utility(const std::vector<std::string>& args) const {
        return RunQuietly(Install() + "/bin/HalvexUtil", args, Work());
    }

private:
    std::string top_;
    bool ok_ = false;
};

}  // namespace bench
