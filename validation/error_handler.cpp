/*
 * Keeps one process-wide collection of the validator's findings and drops any finding whose text
 * is already recorded for the same owner, or for an ownerless finding, recorded anywhere. Add
 * checks hashed counts, may print a localised prefix, then appends the record and files it through
 * Index and AddPlace. Forgetting an owner walks only that owner's places, marks the records
 * removed and lowers their counts. Removed records stay in place until Compact runs, which happens
 * once they outnumber the rest or before GetRecords returns. Instance is null until Startup and
 * after Shutdown.
 */
#include "validation/error_handler.h"

#include <algorithm>
#include <cstdio>

#include "validation/finding_text.h"

namespace DUVLib {

namespace {

ErrorHandler* gHandler = nullptr;

// A null key maps to nullptr, so all null keys share one count.
const void* EntryOf(const Kiv::PString& key) {
    // Two handles on one interned text share the entry; the text pointer stands for it.
    return key.IsNull() ? nullptr : static_cast<const void*>(key.c_str());
}

}  // namespace

ErrorHandler::~ErrorHandler() = default;

void ErrorHandler::Index(const ErrorRecord& record, int delta) {
    // An entry is erased when its count reaches zero, so count() in Add and IsNewKey means at
    // least one live record. Two records of K under A give 2; removing one leaves 1, which still
    // blocks a repeat.
    auto bump = [delta](auto& map, const auto& k) {
        auto it = map.try_emplace(k, 0).first;
        it->second += delta;
        if (it->second == 0) map.erase(it);
    };
    const void* key = EntryOf(record.key);
    if (record.container != nullptr) bump(byContainer_, OwnerKey{record.container, key});
    if (record.tag != nullptr) bump(byTag_, OwnerKey{record.tag, key});
    // Every record is also counted by its text alone, which is why an ownerless finding is checked
    // against every record.
    bump(byKey_, key);
}

// This is const so that the const Compact can rebuild places_, which is mutable.
void ErrorHandler::AddPlace(uint32_t place) const {
    const ErrorRecord& record = records_[place];
    if (record.container != nullptr) places_[record.container].push_back(place);
    if (record.tag != nullptr) places_[record.tag].push_back(place);
}

void ErrorHandler::Clear() {
    records_.clear();
    removed_.clear();
    removedCount_ = 0;
    byContainer_.clear();
    byTag_.clear();
    byKey_.clear();
    places_.clear();
}

bool ErrorHandler::Add(const Kiv::PString& key, Container* container, Tag* tag, uint32_t severity) {
    // A finding is compared with records of its own owner; an ownerless one with every record.
    if (container != nullptr) {
        if (byContainer_.count(OwnerKey{container, EntryOf(key)}) != 0) return false;
    } else if (tag != nullptr) {
        if (byTag_.count(OwnerKey{tag, EntryOf(key)}) != 0) return false;
    } else if (byKey_.count(EntryOf(key)) != 0) {
        return false;
    }

    // A dropped repeat returns before this point and prints nothing.
    if (print_) {
        const char* prefix = severity == kSeverityError     ? "$duv_eh_error"
                             : severity == kSeverityWarning ? "$duv_eh_warning"
                                                            : "$duv_eh_message";
        const Kiv::PString text = LocalisedText(prefix);
        std::printf("%s%s\n", text.c_str(), key.c_str());
    }

    records_.push_back(ErrorRecord{container, tag, key, severity});
    removed_.push_back(false);
    // The record is pushed first because Index reads records_.back() and AddPlace takes its index.
    Index(records_.back(), +1);
    AddPlace(static_cast<uint32_t>(records_.size() - 1));
    return true;
}

bool ErrorHandler::Error(const Kiv::PString& key, Container* container) {
    return Add(key, container, nullptr, kSeverityError);
}
bool ErrorHandler::Error(const Kiv::PString& key, Tag* tag) {
    return Add(key, nullptr, tag, kSeverityError);
}
bool ErrorHandler::Error(const Kiv::PString& key) {
    return Add(key, nullptr, nullptr, kSeverityError);
}
bool ErrorHandler::Warning(const Kiv::PString& key, Container* container) {
    return Add(key, container, nullptr, kSeverityWarning);
}
bool ErrorHandler::Warning(const Kiv::PString& key, Tag* tag) {
    return Add(key, nullptr, tag, kSeverityWarning);
}
bool ErrorHandler::Warning(const Kiv::PString& key) {
    return Add(key, nullptr, nullptr, kSeverityWarning);
}
bool ErrorHandler::Message(const Kiv::PString& key, Container* container) {
    return Add(key, container, nullptr, kSeverityMessage);
}
bool ErrorHandler::Message(const Kiv::PString& key, Tag* tag) {
    return Add(key, nullptr, tag, kSeverityMessage);
}
bool ErrorHandler::Message(const Kiv::PString& key) {
    return Add(key, nullptr, nullptr, kSeverityMessage);
}

// These notices return true and record nothing.
bool ErrorHandler::ExportNotice(const Kiv::PString&, Container*) {
    return true;
}
bool ErrorHandler::TypeSpecificationNotice(const Kiv::PString&, Tag*) {
    return true;
}

bool ErrorHandler::IsNewKey(const Kiv::PString& key) const {
    return byKey_.count(EntryOf(key)) == 0;
}

// Duplicates in the given records are kept; their counts just rise above one.
void ErrorHandler::SetRecords(const std::vector<ErrorRecord>& records) {
    Clear();
    records_ = records;
    removed_.assign(records_.size(), false);
    for (uint32_t i = 0; i < records_.size(); ++i) {
        Index(records_[i], +1);
        AddPlace(i);
    }
}

void ErrorHandler::SetPrint(bool print) {
    print_ = print;
}

void ErrorHandler::RemoveOwner(const void* owner, bool isTag) {
    auto it = places_.find(owner);
    if (it == places_.end()) return;
    // The list is moved out and erased before the loop. A record that also has another owner stays
    // listed there and is skipped later through removed_.
    const std::vector<uint32_t> places = std::move(it->second);
    places_.erase(it);
    for (uint32_t place : places) {
        const ErrorRecord& r = records_[place];
        const void* own =
            isTag ? static_cast<const void*>(r.tag) : static_cast<const void*>(r.container);
        // places_ keys containers and tags alike by address, so the list can hold a record whose
        // owner of the other kind shares this address; such a record is not removed.
        if (removed_[place] || own != owner) continue;
        Index(r, -1);
        removed_[place] = true;
        ++removedCount_;
    }
    // Compaction runs only when removed records outnumber kept ones. With 10 records and 6
    // removed, 6 > 4 compacts; this keeps repeated removals from rescanning the vector each time.
    if (removedCount_ > records_.size() - removedCount_) Compact();
}

void ErrorHandler::Compact() const {
    std::vector<ErrorRecord> kept;
    kept.reserve(records_.size() - removedCount_);
    for (size_t i = 0; i < records_.size(); ++i)
        if (!removed_[i]) kept.push_back(std::move(records_[i]));
    // The counts are keyed by owner and text, not by place, so they survive the move. Only places_
    // has to be rebuilt.
    records_ = std::move(kept);
    removed_.assign(records_.size(), false);
    removedCount_ = 0;
    places_.clear();
    for (uint32_t i = 0; i < records_.size(); ++i)
        AddPlace(i);
}

void ErrorHandler::ForgetTag(const Tag* tag) {
    if (tag != nullptr) RemoveOwner(tag, true);
}

void ErrorHandler::ForgetContainer(const Container* container) {
    if (container != nullptr) RemoveOwner(container, false);
}

const std::vector<ErrorRecord>& ErrorHandler::GetRecords() const {
    // Compacting here means readers never see removed records. A later Add or compaction
    // invalidates the returned reference.
    if (removedCount_ != 0) Compact();
    return records_;
}

bool ErrorHandler::Startup() {
    // Calling Startup again keeps the existing handler.
    if (gHandler == nullptr) gHandler = new ErrorHandler();
    return true;
}

ErrorHandler* ErrorHandler::Instance() {
    return gHandler;
}

void ErrorHandler::Shutdown() {
    // This return makes a repeated Shutdown harmless.
    if (gHandler == nullptr) return;
    gHandler->Clear();
    delete gHandler;
    gHandler = nullptr;
}

}  // namespace DUVLib
