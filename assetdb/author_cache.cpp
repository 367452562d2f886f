/*
 * Maps author ids to records. A few ids are answered from fixed names, and the rest come from a
 * mutex-guarded map that daemon requests fill in. Get resolves one id with one round trip. Fetch
 * sends the requests for all of a list's unknown ids together through WEXSendRequests. Both keep a
 * default record for an id that got no reply, so that id is never asked about again.
 */
#include "assetdb/author_cache.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "assetdb/request_ids.h"
#include "assetdb/request_payload.h"

namespace {

// Interned once, on first use.
const Kiv::PString& NoAuthorName() {
    static const Kiv::PString name("-");
    return name;
}
const Kiv::PString& UnknownAuthorName() {
    static const Kiv::PString name("unknown");
    return name;
}
const Kiv::PString& MakerName() {
    static const Kiv::PString name("Orvel");
    return name;
}

constexpr int32_t kNoAuthor = 0;
constexpr int32_t kUnknownAuthor = -2;

// Any negative id counts as the maker's; only positive ids need the list. For example, -7 and 5
// match, and 500 does not.
bool IsMakerId(int32_t authorId) {
    return authorId < 0 || std::find(std::begin(kWEXMakerAuthorIds), std::end(kWEXMakerAuthorIds),
                                     authorId) != std::end(kWEXMakerAuthorIds);
}

// Answered locally, without asking the daemon.
bool IsLocalId(int32_t authorId) {
    return authorId == kNoAuthor || authorId == kUnknownAuthor || IsMakerId(authorId);
}

// A reply holds the value word followed by the name.
WEXAuthorRecord ReadRecord(TStream& reply) {
    WEXAuthorRecord record;
    reply.ReadU32(record.value, 0);
    reply.ReadPString(record.name);
    return record;
}

WEXAuthorRecord AskDaemon(int32_t authorId) {
    WEXPayload payload("WEXClient::GetAuthorRecord");
    // The id is sent as its 32-bit pattern, so a negative id keeps its bits.
    payload.WriteU32(authorId);
    TBuffer reply;
    if (WEXTransact(kWEXRequestAuthorRecord, payload, reply)) return ReadRecord(reply);
    // A failed transaction yields value -1 and a null name, which Get then keeps like any answer.
    return {};
}

}  // namespace

WEXAuthorCache& WEXAuthorCache::Instance() {
    static WEXAuthorCache cache;
    return cache;
}

WEXAuthorRecord WEXAuthorCache::Get(int32_t authorId) {
    // Fixed ids return before the lock and never enter records_, so Size counts only ids that went
    // to the daemon.
    if (authorId == kNoAuthor) return {-1, NoAuthorName()};
    if (authorId == kUnknownAuthor) return {-1, UnknownAuthorName()};
    if (IsMakerId(authorId)) return {-1, MakerName()};
    std::lock_guard<std::mutex> hold(lock_);
    auto it = records_.find(authorId);
    if (it != records_.end()) return it->second;
    WEXAuthorRecord record = AskDaemon(authorId);
    // Reached only after a miss under the same hold, so the emplace always inserts.
    records_.emplace(authorId, record);
    return record;
}

size_t WEXAuthorCache::Fetch(const std::vector<int32_t>& authorIds) {
    std::lock_guard<std::mutex> hold(lock_);
    // Positions in the list of the ids to ask about: each unknown id once, at its first place.
    std::vector<size_t> asked;
    // Dedupes the ids to ask about. For {601, 0, 600, 5, 602, 601, -2} with 600 already kept,
    // asked becomes {0, 4}.
    std::set<int32_t> listed;
    for (size_t i = 0; i < authorIds.size(); ++i) {
        const int32_t id = authorIds[i];
        if (!IsLocalId(id) && records_.count(id) == 0 && listed.insert(id).second)
            asked.push_back(i);
    }
    // Stays npos unless some request goes without a reply.
    size_t unanswered = npos;
    WEXSendRequests(
        kWEXRequestAuthorRecord, asked.size(),
        [&](size_t n, TStream& payload) {
            // n indexes asked, so request n carries the id at list position asked[n].
            payload.WriteU32(static_cast<uint32_t>(authorIds[asked[n]]));
        },
        [&](size_t n, bool answered, TStream& reply) {
            const int32_t id = authorIds[asked[n]];
            // An unreplied id is kept with a default record, matching Get, so later calls do not
            // ask about it again. Returning false ends the batch there.
            records_.emplace(id, answered ? ReadRecord(reply) : WEXAuthorRecord());
            if (answered) return true;
            unanswered = asked[n];
            return false;
        });
    return unanswered;
}

// Includes ids kept with a default record after going unanswered.
size_t WEXAuthorCache::Size() const {
    std::lock_guard<std::mutex> hold(lock_);
    return records_.size();
}

namespace WEXClient {

WEXAuthorRecord GetAuthorRecord(int32_t authorId) {
    return WEXAuthorCache::Instance().Get(authorId);
}

}  // namespace WEXClient

Kiv::PString GetAuthorName(int32_t authorId) {
    return WEXClient::GetAuthorRecord(authorId).name;
}
