// Who holds the database when a daemon finds its instance lock taken. A daemon of this install
// and user that meets its clients in the same shared-state block is one the launching command
// reaches: it serves once it is up, or lets go as it stops, and the copy that found it leaves
// quietly. Any other holder (a daemon of another user, one reached through another install tree
// whose UserData leads to the same folder, one started on another spelling of the folder, or a
// program that is no daemon) never serves that command, which is told at once who it is.
#pragma once

#include <cstdint>
#include <string>

namespace wexd {

// Why the command that launched the daemon of data root `root` cannot be served by `holder`,
// the process holding the root's lock: "<root> is held by another asset-database daemon
// (process N of user U, <its program>), which this command cannot reach". Empty when it can be,
// or when the holder is unknown (0) or has gone meanwhile.
std::string DatabaseHeldOutOfReach(const std::string& root, uint32_t holder);

}  // namespace wexd
