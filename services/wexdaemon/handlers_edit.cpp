// The requests that open assets for editing, create them, and commit or revert their editing
// copies. Handles are the store's: every handle on one asset shares its one editing copy, and
// committing or reverting through one closes them all, so a later commit through another
// answers false with a report line saying why.
#include <functional>

#include "assetdb/asset_handle.h"
#include "assetdb/request_ids.h"
#include "services/wexdaemon/asset_info_answer.h"
#include "services/wexdaemon/asset_store.h"
#include "services/wexdaemon/command_host_manager.h"
#include "services/wexdaemon/daemon_log.h"
#include "services/wexdaemon/handlers.h"
#include "services/wexdaemon/request_report.h"
#include "services/wexdaemon/vendrix_service.h"

namespace wexd {

namespace {

constexpr uint64_t kNoHandle = WEXAssetHandle::kNoDaemonHandle;
// Commit flag: the copy is the asset as archived.
constexpr uint32_t kCommitAsArchived = 4;

// What a failed change of an opened asset reports.
std::string Explain(const StoreResult& result, uint64_t handle) {
    if (result.status == StoreStatus::kNotFound)
        return "handle " + std::to_string(handle) +
               " holds no asset open for edit: it was closed, or its asset was committed or "
               "reverted through another handle";
    return result.message;
}

// Changes the asset a handle holds; a refusal becomes a report line naming the asset.
bool ChangeThroughHandle(AssetStore& store, RequestReport& report, uint64_t handle,
                         const char* what, const std::function<StoreResult()>& change) {
    std::optional<KUID> kuid = store.HandleAssetOrEnded(handle);
    StoreResult result = change();
    if (!result.Ok())
        report.Error(kuid.value_or(KUID::kNull),
                     std::string("unable to ") + what + ": " + Explain(result, handle));
    return result.Ok();
}

// The shown name of a held asset; none for an asset the store does not hold.
Kiv::PString ShownName(AssetStore& store, const KUID& kuid) {
    std::optional<AssetRecord> record = store.Find(kuid);
    return record ? Kiv::PString(AssetShownName(*record)) : Kiv::PString();
}

// What request 30 was to open the asset for, as a refusal names it.
const char* OpenedFor(uint32_t mode) {
    switch (mode) {
        case kWEXOpenModeRead:
            return "to read";
        case kWEXOpenModeEdit:
        case kWEXOpenModeInstall:
            return "for edit";
        default:
            return "it";
    }
}

// The requester of an opening for an archive install, which holds the asset's copy: it has gone
// once its link has ended (none in tests that run handlers alone: it is there while its handle
// is).
InstallHolder HolderOf(RequestContext& context) {
    InstallHolder holder;
    if (const std::shared_ptr<NoteSink>& link = context.Link())
        holder.gone = [link = std::weak_ptr<NoteSink>(link)] {
            std::shared_ptr<NoteSink> held = link.lock();
            return !held || held->IsGone();
        };
    return holder;
}

// The end of an archive install's reply to its opening or creating: why the asset could not be
// opened or made (empty when it was), and whether the disk was full.
void WriteInstallFailure(TBuffer& reply, const StoreResult& result) {
    reply.WriteString(result.Ok() ? std::string() : result.message);
    reply.WriteBool(!result.Ok() && IsDiskFull(result.systemError));
}

// A handle the command host opens during a call is reverted should the call fail.
void NoteHandle(HandlerServices& services, RequestContext& context, uint64_t handle) {
    if (handle == kNoHandle) return;
    if (CommandHostManager* host = services.Host()) host->NoteHandle(context.LinkId(), handle);
}

}  // namespace

void AddEditRequests(RequestTable& table, const std::shared_ptr<HandlerServices>& services) {
    // The flag is not used: every opening for edit makes or shares the editing copy. The word
    // after it, when there, says what the asset is opened for; an opening to read changes
    // nothing. Why an asset the store holds could not be opened reaches the requester as a
    // report line; an asset it does not hold is answered with no handle alone. An opening for
    // an archive install answers what became of the user's edit besides; an edit that could not
    // be kept is the requester's to tell, with the folder left as it was. It also answers why
    // the asset could not be opened, and whether the disk is full, for the install to say and to
    // stop on.
    table.Add(kWEXRequestOpenAssetForEdit, "open for edit", 0, [services](RequestContext& context) {
        RequestReport report(context);
        TStream& payload = context.Payload();
        KUID kuid;
        kuid.Read(payload);
        bool flag = false;
        payload.ReadBool(flag);
        uint32_t mode = kWEXOpenModeEdit;
        if (!payload.HasError() && !payload.AtEnd()) payload.ReadU32(mode);
        uint64_t handle = kNoHandle;
        std::string folder;
        InstallOpening opening;
        StoreResult result{StoreStatus::kBadAsset, "the request could not be read"};
        if (PayloadWhole(context, "open for edit")) {
            if (mode == kWEXOpenModeRead) {
                result = services->Store().OpenToRead(kuid, handle, folder);
            } else if (mode == kWEXOpenModeEdit || mode == kWEXOpenModeInstall) {
                const InstallHolder holder = HolderOf(context);
                const bool install = mode == kWEXOpenModeInstall;
                result = install ? services->Store().OpenForInstall(kuid, handle, folder, opening,
                                                                    holder)
                                 : services->Store().OpenForEdit(kuid, handle, folder);
                // An asset only the content service holds is known here: opening it for edit
                // starts a fresh editing copy, as creating it would. There is nothing to read.
                if (result.status == StoreStatus::kNotFound) {
                    std::shared_ptr<const VendrixListing> listing = services->Vendrix().Listing();
                    if (const ListedAsset* listed = listing->Find(kuid))
                        result = services->Store().CreateAsset(
                            kuid, AssetShownName(ListedRecord(*listed)), handle, folder,
                            install ? &holder : nullptr);
                }
            } else {
                result = {StoreStatus::kBadAsset,
                          "the request names no known way to open (" + std::to_string(mode) + ")"};
            }
            if (!opening.notKept.empty()) {
                folder = services->Store().EditingFolder(kuid);
            } else if (!result.Ok()) {
                if (result.status == StoreStatus::kNotFound)
                    DaemonLog("open of %s: %s", kuid.ToString().c_str(), result.message.c_str());
                else
                    report.Error(kuid, std::string("unable to open ") + OpenedFor(mode) + ": " +
                                           result.message);
                folder.clear();
            }
            if (!result.Ok()) handle = kNoHandle;
        }
        report.Send();
        NoteHandle(*services, context, handle);
        context.Reply().WriteU64(handle);
        context.Reply().WritePString(handle == kNoHandle ? Kiv::PString()
                                                         : ShownName(services->Store(), kuid));
        context.Reply().WriteString(folder);
        if (mode == kWEXOpenModeInstall) {
            context.Reply().WriteBool(opening.wasOpen);
            context.Reply().WriteString(opening.keptIn);
            context.Reply().WriteString(opening.notKept);
            WriteInstallFailure(context.Reply(), result);
        }
    });

    table.Add(kWEXRequestCloseHandle, "close handle", 0, [services](RequestContext& context) {
        uint64_t handle = 0;
        context.Payload().ReadU64(handle);
        if (!PayloadWhole(context, "close handle")) return;
        StoreResult result = services->Store().CloseHandle(handle);
        if (!result.Ok())
            DaemonLog("close handle %llu: %s", static_cast<unsigned long long>(handle),
                      result.message.c_str());
    });

    table.Add(kWEXRequestHandlePath, "handle path", 0, [services](RequestContext& context) {
        uint64_t handle = 0;
        context.Payload().ReadU64(handle);
        std::optional<KUID> kuid;
        std::string folder;
        if (PayloadWhole(context, "handle path")) {
            kuid = services->Store().HandleAsset(handle);
            folder = services->Store().HandleFolder(handle);
        }
        std::optional<AssetRecord> record;
        if (kuid && !folder.empty()) record = services->Store().Find(*kuid);
        context.Reply().WritePString(record ? Kiv::PString(AssetShownName(*record))
                                            : Kiv::PString());
        context.Reply().WriteString(record ? folder : std::string());
    });

    table.Add(kWEXRequestRevertAsset, "revert", 0, [services](RequestContext& context) {
        RequestReport report(context);
        uint64_t handle = 0;
        context.Payload().ReadU64(handle);
        AssetStore& store = services->Store();
        bool reverted = PayloadWhole(context, "revert") &&
                        ChangeThroughHandle(store, report, handle, "revert",
                                            [&] { return store.Revert(handle); });
        report.Send();
        context.Reply().WriteBool(reverted);
    });

    // The second answer tells whether the commit made a new asset (its first commit). Flags:
    // 4, the copy is as an archive brought it (its dsid matched), so the asset is not marked
    // locally modified; 2 and 8 are only logged; 0 a change made here.
    table.Add(kWEXRequestCommitAsset, "commit", kRequestRunsLong,
              [services](RequestContext& context) {
                  RequestReport report(context);
                  uint64_t handle = 0;
                  uint32_t flags = 0;
                  context.Payload().ReadU64(handle);
                  context.Payload().ReadU32(flags);
                  CommitInfo info;
                  info.asArchived = (flags & kCommitAsArchived) != 0;
                  if ((flags & ~kCommitAsArchived) != 0)
                      DaemonLog("commit of handle %llu with flags %u",
                                static_cast<unsigned long long>(handle), flags);
                  AssetStore& store = services->Store();
                  ConvertTexturesBeforeCommit(*services, context, report, handle);
                  const KUID kuid = store.HandleAsset(handle).value_or(KUID::kNull);
                  // What the commit left out of the copy is said before whatever ended it.
                  bool committed = PayloadWhole(context, "commit") &&
                                   ChangeThroughHandle(store, report, handle, "commit", [&] {
                                       StoreResult result = store.Commit(handle, &info);
                                       for (const std::string& line : info.warnings)
                                           report.Warning(kuid, line);
                                       return result;
                                   });
                  report.Send();
                  context.Reply().WriteBool(committed);
                  context.Reply().WriteBool(committed && info.firstCommit);
              });

    // A null KUID asks for a new one; the flag is not used. The word after the name, when there,
    // says what the asset is made for: an archive install holds what it creates until it
    // commits or lets go of it, and is answered why the asset could not be made, and whether the
    // disk is full, besides.
    table.Add(kWEXRequestCreateAsset, "create", 0, [services](RequestContext& context) {
        TStream& payload = context.Payload();
        KUID kuid;
        kuid.Read(payload);
        bool flag = false;
        payload.ReadBool(flag);
        std::string name;
        payload.ReadString(name);
        uint32_t mode = kWEXOpenModeEdit;
        if (!payload.HasError() && !payload.AtEnd()) payload.ReadU32(mode);
        uint64_t handle = kNoHandle;
        std::string folder;
        StoreResult result{StoreStatus::kBadAsset, "the request could not be read"};
        if (PayloadWhole(context, "create")) {
            int32_t user = 0;
            std::string noKuid = "no KUID to give it";
            if (kuid.IsNull() && services->GeneratingUserId(user)) {
                std::string whyNot;
                kuid = services->Store().GenerateKUID(user, &whyNot);
                if (!whyNot.empty()) noKuid = "no KUID to give it: " + whyNot;
            }
            const InstallHolder holder = HolderOf(context);
            if (kuid.IsNull())
                result = {StoreStatus::kBadAsset, noKuid};
            else if (mode != kWEXOpenModeEdit && mode != kWEXOpenModeInstall)
                result = {StoreStatus::kBadAsset, "the request names no known way to create (" +
                                                      std::to_string(mode) + ")"};
            else
                result = services->Store().CreateAsset(
                    kuid, name, handle, folder, mode == kWEXOpenModeInstall ? &holder : nullptr);
            if (!result.Ok()) {
                DaemonLog("create %s: %s", kuid.ToString().c_str(), result.message.c_str());
                handle = kNoHandle;
                folder.clear();
            }
        }
        bool made = handle != kNoHandle;
        NoteHandle(*services, context, handle);
        context.Reply().WriteU64(handle);
        (made ? kuid : KUID::kNull).Write(context.Reply());
        context.Reply().WritePString(made ? ShownName(services->Store(), kuid) : Kiv::PString());
        context.Reply().WriteString(folder);
        if (mode == kWEXOpenModeInstall) WriteInstallFailure(context.Reply(), result);
    });
}

}  // namespace wexd
