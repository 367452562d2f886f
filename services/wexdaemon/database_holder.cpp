#include "services/wexdaemon/database_holder.h"

#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "assetdb/shared_state.h"
#include "platform/system/process.h"
#include "services/wexdaemon/daemon_options.h"
#include "services/wexdaemon/data_paths.h"

namespace wexd {

namespace {

constexpr std::string_view kDaemonProgramName = "wexdaemon";

bool IsDaemonProgram(std::string_view program) {
    const size_t slash = program.find_last_of('/');
    return program.substr(slash == std::string_view::npos ? 0 : slash + 1) == kDaemonProgramName;
}

// The data root a daemon process keeps: the one its command line names, else its install's.
// Empty when it cannot be told.
std::string RootOfDaemon(uint32_t process, const std::string& program) {
    const std::vector<std::string> arguments = Sys::GetProcessArguments(process);
    if (arguments.empty()) return {};
    DaemonOptions options;
    std::string error;
    if (!ParseDaemonOptions({arguments.begin() + 1, arguments.end()}, options, error)) return {};
    if (options.userData.empty()) return DataRootForProgram(program);
    if (options.userData.front() == '/') return options.userData;
    // Named from the folder it was started in.
    std::error_code failed;
    const std::filesystem::path folder =
        std::filesystem::read_symlink("/proc/" + std::to_string(process) + "/cwd", failed);
    return failed ? std::string() : (folder / options.userData).string();
}

bool MeetsInTheSameBlock(const std::string& root, const std::string& otherRoot) {
    if (otherRoot.empty()) return false;
    const SharedStateNames ours = SharedStateNamesFor(DataPaths{root}.Database());
    return !ours.mapping.empty() &&
           ours.mapping == SharedStateNamesFor(DataPaths{otherRoot}.Database()).mapping;
}

}  // namespace

std::string DatabaseHeldOutOfReach(const std::string& root, uint32_t holder) {
    uint32_t user = 0;
    if (holder == 0 || !Sys::GetProcessUser(holder, user)) return {};
    // Only the superuser may read the executable of another user's process: without it, the
    // holder is named by its process and user.
    const std::string program = Sys::GetProcessExecutable(holder);
    const bool daemon = IsDaemonProgram(program);
    if (daemon && user == ::geteuid() && MeetsInTheSameBlock(root, RootOfDaemon(holder, program)))
        return {};
    // A daemon that let go of the lock as it stopped may have ended between the reads above,
    // leaving its program or root unread: it held nothing out of reach.
    if (!Sys::IsProcessAlive(holder)) return {};
    std::string who = "process " + std::to_string(holder) + " of user " + std::to_string(user);
    if (daemon)
        return root + " is held by another asset-database daemon (" + who + ", " + program +
               "), which this command cannot reach";
    if (!program.empty()) who += " (" + program + ")";
    return root + " is held by " + who + ", which this command cannot reach";
}

}  // namespace wexd
