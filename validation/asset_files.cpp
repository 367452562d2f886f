/*
 * Answers a validation's questions about files while asking the disk as little as it can. Every
 * query takes one mutex and finds or makes the path's Entry through At. It asks the disk only
 * while that part is still unset, tells the test observer that it asked, and returns the kept
 * answer. Resources found or readied keep a reference of the cache's own from their first storing
 * until Clear, which the destructor also runs. ReadTextureDescription is what Description stores
 * on first asking.
 */
#include "validation/asset_files.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "platform/kiv/base/file.h"
#include "platform/kiv/res/resource.h"

namespace DUVLib {

namespace {

// Description lines are read in pieces of this size, as the old tools did.
constexpr size_t kLineBuffer = 512;
constexpr std::string_view kPrimary = "Primary=";
constexpr std::string_view kAlpha = "Alpha=";

// One observer for the whole process, shared by every AssetFiles; atomic because lookups are asked
// from more than one thread.
std::atomic<AssetFiles::DiskAskObserver> gObserver{nullptr};

void Asked(std::string_view path) {
    if (AssetFiles::DiskAskObserver observer = gObserver.load()) observer(path);
}

void CutAtLineEnd(std::string& value) {
    value.resize(std::min(value.size(), value.find_first_of("\r\n")));
}

}  // namespace

TextureDescription ReadTextureDescription(std::string_view path) {
    TextureDescription out;
    Kiv::File file;
    if (!file.Open(path, Kiv::File::kModeRead)) return out;
    out.opened = true;
    std::string line, rest;
    bool truncated = false;
    // Each read takes at most one byte less than kLineBuffer. While `more` says the line goes on,
    // the inner loop reads and drops the rest, so an over-long line stays one line and its tail is
    // never matched as a line of its own.
    while (file.ReadLine(line, kLineBuffer - 1, &truncated)) {
        bool more = truncated;
        while (more && file.ReadLine(rest, 4096, &more)) {
        }
        // The mesh checks take the first primary image as the line holds it, NUL and all.
        if (!out.hasFirstPrimary && line.starts_with(kPrimary)) {
            // Taken before the NUL cut below, so a NUL inside the value stays in firstPrimary
            // while primary stops at it.
            out.hasFirstPrimary = true;
            out.firstPrimary = line.substr(kPrimary.size());
            CutAtLineEnd(out.firstPrimary);
        }
        // What the buffer holds is a C text: it ends at a NUL byte.
        line.resize(std::min(line.size(), line.find('\0')));
        // Any byte above 0x7F, up to the NUL, in any line sets nonAnsi, not only in the Primary
        // and Alpha lines.
        for (const char c : line)
            if (static_cast<unsigned char>(c) >= 0x80) out.nonAnsi = true;
        if (line.starts_with(kPrimary)) out.primary = line.substr(kPrimary.size());
        if (line.starts_with(kAlpha)) out.alpha = line.substr(kAlpha.size());
    }
    CutAtLineEnd(out.primary);
    CutAtLineEnd(out.alpha);
    return out;
}

// What is known of one path; each part is asked of the disk at its first use.
struct AssetFiles::Entry {
    std::optional<bool> present;
    std::optional<bool> regular;
    std::optional<TextureDescription> description;
    // A flag of its own, because a null resource is also a kept answer, and find must not run
    // again for it.
    bool resourceFound = false;
    Kiv::Resource* resource = nullptr;  // a reference of ours
};

AssetFiles::AssetFiles() = default;

AssetFiles::~AssetFiles() {
    Clear();
}

AssetFiles::Entry& AssetFiles::At(std::string_view path) {
    auto it = entries_.find(std::string(path));
    if (it == entries_.end())
        it = entries_.emplace(std::string(path), std::make_unique<Entry>()).first;
    return *it->second;
}

bool AssetFiles::IsPresent(std::string_view path) {
    std::lock_guard<std::mutex> hold(lock_);
    Entry& e = At(path);
    if (!e.present) {
        Asked(path);
        e.present = Kiv::File::IsPresent(path);
    }
    return *e.present;
}

bool AssetFiles::IsRegularFile(std::string_view path) {
    std::lock_guard<std::mutex> hold(lock_);
    Entry& e = At(path);
    if (!e.regular) {
        Asked(path);
        e.regular = Kiv::File::IsRegularFile(path);
    }
    return *e.regular;
}

const TextureDescription& AssetFiles::Description(std::string_view path) {
    std::lock_guard<std::mutex> hold(lock_);
    Entry& e = At(path);
    if (!e.description) {
        Asked(path);
        e.description = ReadTextureDescription(path);
    }
    return *e.description;
}

Kiv::Resource* AssetFiles::FindResource(std::string_view path,
                                        const std::function<Kiv::Resource*()>& find) {
    std::lock_guard<std::mutex> hold(lock_);
    Entry& e = At(path);
    if (!e.resourceFound) {
        Asked(path);
        e.resource = find();
        e.resourceFound = true;
    }
    // Every call, the first included, gives the caller a new reference; the one find handed over
    // stays with the entry until Clear drops it.
    if (e.resource != nullptr) e.resource->AddReference();
    return e.resource;
}

uint32_t AssetFiles::Ready(Kiv::Resource* resource, const std::function<uint32_t()>& ready) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = ready_.find(resource);
    if (it != ready_.end()) return it->second;
    // This runs with lock_ held, so a second asker for the same resource waits and gets the kept
    // outcome rather than readying it twice.
    const uint32_t outcome = ready();
    // The reference keeps the resource, and so its address as the key, alive until Clear.
    resource->AddReference();
    ready_.emplace(resource, outcome);
    return outcome;
}

void AssetFiles::Clear() {
    std::unordered_map<std::string, std::unique_ptr<Entry>> entries;
    std::unordered_map<Kiv::Resource*, uint32_t> ready;
    {
        std::lock_guard<std::mutex> hold(lock_);
        entries.swap(entries_);
        ready.swap(ready_);
    }
    // A resource's last release deletes it: done outside the lock.
    for (auto& [resource, outcome] : ready)
        resource->ReleaseReference();
    for (auto& [path, entry] : entries)
        if (entry->resource != nullptr) entry->resource->ReleaseReference();
}

void AssetFiles::ObserveDiskAsksForTesting(DiskAskObserver observer) {
    gObserver.store(observer);
}

}  // namespace DUVLib
