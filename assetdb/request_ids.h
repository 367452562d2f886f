// The message ids of the daemon requests and one-way posts that carry asset work: one table for
// the client's request wrappers and the daemon that answers them. The ids are the wire format;
// the daemon link's own ids (keep-alive, command host, event answers, close) live with the link.
#pragma once

#include <cstdint>

enum WEXMessageId : uint32_t {
    kWEXRequestSearchAssets = 2,
    kWEXRequestStartRepair = 3,
    kWEXRequestRepairProgress = 4,
    kWEXRequestAssetConfig = 20,
    kWEXRequestAssetInfo = 21,
    kWEXRequestResolveAssetPath = 23,
    kWEXRequestResolveAssetId = 26,
    kWEXRequestUpdatedAsset = 27,
    kWEXRequestAssetDescription = 28,
    kWEXRequestThumbnailPath = 29,
    kWEXRequestOpenAssetForEdit = 30,
    kWEXRequestCloseHandle = 31,
    kWEXRequestHandlePath = 32,
    kWEXRequestRevertAsset = 33,
    kWEXRequestCommitAsset = 34,
    kWEXRequestCreateAsset = 35,
    kWEXRequestDeleteAsset = 36,
    kWEXRequestValidation = 38,
    kWEXRequestInstallFromPath = 39,
    kWEXRequestInstallArchive = 40,
    kWEXRequestDependencyList = 42,
    kWEXRequestObsoletes = 43,
    kWEXRequestExportAsset = 48,
    kWEXPostAssetFavorite = 50,
    kWEXPostImportKeywords = 54,
    kWEXRequestGenerateKUID = 58,
    kWEXRequestSelectDownloads = 74,
    kWEXRequestAuthorRecord = 90,
    kWEXRequestReadSettings = 100,
    kWEXRequestWriteSettings = 101,
    kWEXRequestGetSetting = 102,
    kWEXRequestOnlineLocalData = 121,
    kWEXPostOnlineLocalData = 122,
    kWEXRequestVendrixAccess = 135,
    kWEXRequestTexture = 181,
    kWEXRequestResolveVendrixAsset = 230,
    kWEXPostOnlineNotice = 231,
    kWEXRequestVendrixInfo = 232,
    kWEXRequestQuiesce = 235,
    kWEXRequestIsQuiescent = 236,
    kWEXRequestOnline240 = 240,
    kWEXPostOnline241 = 241,
    kWEXRequestOnline242 = 242,
    kWEXRequestInstalledBuilds = 253,
    kWEXPostRepairDatabase = 256,
};

// What request 30 opens an asset for: an optional word after its flag. A payload without it
// opens for edit, as every opening for edit sends it; an opening to read makes no editing copy
// and leaves the asset as it was once its handle closes. An opening for an archive install
// opens for edit on an empty editing folder, an editing copy the asset had (the user's edit)
// moved whole into the backups first, in the same step; its reply goes on after the folder:
// bool, it was open for edit; text, where its copy was kept; text, why it could not be kept
// (no handle then, the folder being the copy left as it was); text, why it was not opened (no
// handle then); bool, the disk is full. Request 35 takes the same word after the name: an
// asset created for an archive install, whose reply goes on after the folder with the last two.
// The install holds what it opened or created until it commits it, reverts it or closes its
// handle: an opening for edit is refused meanwhile, and a daemon cut off before then takes the
// install's copy out at its next start.
enum WEXOpenMode : uint32_t {
    kWEXOpenModeEdit = 0,
    kWEXOpenModeRead = 1,
    kWEXOpenModeInstall = 2,
};
