// Building CDP archives: dependency and obsolete collection.
#include "archive/cdp_build.h"

#include <unordered_set>
#include <vector>

#include "archive/cdp_keys.h"
#include "configdata/tdb_container_tag.h"
#include "foundation/statics.h"

namespace {

// The cab a driven car without an interior of its own is shown with.
constexpr KUID kDefaultInterior(-10, 172, 127);

// The two forms of list a collection adds to: a plain list, whose entries are gathered into a
// set for each collection, and a collection that keeps its set.
class PlainList {
public:
    explicit PlainList(KUIDBlockList& list) : list_(list), count_(list.Count()) {
        held_.reserve(count_);
        for (const KUID& k : list)
            held_.insert(k);
    }
    uint32_t Count() const { return count_; }
    bool Holds(const KUID& kuid) const { return held_.count(kuid) != 0; }
    void Add(const KUID& kuid) { list_.Append(kuid); }

private:
    KUIDBlockList& list_;
    uint32_t count_;
    std::unordered_set<KUID, KUIDHash> held_;
};

class KeptList {
public:
    explicit KeptList(CdpKUIDCollection& list) : list_(list) {}
    uint32_t Count() const { return list_.Count(); }
    bool Holds(const KUID& kuid) const { return list_.Holds(kuid); }
    void Add(const KUID& kuid) { list_.Add(kuid); }

private:
    CdpKUIDCollection& list_;
};

// What one collection adds to a list: each non-null KUID offered that the list and the
// refused KUIDs do not hold, once, in the order offered. Nothing reaches the list before the
// whole addition is known to fit, so a refused collection leaves it as it was.
template <typename List>
class Additions {
public:
    Additions(List& list, const KUIDBlockList& refused) : list_(list) {
        for (const KUID& k : refused)
            seen_.insert(k);
    }

    void Offer(const KUID& kuid) {
        if (!kuid.IsNull() && !list_.Holds(kuid) && seen_.insert(kuid).second)
            fresh_.push_back(kuid);
    }
    void Offer(const KUIDBlockList& kuids) {
        for (const KUID& k : kuids)
            Offer(k);
    }

    // False, with the list untouched, when it would hold more than maxKUIDs.
    bool AppendTo(uint32_t maxKUIDs) {
        uint32_t count = list_.Count();
        if (count > maxKUIDs || fresh_.size() > maxKUIDs - count) return false;
        for (const KUID& k : fresh_)
            list_.Add(k);
        return true;
    }

private:
    List& list_;
    // The refused KUIDs and those offered so far.
    std::unordered_set<KUID, KUIDHash> seen_;
    std::vector<KUID> fresh_;
};

Kiv::PString TooManyError(const char* what, uint32_t maxKUIDs) {
    return Kiv::PString::Printf("Unable to collect %s: the list would hold more than %u KUIDs",
                                what, maxKUIDs);
}

template <typename List>
Kiv::PString CollectDependencies(const KUID& asset, const TDBTagRef& config, List& dependencies,
                                 uint32_t maxKUIDs) {
    const CdpKeys& keys = GetCdpKeys();

    // What the configuration names anywhere. A tree too deep to search whole would give a
    // list that silently misses dependencies.
    KUIDBlockList named;
    if (!TDBContainerTag::CollectAllKUIDs(config, named)) {
        return Kiv::PString::Printf(
            "Unable to collect the dependencies of %s: its configuration nests deeper than %u "
            "levels",
            asset.ToString().c_str(), kMaxTagTreeDepth);
    }
    KUIDBlockList table;
    TDBContainerTag::CollectChildKUIDs(TDBContainerTag::GetContainer(config, keys.kuidTable),
                                       table);

    // What the asset is, replaces or may do without is not a dependency. "obsoletes-kuid" is
    // the one-entry form of "obsolete-table" (both are the asset's obsoletes), so it is left
    // out as well: an archive must not ask for what its own content replaces.
    KUIDBlockList refused;
    TDBContainerTag::CollectChildKUIDs(TDBContainerTag::GetContainer(config, keys.obsoleteTable),
                                       refused);
    TDBContainerTag::CollectChildKUIDs(
        TDBContainerTag::GetContainer(config, keys.optionalKuidTable), refused);
    refused.Append(TDBContainerTag::GetKUID(config, keys.obsoletesKuid, KUID::kNull));
    refused.Append(asset);

    Additions<List> additions(dependencies, refused);
    additions.Offer(named);
    additions.Offer(table);
    // Single tags read loosely, so "1:2" names a KUID here though the whole-tree search takes
    // only keyword forms.
    for (const Kiv::PString& tag : keys.dependencyTags)
        additions.Offer(TDBContainerTag::GetKUID(config, tag, KUID::kNull));
    if (TDBContainerTag::GetString(config, keys.kind).EqualsIgnoreCase(keys.traincar) &&
        TDBContainerTag::GetInt(config, keys.engine, -1) == 1 &&
        TDBContainerTag::GetKUID(config, keys.interior, KUID::kNull).IsNull()) {
        additions.Offer(kDefaultInterior);
    }
    if (!additions.AppendTo(maxKUIDs)) return TooManyError("dependencies", maxKUIDs);
    return EmptyPString();
}

template <typename List>
Kiv::PString CollectObsoletes(const TDBTagRef& config, List& obsoletes, uint32_t maxKUIDs) {
    const CdpKeys& keys = GetCdpKeys();
    KUIDBlockList table;
    TDBContainerTag::CollectChildKUIDs(TDBContainerTag::GetContainer(config, keys.obsoleteTable),
                                       table);
    Additions<List> additions(obsoletes, KUIDBlockList());
    additions.Offer(table);
    additions.Offer(TDBContainerTag::GetKUID(config, keys.obsoletesKuid, KUID::kNull));
    if (!additions.AppendTo(maxKUIDs)) return TooManyError("obsoletes", maxKUIDs);
    return EmptyPString();
}

}  // namespace

void CdpKUIDCollection::Add(const KUID& kuid) {
    if (!kuid.IsNull() && held_.insert(kuid).second) kuids_.push_back(kuid);
}

void CdpKUIDCollection::Truncate(uint32_t count) {
    while (kuids_.size() > count) {
        held_.erase(kuids_.back());
        kuids_.pop_back();
    }
}

Kiv::PString CdpCollectDependencies(const KUID& asset, const TDBTagRef& config,
                                    KUIDBlockList& dependencies, uint32_t maxKUIDs) {
    PlainList list(dependencies);
    return CollectDependencies(asset, config, list, maxKUIDs);
}

Kiv::PString CdpCollectDependencies(const KUID& asset, const TDBTagRef& config,
                                    CdpKUIDCollection& dependencies, uint32_t maxKUIDs) {
    KeptList list(dependencies);
    return CollectDependencies(asset, config, list, maxKUIDs);
}

Kiv::PString CdpCollectObsoletes(const TDBTagRef& config, KUIDBlockList& obsoletes,
                                 uint32_t maxKUIDs) {
    PlainList list(obsoletes);
    return CollectObsoletes(config, list, maxKUIDs);
}

Kiv::PString CdpCollectObsoletes(const TDBTagRef& config, CdpKUIDCollection& obsoletes,
                                 uint32_t maxKUIDs) {
    KeptList list(obsoletes);
    return CollectObsoletes(config, list, maxKUIDs);
}
