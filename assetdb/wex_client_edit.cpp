/*
 * Client side of an asset's edit life cycle: opening it (for edit, to read, or for an install),
 * creating it, asking a handle's folder, committing, reverting and deleting. Each is one blocking
 * request through WEXTransact. Opening and creating share private helpers that read the daemon's
 * handle, the name and the folder from the reply and wrap them in a WEXAssetHandle. The install
 * variants read further fields into a WEXInstallOpening. A confirmed commit or revert marks the
 * handle as ended by the daemon, and a confirmed commit or delete drops the cached spec so the
 * script host reloads it.
 */
#include "assetdb/wex_client_edit.h"

#include "assetdb/request_ids.h"
#include "assetdb/request_payload.h"
#include "assetdb/spec_registry.h"
#include "platform/kiv/base/log.h"

namespace WEXClient {

namespace {

// An answer that carries no handle is taken as "nothing opened" rather than as handle 0.
uint64_t ReadDaemonHandle(TStream& reply) {
    uint64_t handle;
    // A reply that ends before the handle reads as kNoDaemonHandle, not as 0, so no real handle 0
    // is mistaken for it.
    reply.ReadU64(handle, WEXAssetHandle::kNoDaemonHandle);
    return handle;
}

// The script host loads the asset's spec afresh on its next use.
void ForgetCachedSpec(const KUID& asset) {
    // Instance may return null, and then there is nothing cached to forget.
    if (SpecRegistry* registry = SpecRegistry::Instance()) registry->Forget(asset);
}

bool HoldsAsset(const WEXAssetHandle& handle, const char* operation) {
    if (handle.IsValid()) return true;
    // Logged and reported as false, so callers send nothing for an empty handle.
    Kiv::Log::Write(std::string(operation) + "> no asset is open on the handle; not sent");
    return false;
}

// The end of an install's reply to its opening or creating: why it failed, and whether the disk
// was full.
void ReadInstallFailure(TStream& reply, WEXInstallOpening& install) {
    reply.ReadString(install.notMade);
    // These are the last fields of an install reply. diskFull stays false when the reply stops
    // short.
    reply.ReadBool(install.diskFull, false);
}

// Request 30. An opening for edit sends the payload without the mode word, as it always has.
// An opening for an install reads the rest of its reply into `install`.
WEXAssetHandle OpenAsset(const KUID& asset, bool flag, WEXOpenMode mode, uint8_t handleFlags,
                         Kiv::String* folder, ResultsLog* log,
                         WEXInstallOpening* install = nullptr) {
    WEXPayload payload("WEXClient::OpenAssetForEdit");
    payload.WriteKUID(asset);
    payload.WriteBool(flag);
    // The mode word is written only for read and install, so an edit opening's payload ends at the
    // flag.
    if (mode != kWEXOpenModeEdit) payload.WriteU32(mode);
    TBuffer reply;
    // No answer gives an empty handle and leaves `install` as the public callers reset it.
    if (!WEXTransact(kWEXRequestOpenAssetForEdit, payload, reply, {nullptr, log, false})) return {};
    uint64_t daemonHandle = ReadDaemonHandle(reply);
    Kiv::PString name = reply.ReadPString();
    Kiv::String path;
    reply.ReadString(path);
    // The install fields follow the path in a fixed order: wasOpen, keptIn, notKept, then notMade
    // and diskFull.
    if (install != nullptr) {
        install->folder = path;
        reply.ReadBool(install->wasOpen, false);
        reply.ReadString(install->keptIn);
        reply.ReadString(install->notKept);
        ReadInstallFailure(reply, *install);
    }
    // The open flag is true, so the handle already holds its name and folder and GetHandlePath
    // answers without a request.
    WEXAssetHandle handle =
        WEXAssetHandle::Open(daemonHandle, asset, std::move(name), path, true, handleFlags);
    // The folder is handed out only for a valid handle, so a reply without a handle leaves *folder
    // unchanged.
    if (folder != nullptr && handle.IsValid()) *folder = path;
    return handle;
}

}  // namespace

WEXAssetHandle OpenAssetForEdit(const KUID& asset, bool flag, uint8_t handleFlags,
                                Kiv::String* folder, ResultsLog* log) {
    return OpenAsset(asset, flag, kWEXOpenModeEdit, handleFlags, folder, log);
}

WEXAssetHandle OpenAssetToRead(const KUID& asset, Kiv::String* folder, ResultsLog* log) {
    // A read opening always sends flag false and handle flag byte 0, plus the read mode word.
    return OpenAsset(asset, false, kWEXOpenModeRead, 0, folder, log);
}

WEXAssetHandle OpenAssetForInstall(const KUID& asset, WEXInstallOpening& opening, ResultsLog* log) {
    // Reset so that any field the reply does not reach, or every field after a failure, is left at
    // its default.
    opening = {};
    return OpenAsset(asset, false, kWEXOpenModeInstall, 0, nullptr, log, &opening);
}

namespace {

// Request 35. A creating for an install sends the mode word and reads the rest of its reply into
// `install`.
WEXAssetHandle Create(const KUID& asset, bool flag, std::string_view name, uint8_t handleFlags,
                      WEXInstallOpening* install) {
    WEXPayload payload("WEXClient::CreateAsset");
    payload.WriteKUID(asset);
    payload.WriteBool(flag);
    payload.WriteText(name);
    // The mode word is sent only for an install; a plain create's payload ends at the name.
    if (install != nullptr) payload.WriteU32(kWEXOpenModeInstall);
    TBuffer reply;
    if (!WEXTransact(kWEXRequestCreateAsset, payload, reply)) return {};
    uint64_t daemonHandle = ReadDaemonHandle(reply);
    KUID created;
    // The handle takes the KUID the daemon answers with, not the one asked for.
    created.Read(reply);
    Kiv::PString createdName = reply.ReadPString();
    Kiv::String path;
    reply.ReadString(path);
    if (install != nullptr) {
        install->folder = path;
        // A creating reply has no wasOpen, keptIn or notKept fields; only the failure fields
        // follow the path.
        ReadInstallFailure(reply, *install);
    }
    // The open flag is false here, so the first GetHandlePath on this handle asks the daemon.
    return WEXAssetHandle::Open(daemonHandle, created, std::move(createdName), std::move(path),
                                false, handleFlags);
}

}  // namespace

WEXAssetHandle CreateAsset(const KUID& asset, bool flag, std::string_view name,
                           uint8_t handleFlags) {
    return Create(asset, flag, name, handleFlags, nullptr);
}

WEXAssetHandle CreateAssetForInstall(const KUID& asset, std::string_view name,
                                     WEXInstallOpening& opening) {
    opening = {};
    return Create(asset, false, name, 0, &opening);
}

bool GetHandlePath(WEXAssetHandle& handle, Kiv::String& path, Kiv::PString* name) {
    // An empty handle clears both outputs, while a transport failure further down leaves them as
    // they were.
    if (!handle.IsValid()) {
        path.Clear();
        if (name != nullptr) *name = Kiv::PString();
        return false;
    }
    // A handle that is not open asks the daemon once; SetOpened then makes it open, so later calls
    // answer from the handle.
    if (!handle.IsOpen()) {
        WEXPayload payload("WEXClient::GetHandlePath");
        payload.WriteU64(handle.GetDaemonHandle());
        TBuffer reply;
        if (!WEXTransact(kWEXRequestHandlePath, payload, reply)) return false;
        Kiv::PString answeredName = reply.ReadPString();
        Kiv::String folder;
        reply.ReadString(folder);
        handle.SetOpened(std::move(answeredName), std::move(folder));
    }
    path = handle.GetFolder();
    if (name != nullptr) *name = handle.GetName();
    // True only for a non-empty folder, even when the daemon answered.
    return !path.IsEmpty();
}

bool RevertAsset(WEXAssetHandle& handle, ResultsLog* log) {
    bool reverted = false;
    if (HoldsAsset(handle, "WEXClient::RevertAsset")) {
        WEXPayload payload("WEXClient::RevertAsset");
        payload.WriteU64(handle.GetDaemonHandle());
        TBuffer reply;
        if (WEXTransact(kWEXRequestRevertAsset, payload, reply, {nullptr, log, false}))
            reply.ReadBool(reverted, false);
        // Marked before the release below, so no copy closes the daemon's handle again after a
        // confirmed revert.
        if (reverted) handle.SetEndedByDaemon();
    }
    // Released on every path, including an empty handle or no answer.
    handle.Release();
    return reverted;
}

bool CommitAsset(WEXAssetHandle& handle, uint32_t flags, bool* second, ResultsLog* log) {
    if (!HoldsAsset(handle, "WEXClient::CommitAsset")) return false;
    WEXPayload payload("WEXClient::CommitAsset");
    payload.WriteU64(handle.GetDaemonHandle());
    payload.WriteU32(flags);
    TBuffer reply;
    bool answered = WEXTransact(kWEXRequestCommitAsset, payload, reply, {nullptr, log, false});
    // Cleared before the answer is checked, so even an unanswered commit leaves the handle not
    // open, and the next GetHandlePath asks the daemon.
    handle.ClearOpen();
    if (!answered) return false;
    bool committed, secondAnswer;
    // Both answers default to false when the reply stops short.
    reply.ReadBool(committed, false);
    reply.ReadBool(secondAnswer, false);
    if (second != nullptr) *second = secondAnswer;
    if (committed) {
        handle.SetEndedByDaemon();
        handle.SetFlags(0);
        ForgetCachedSpec(handle.GetAsset());
    }
    return committed;
}

bool DeleteAsset(const KUID& asset, bool flag, ResultsLog* log) {
    WEXPayload payload("WEXClient::DeleteAsset");
    payload.WriteKUID(asset);
    payload.WriteBool(flag);
    TBuffer reply;
    if (!WEXTransact(kWEXRequestDeleteAsset, payload, reply, {nullptr, log, false})) return false;
    bool deleted;
    reply.ReadBool(deleted, false);
    // The cached spec is dropped only when the daemon confirms the delete.
    if (deleted) ForgetCachedSpec(asset);
    return deleted;
}

}  // namespace WEXClient
