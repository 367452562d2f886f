/*
 * Client-side wrappers for requests about one asset. Each builds a WEXPayload carrying its
 * operation name, then writes the KUID and any option words in the order the daemon reads them. It
 * then blocks in WEXTransact, or posts one-way through WEXPost. Replies are read field by field
 * from the TBuffer in the order the daemon writes them, so moving a read or a write breaks the
 * exchange. Two private helpers serve the requests whose answer is a single KUID, and
 * GetAssetInfos leaves batching and pairing replies with indices to WEXSendRequests.
 */
#include "assetdb/wex_client_assets.h"

#include <string>

#include "assetdb/asset_info_format.h"
#include "assetdb/reply_reading.h"
#include "assetdb/request_ids.h"
#include "assetdb/request_payload.h"
#include "assetdb/request_sender.h"
#include "assetdb/tag_text.h"

namespace WEXClient {

namespace {

// The requests answered with one KUID; `fallback` without an answer. A daemon that answers
// the null KUID may say why after it: into `whyNot`, when given.
KUID AskForKUID(uint32_t messageId, WEXPayload& payload, const KUID& fallback,
                std::string* whyNot = nullptr) {
    TBuffer reply;
    // A failed transaction returns the caller's fallback untouched. So ResolveAssetId and
    // GetUpdatedAsset echo the asked KUID, and GenerateKUID echoes `current`.
    if (!WEXTransact(messageId, payload, reply)) return fallback;
    KUID answer;
    answer.Read(reply);
    // The reason is read only for a null answer that still has bytes after it and no read error so
    // far. A reply holding just the KUID leaves *whyNot as the caller had it.
    if (answer.IsNull() && whyNot != nullptr && !reply.HasError() && !reply.AtEnd()) {
        std::string why;
        reply.ReadString(why);
        // A reason string that ends early is dropped rather than stored half-read.
        if (!reply.HasError()) *whyNot = std::move(why);
    }
    return answer;
}

// The payload is the operation name then the KUID, and the asked KUID doubles as the value
// returned without an answer.
KUID AskAboutKUID(uint32_t messageId, const char* operation, const KUID& asset) {
    WEXPayload payload(operation);
    payload.WriteKUID(asset);
    return AskForKUID(messageId, payload, asset);
}

}  // namespace

TDBTagRef GetAssetConfig(const KUID& asset) {
    WEXPayload payload("WEXClient::GetAssetConfig");
    payload.WriteKUID(asset);
    TBuffer reply;
    if (!WEXTransact(kWEXRequestAssetConfig, payload, reply)) return {};
    // The reply is parsed as a tag tree only after an answer; an unanswered request gives the
    // empty reference `{}`.
    return WEXReadSoupReply(reply);
}

bool LoadAssetConfigSoup(const KUID& asset, AssetScriptConfig& out) {
    // Reset first, so a false return leaves every text empty and no tree held, even when `out`
    // still held an earlier asset's values.
    out = AssetScriptConfig();
    TDBTagRef config = GetAssetConfig(asset);
    if (!config) return false;
    out.script = WEXReadTextTag(config, "script");
    out.scriptLibrary = WEXReadTextTag(config, "scriptlibrary");
    out.className = WEXReadTextTag(config, "class");
    out.scriptClass = WEXReadTextTag(config, "scriptclass");
    // The tree is moved in last, after all four texts have been read from it.
    out.config = std::move(config);
    return true;
}

bool GetAssetInfo(const KUID& asset, WEXAssetInfo& info, uint32_t mask) {
    WEXPayload payload("WEXClient::GetAssetInfo");
    payload.WriteKUID(asset);
    payload.WriteU32(mask);
    TBuffer reply;
    // The record is written only after an answer arrives, so a failed request leaves it as the
    // caller filled it.
    if (!WEXTransact(kWEXRequestAssetInfo, payload, reply)) return false;
    WEXReadAssetInfo(reply, info);
    return true;
}

void GetAssetInfos(
    const std::vector<KUID>& assets, uint32_t mask,
    const std::function<bool(size_t index, bool answered, const WEXAssetInfo& info)>& take) {
    WEXSendRequests(
        kWEXRequestAssetInfo, assets.size(),
        [&](size_t i, TStream& payload) {
            // The same fields GetAssetInfo sends, KUID then mask, written straight into the
            // batch's stream for index i.
            assets[i].Write(payload);
            payload.WriteU32(mask);
        },
        [&](size_t i, bool answered, TStream& reply) {
            WEXAssetInfo info;
            // An unanswered index gets a default-constructed record. The value `take` returns goes
            // back to WEXSendRequests, which decides whether to go on.
            if (answered) WEXReadAssetInfo(reply, info);
            return take(i, answered, info);
        });
}

bool ResolveAssetPath(const KUID& asset, bool flag, Kiv::String& path) {
    WEXPayload payload("WEXClient::ResolveAssetPath");
    payload.WriteKUID(asset);
    payload.WriteBool(flag);
    TBuffer reply;
    if (!WEXTransact(kWEXRequestResolveAssetPath, payload, reply)) return false;
    // The name comes first in the reply, so it is read only to move past it to the path.
    reply.ReadPString();  // the asset's name, not used here
    reply.ReadString(path);
    return true;
}

KUID ResolveAssetId(const KUID& asset) {
    return AskAboutKUID(kWEXRequestResolveAssetId, "WEXClient::ResolveAssetId", asset);
}

KUID GetUpdatedAsset(const KUID& asset) {
    return AskAboutKUID(kWEXRequestUpdatedAsset, "WEXClient::GetUpdatedAsset", asset);
}

Kiv::String GetAssetDescription(const KUID& asset) {
    WEXPayload payload("WEXClient::GetAssetDescription");
    payload.WriteKUID(asset);
    TBuffer reply;
    Kiv::String description;
    // The description is read only when answered, so no answer gives an empty text.
    if (WEXTransact(kWEXRequestAssetDescription, payload, reply)) reply.ReadString(description);
    return description;
}

bool GetThumbnailPath(const KUID& asset, uint32_t option, Kiv::String& path, uint32_t& status) {
    WEXPayload payload("WEXClient::GetThumbnailPath");
    payload.WriteKUID(asset);
    payload.WriteU32(option);
    TBuffer reply;
    // Cleared before sending, so a failure yields an empty path and status 0 rather than the
    // caller's values.
    path.Clear();
    status = 0;
    if (!WEXTransact(kWEXRequestThumbnailPath, payload, reply)) return false;
    reply.ReadPString();  // the asset's name, not used here
    reply.ReadString(path);
    // Status falls back to 0 when the reply ends before it.
    reply.ReadU32(status, 0);
    return true;
}

bool GetDependencyList(uint32_t option, const KUID& asset, KUIDBlockList& out) {
    WEXPayload payload("WEXClient::GetDependencyList");
    // Here the option word precedes the KUID, the reverse of the other requests, and the daemon
    // reads it in this order.
    payload.WriteU32(option);
    payload.WriteKUID(asset);
    TBuffer reply;
    if (!WEXTransact(kWEXRequestDependencyList, payload, reply)) return false;
    return WEXReadKUIDListReply(reply, out, payload.GetOperation());
}

bool GetObsoletes(const KUID& asset, KUIDBlockList& out) {
    WEXPayload payload("WEXClient::GetObsoletes");
    payload.WriteKUID(asset);
    TBuffer reply;
    if (!WEXTransact(kWEXRequestObsoletes, payload, reply)) return false;
    return WEXReadKUIDListReply(reply, out, payload.GetOperation());
}

void SetAssetFavorite(const KUID& asset, bool favorite) {
    WEXPayload payload("WEXClient::SetAssetFavorite");
    payload.WriteKUID(asset);
    payload.WriteBool(favorite);
    // Posted without waiting; this function drops WEXPost's result, unlike ImportKeywords.
    WEXPost(kWEXPostAssetFavorite, payload);
}

bool ImportKeywords(const KUID& asset, std::string_view keywords) {
    WEXPayload payload("WEXClient::ImportKeywords");
    payload.WriteKUID(asset);
    payload.WriteText(keywords);
    return WEXPost(kWEXPostImportKeywords, payload);
}

KUID GenerateKUID(const KUID& current, std::string* whyNot) {
    // The payload holds only the operation name; there are no other fields.
    WEXPayload payload("WEXClient::GenerateKUID");
    // A daemon that could not store its counter says why after the null KUID.
    return AskForKUID(kWEXRequestGenerateKUID, payload, current, whyNot);
}

}  // namespace WEXClient
