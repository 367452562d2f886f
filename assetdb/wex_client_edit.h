// Requests that open, create, commit, revert and delete assets, and the folder of an opened
// asset. An opened asset is held by a WEXAssetHandle; the last copy of it closes the daemon's
// handle. A commit or delete the daemon confirms drops the asset's cached spec.
#pragma once

#include <cstdint>
#include <string_view>

#include "assetdb/asset_handle.h"
#include "configdata/kuid.h"
#include "platform/kiv/base/pstring.h"
#include "platform/kiv/base/text.h"

class ResultsLog;

// What an opening (or a creating) for an archive install found of an edit the user had, and did
// with it, and why it failed when it did.
struct WEXInstallOpening {
    // The editing folder handed out, empty for the archive's files; when the edit could not be
    // kept, the editing copy left as it was.
    Kiv::String folder;
    bool wasOpen = false;  // the asset was open for edit: its copy held the user's work
    Kiv::String keptIn;    // where that copy went, whole, in the backups
    Kiv::String notKept;   // why it could not go there (no handle then)
    // Why the daemon did not open or create the asset (no handle then): the editing folder it
    // could not make, with the system's reason, or what held the asset; empty when the daemon
    // said nothing (it was not reached, say).
    Kiv::String notMade;
    bool diskFull = false;  // it failed because the disk is full
};

namespace WEXClient {

// Opens the asset for editing: a handle (open flag set, with the asset's name and the folder
// of its editable copy, and the caller's flag byte), and that folder in `folder` when given.
// The asset stays open for edit after the handle closes, until a commit or a revert. An empty
// handle when the daemon opened nothing, answered without a handle, or cannot be reached; why
// the daemon could not open an asset it holds (an editing copy it could not write) goes into
// `log` when given. The flag is the daemon's.
WEXAssetHandle OpenAssetForEdit(const KUID& asset, bool flag, uint8_t handleFlags = 0,
                                Kiv::String* folder = nullptr, ResultsLog* log = nullptr);

// Opens the asset only to read its files: a handle as above on the folder that holds the asset
// as it stands (its editing copy, edits and all, while it is open for edit; else its installed
// folder). Nothing is copied or changed: once the handle closes the asset is as it was. Such a
// handle cannot commit or revert. Failures as for OpenAssetForEdit.
WEXAssetHandle OpenAssetToRead(const KUID& asset, Kiv::String* folder = nullptr,
                               ResultsLog* log = nullptr);

// Opens the asset for edit for an archive install, deciding in the daemon, in one step with the
// opening, what becomes of an edit the user had: a handle (as OpenAssetForEdit's) on an empty
// editing folder, the user's editing copy, when the asset was open for edit, moved whole into
// the backups first. An edit that cannot be kept there is left as it was, and so is the asset:
// no handle, and `opening` says why. The install holds the asset as CreateAssetForInstall's does;
// why it could not be opened goes into `opening` (notMade, diskFull) as well as into `log`.
WEXAssetHandle OpenAssetForInstall(const KUID& asset, WEXInstallOpening& opening,
                                   ResultsLog* log = nullptr);

// Creates an asset under the given name: a handle on the KUID the daemon made, with its name
// and folder (open flag clear). An empty handle as above; a name over 65,535 bytes is refused
// with a warning.
WEXAssetHandle CreateAsset(const KUID& asset, bool flag, std::string_view name,
                           uint8_t handleFlags = 0);

// Creates the asset for an archive install, as CreateAsset does; the install holds it until it
// commits it or lets go of its handle (a daemon cut off before then takes it out at its next
// start). Why it could not be made goes into `opening` (notMade, diskFull).
WEXAssetHandle CreateAssetForInstall(const KUID& asset, std::string_view name,
                                     WEXInstallOpening& opening);

// The folder of the opened asset, and its name when asked. A handle that is open answers from
// its block; otherwise the daemon is asked and its answer stored in the block, which is then
// open. True when the folder is not empty. An empty handle gives false, no name and an empty
// path; a daemon that cannot be reached gives false with both left as they were.
bool GetHandlePath(WEXAssetHandle& handle, Kiv::String& path, Kiv::PString* name = nullptr);

// Reverts the opened asset to its stored state: the daemon's answer. The handle is released
// afterwards in any case. False without an asset on the handle or without an answer. A revert
// the daemon confirms has ended the daemon's handle, which no copy then closes again.
bool RevertAsset(WEXAssetHandle& handle, ResultsLog* log);

// Commits the opened asset: true when committed, with the daemon's second answer in `second`
// when given. The open flag is cleared in any case; after a commit the handle's flag byte is
// cleared and the asset's cached spec dropped, and the daemon's handle, which the commit ended,
// is never closed again. False without an asset on the handle or without an answer. The flags
// word is the daemon's.
bool CommitAsset(WEXAssetHandle& handle, uint32_t flags, bool* second, ResultsLog* log);

// Deletes the asset: the daemon's answer; after a delete the asset's cached spec is dropped.
// False without an answer.
bool DeleteAsset(const KUID& asset, bool flag, ResultsLog* log);

}  // namespace WEXClient
