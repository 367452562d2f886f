// Test support: a piece of a test run as another user, for what a process may not do to what
// another user owns (change its mode, remove entries from its folder), which the superuser is
// never refused. The test process must be the superuser; the child then runs as "nobody"
// (65534), which owns nothing, so entries the test makes as the superuser are another user's
// to it.
#pragma once

#include <grp.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/support/child_process.h"

namespace testsupport {

constexpr uid_t kAnotherUser = 65534;

// Whether RunAsAnotherUser can run here.
inline bool CanRunAsAnotherUser() {
    return ::geteuid() == 0;
}

// Gives the entry to the other user (the folders a test makes for it to work in).
inline bool GiveToAnotherUser(const std::string& path) {
    return ::lchown(path.c_str(), kAnotherUser, kAnotherUser) == 0;
}

// Runs body in a child process as the other user: its output and exit code come back as
// RunInChild's (exit code 251 when the child could not become that user).
inline ChildResult RunAsAnotherUser(const std::function<void()>& body) {
    return RunInChild([&] {
        if (::setgroups(0, nullptr) != 0 ||
            ::setresgid(kAnotherUser, kAnotherUser, kAnotherUser) != 0 ||
            ::setresuid(kAnotherUser, kAnotherUser, kAnotherUser) != 0)
            ::_exit(251);
        body();
    });
}

}  // namespace testsupport
