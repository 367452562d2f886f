// installfrompath: installs the asset folder named, or every asset folder below a plain folder.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cli/command_handlers.h"
#include "cli/folder_install.h"
#include "platform/kiv/base/file.h"

namespace {

// Why the folder cannot be walked, in the system's words ("Too many levels of symbolic links",
// "Permission denied", "Not a directory"); empty when it is a folder. A file is no more an asset
// tree than a path that leads nowhere.
std::string WhyNotAFolder(std::string_view folder) {
    const std::string path = Kiv::File::ResolveCase(folder);
    struct stat st;
    int error = 0;
    if (path.empty())
        error = ENOENT;
    else if (::stat(path.c_str(), &st) != 0)
        error = errno;
    else if (!S_ISDIR(st.st_mode))
        error = ENOTDIR;
    return error == 0 ? std::string() : std::strerror(error);
}

}  // namespace

int RunInstallFromPathCommand(CommandContext& context) {
    if (context.MissingArgument()) {
        AddCommandError(context.log, kMissingInputPathMessage);
        return kCommandFailed;
    }
    Kiv::File::Path folder = ResolveFromStartFolder(context.argument);
    folder.Normalize();
    const std::string whyNot = WhyNotAFolder(folder.view());
    if (!whyNot.empty()) {
        AddCommandError(context.log, std::string(kInvalidInputPathMessage) + " " + folder.str() +
                                         ": " + whyNot + ".");
        return kCommandFailed;
    }
    FolderInstallCount count = InstallFromFolderTree(folder.view(), context.log);
    if (count.handedOver == 0) {
        AddCommandError(context.log, "No asset folder was found in " + folder.str() + ".");
        return kCommandFailed;
    }
    // Each failed install has its error in the log already, from the daemon.
    return count.failed == 0 ? 0 : kCommandFailed;
}
