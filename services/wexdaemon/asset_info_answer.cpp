#include "services/wexdaemon/asset_info_answer.h"

#include <map>
#include <string>
#include <utility>

#include "services/wexdaemon/config_facts.h"

namespace wexd {

namespace {

// The rating the client reads for a favourite, and for an asset nobody rated.
constexpr uint8_t kFavoriteRating = 5;
// Kinds and classes whose category codes a thread keeps.
constexpr size_t kCodesKept = 4096;

}  // namespace

const std::string& AssetShownName(const AssetRecord& record) {
    return record.config.name.empty() ? record.config.title : record.config.name;
}

WEXAssetInfo MakeAssetInfo(const RecordMap& records, const AssetRecord& record,
                           const std::string& authorName) {
    const ConfigFacts& c = record.config;
    WEXAssetInfo info;
    info.asset = record.kuid;
    info.name = Kiv::String(AssetShownName(record));
    info.region = Kiv::String(c.region);
    info.keywords = Kiv::String(record.keywords);
    info.SetStatus(StatusBits(records, record));
    info.authorId = static_cast<uint32_t>(record.kuid.userId);
    if (!authorName.empty()) info.authorName = Kiv::PString(authorName);
    info.era = Kiv::String(c.era);
    // The codes of a kind and class, worked out and interned once per thread: every answer
    // names them, and a store holds few kinds and classes.
    // The key is the kind's length, the kind and the class, built in a buffer of the thread's
    // own so that finding it allocates nothing.
    thread_local std::map<std::string, Kiv::PString, std::less<>> codesOf;
    thread_local std::string key;
    const size_t kindLength = c.kind.size();
    key.assign(reinterpret_cast<const char*>(&kindLength), sizeof kindLength);
    key.append(c.kind);
    key.append(c.categoryClass);
    auto it = codesOf.find(key);
    if (it == codesOf.end()) {
        if (codesOf.size() >= kCodesKept) codesOf.clear();
        std::string codes = CategoryClassCodes(c);
        it = codesOf.emplace(key, codes.empty() ? Kiv::PString() : Kiv::PString(codes)).first;
    }
    if (!it->second.IsEmpty()) info.categoryCodes = it->second;
    info.userName = Kiv::String(c.name);
    info.rating = record.favorite ? kFavoriteRating : WEXAssetInfo::kNoRating;
    info.build = c.build;
    info.installedAt = record.installedAt > 0 ? static_cast<uint64_t>(record.installedAt) : 0;
    info.modifiedAt = record.modifiedAt > 0 ? static_cast<uint64_t>(record.modifiedAt) : 0;
    info.buildKnown = c.read;
    return info;
}

}  // namespace wexd
