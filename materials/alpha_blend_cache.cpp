/*
 * Two render caches for alpha-blended geometry. The unsorted cache keeps chunks in the order they
 * are added and draws them between a save and a restore of the display's blend factors; the most
 * recently built one is reachable through GetLatest. The sorted cache files each chunk in a depth
 * bucket of the current nesting level, orders the triangles of near chunks back to front by
 * centroid distance, and draws the buckets from the farthest down. Its entries come from a fixed
 * pool first, then from recycled or new heap entries, and the pool is rewound only when no entry
 * of any level is live. Enter and Leave with nested set open and draw an inner level, and
 * RegisterAlphaBlendCacheTypes makes both caches available by name.
 */
#include "materials/alpha_blend_cache.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace Kiv {

namespace {

// The destructor clears this only while it still points at that instance, so destroying an older
// cache leaves a newer one in place.
std::atomic<AlphaBlendCacheUnsorted*> gLatestUnsorted{nullptr};

// The primitive bits of a chunk's flags word.
constexpr uint32_t kPrimitiveMask = 31;
// The strip and fan values are compared with the whole masked primitive value, not tested as
// single bits: flags 0x48 mask to 8, a strip, and any value other than 8 or 16 is read as a
// triangle list.
constexpr uint32_t kStripBit = 8;
constexpr uint32_t kFanBit = 16;

}  // namespace

AlphaBlendCacheUnsorted::AlphaBlendCacheUnsorted() : RenderingCache("AlphaBlendCacheUnsorted") {
    gLatestUnsorted.store(this);
}

AlphaBlendCacheUnsorted::~AlphaBlendCacheUnsorted() {
    AlphaBlendCacheUnsorted* self = this;
    gLatestUnsorted.compare_exchange_strong(self, nullptr);
}

AlphaBlendCacheUnsorted* AlphaBlendCacheUnsorted::GetLatest() {
    return gLatestUnsorted.load();
}

void AlphaBlendCacheUnsorted::Add(AlphaBlendRenderer* renderer, const GeometryChunk* chunk,
                                  uint32_t first, uint32_t second) {
    // A null renderer or chunk is dropped without a trace.
    if (renderer == nullptr || chunk == nullptr) return;
    entries_.push_back({renderer, chunk, first, second});
}

// The display's blend factors are saved here for EndStates to put back, so the two calls must
// pair, as Render pairs them.
void AlphaBlendCacheUnsorted::BeginStates(Display& display) {
    Display::States& states = display.GetStates();
    savedSource_ = states.sourceBlend;
    savedDestination_ = states.destinationBlend;
    states.sourceBlend = source_;
    states.destinationBlend = destination_;
    states.alphaTest = false;
    states.blending = true;
    states.depthWrite = false;
}

// Only the blend factors are restored; blending, alpha test and depth writes are set to fixed
// values, not to what they were before.
void AlphaBlendCacheUnsorted::EndStates(Display& display) {
    Display::States& states = display.GetStates();
    states.sourceBlend = savedSource_;
    states.destinationBlend = savedDestination_;
    states.blending = false;
    states.alphaTest = false;
    states.depthWrite = true;
}

void AlphaBlendCacheUnsorted::Render(Display& display) {
    BeginStates(display);
    for (const Entry& e : entries_)
        e.renderer->RenderChunk(display, *e.chunk, e.first, e.second);
    EndStates(display);
}

// Render alone keeps the entries, so they would be drawn again next time; Flush empties them after
// drawing.
void AlphaBlendCacheUnsorted::Flush(Display& display) {
    Render(display);
    entries_.clear();
}

HalvexAlphaBlendCache::HalvexAlphaBlendCache()
    : AlphaBlendCache("HalvexAlphaBlendCache"), buckets_(kBucketCount) {}

HalvexAlphaBlendCache::~HalvexAlphaBlendCache() = default;

// The bucket is the scaled depth truncated: a scaled depth of 3.7 gives bucket 3. The negated test
// also catches NaN, for which every comparison is false.
uint32_t HalvexAlphaBlendCache::BucketOf(float depth) {
    const float scaled = depth * kBucketsPerUnit;
    // NaN and negatives go to the first bucket, anything past the range to the last.
    if (!(scaled >= 0.0f)) return 0;
    if (scaled >= static_cast<float>(kBucketCount - 1)) return kBucketCount - 1;
    return static_cast<uint32_t>(scaled);
}

// Every entry handed out is counted in liveEntries_, whichever of the three sources it comes from.
HalvexAlphaBlendCache::Entry* HalvexAlphaBlendCache::TakeEntry() {
    ++liveEntries_;
    if (poolUsed_ < kPoolSlots) {
        // Made at the first chunk: every command makes the cache at start-up, few draw.
        if (!pool_) pool_ = std::make_unique<Entry[]>(kPoolSlots);
        return &pool_[poolUsed_++];
    }
    if (!freeHeap_.empty()) {
        Entry* e = freeHeap_.back();
        freeHeap_.pop_back();
        return e;
    }
    heap_.push_back(std::make_unique<Entry>());
    heap_.back()->fromHeap = true;
    return heap_.back().get();
}

// Only heap entries go back on a free list; pool slots are reused only through the rewind below.
void HalvexAlphaBlendCache::ReleaseEntry(Entry* entry) {
    entry->sorted.clear();
    entry->renderer = nullptr;
    entry->chunk = nullptr;
    if (entry->fromHeap) freeHeap_.push_back(entry);
    --liveEntries_;
    // Pool slots are handed out in order; they are taken again from the start only when no
    // entry of any level still holds one (a nested level is drawn while outer ones wait).
    if (liveEntries_ == 0) poolUsed_ = 0;
}

// Releases every entry of the level without drawing it.
void HalvexAlphaBlendCache::EmptyLevel(uint32_t level) {
    for (uint32_t b = 0; b < kBucketCount; ++b) {
        Bucket& bucket = buckets_[level * kBucketCount + b];
        for (auto& [key, entry] : bucket)
            ReleaseEntry(entry);
        bucket.clear();
    }
}

// The sorted list is left empty, so the chunk is later drawn whole, when indices or positions are
// missing, there are fewer than three indices, or any index in use is out of range.
void HalvexAlphaBlendCache::SortTriangles(Entry& entry, const Vector3& viewer) {
    const GeometryChunk& chunk = *entry.chunk;
    const uint16_t* indices = chunk.GetIndexArray();
    const uint8_t* positions = chunk.GetItem(kItemPositions);
    const uint32_t indexCount = chunk.GetIndexCount();
    const uint32_t vertexCount = chunk.GetVertexCount();
    if (indices == nullptr || positions == nullptr || indexCount < 3) return;
    const uint32_t primitive = chunk.GetFlags() & kPrimitiveMask;
    const bool fan = primitive == kFanBit;
    const bool strip = primitive == kStripBit;
    // A strip or fan of n indices gives n minus 2 triangles; a list gives n divided by 3 and
    // ignores what is left over, so 10 indices make 3 triangles from 9 of them.
    const uint32_t triangles = fan || strip ? indexCount - 2 : indexCount / 3;
    const uint32_t used = fan || strip ? indexCount : triangles * 3;
    // Every index is checked before any position is read through it.
    for (uint32_t i = 0; i < used; ++i)
        if (indices[i] >= vertexCount) return;

    // The three indices of triangle t as the chunk has them.
    auto corners = [&](uint32_t t, uint16_t out[3]) {
        if (fan) {
            out[0] = indices[0];
            out[1] = indices[t + 1];
            out[2] = indices[t + 2];
        } else if (strip) {
            out[0] = indices[t];
            out[1] = indices[t + 1];
            out[2] = indices[t + 2];
        } else {
            out[0] = indices[3 * t];
            out[1] = indices[3 * t + 1];
            out[2] = indices[3 * t + 2];
        }
    };
    auto position = [&](uint16_t v) {
        Vector3 p;
        // Positions are three packed floats, 12 bytes per vertex, copied out with memcpy so their
        // alignment in the chunk does not matter.
        std::memcpy(&p.x, positions + size_t{v} * 12, 12);
        return p;
    };

    keys_.resize(triangles);
    for (uint32_t t = 0; t < triangles; ++t) {
        uint16_t c[3];
        corners(t, c);
        const Vector3 centroid = (position(c[0]) + position(c[1]) + position(c[2])) * (1.0f / 3);
        // The squared distance orders triangles the same way the distance would, without a square
        // root.
        keys_[t] = {t, (centroid - viewer).LengthSquared()};
    }
    // The comparator sorts larger keys first, so the farthest triangle comes first.
    std::qsort(keys_.data(), triangles, sizeof(TriangleKey), GetComparator());
    // The depth given to Add is replaced by the midpoint of the farthest and nearest squared
    // distances, and that value becomes the entry's key in its bucket.
    entry.depth = (keys_.front().key + keys_.back().key) / 2;

    entry.sorted.resize(size_t{triangles} * 3);
    for (uint32_t i = 0; i < triangles; ++i) {
        const uint32_t t = keys_[i].triangle;
        uint16_t c[3];
        corners(t, c);
        // Every second triangle of a strip runs the other way round: reversed, it keeps the
        // winding of the first.
        if (strip && (t & 1) != 0) std::swap(c[0], c[2]);
        std::memcpy(&entry.sorted[size_t{i} * 3], c, sizeof c);
    }
    entry.triangleCount = triangles;
}

void HalvexAlphaBlendCache::Add(AlphaBlendRenderer* renderer, uint32_t first, uint32_t second,
                                const GeometryChunk* chunk, float depth, const Vector3& viewer) {
    if (renderer == nullptr || chunk == nullptr) return;
    const uint32_t bucket = BucketOf(depth);
    Entry* entry = TakeEntry();
    entry->renderer = renderer;
    entry->chunk = chunk;
    entry->first = first;
    entry->second = second;
    entry->depth = depth;
    entry->triangleCount = 0;
    // The bucket is chosen from the depth as passed, before SortTriangles can change the entry's
    // depth; only chunks in buckets below kTriangleSortBucket are sorted.
    if (bucket < kTriangleSortBucket) SortTriangles(*entry, viewer);
    buckets_[level_ * kBucketCount + bucket].emplace(entry->depth, entry);
}

void HalvexAlphaBlendCache::RenderLevel(Display& display) {
    // The loop runs from the last bucket down to bucket 0, so far chunks draw before near ones,
    // and each entry is released as soon as it has been drawn.
    for (uint32_t b = kBucketCount; b-- > 0;) {
        Bucket& bucket = buckets_[level_ * kBucketCount + b];
        for (auto& [key, e] : bucket) {
            if (e->sorted.empty())
                e->renderer->RenderChunk(display, *e->chunk, e->first, e->second);
            else
                e->renderer->RenderPrimitives(
                    display, *e->chunk, e->first, e->second, e->sorted.data(),
                    static_cast<uint32_t>(e->sorted.size()), e->triangleCount);
            ReleaseEntry(e);
        }
        bucket.clear();
    }
}

void HalvexAlphaBlendCache::Render(Display& display) {
    BeginStates(display);
    RenderLevel(display);
    EndStates(display);
}

// A non-nested call does nothing. A nested one adds a level, grows the buckets to hold it and
// empties any entries left there by an earlier pass.
void HalvexAlphaBlendCache::Enter(Display& /*display*/, bool nested) {
    if (!nested) return;
    ++level_;
    if (buckets_.size() < size_t{level_ + 1} * kBucketCount)
        buckets_.resize(size_t{level_ + 1} * kBucketCount);
    EmptyLevel(level_);
}

// Only the current level is drawn before stepping back out, and the level never drops below 0.
void HalvexAlphaBlendCache::Leave(Display& display, bool nested) {
    if (!nested) return;
    Render(display);
    if (level_ > 0) --level_;
}

// Only the buckets of the current level are looked at.
bool HalvexAlphaBlendCache::IsEmpty() const {
    for (uint32_t b = 0; b < kBucketCount; ++b)
        if (!buckets_[level_ * kBucketCount + b].empty()) return false;
    return true;
}

// Every level that has buckets is emptied without drawing, so the live count falls and the pool
// rewinds once all entries are released.
void HalvexAlphaBlendCache::Clear() {
    for (uint32_t level = 0; level * kBucketCount < buckets_.size(); ++level)
        EmptyLevel(level);
}

void HalvexAlphaBlendCache::SetNearDistance(float distance) {
    nearDistance_ = distance;
    nearBucket_ = BucketOf(distance);
}

// The blend factors are left as the caller set them; EndStates then resets them to 1 and 0.
void HalvexAlphaBlendCache::BeginStates(Display& display) {
    Display::States& states = display.GetStates();
    states.alphaTest = false;
    states.blending = true;
    states.depthWrite = false;
}

void HalvexAlphaBlendCache::EndStates(Display& display) {
    Display::States& states = display.GetStates();
    states.sourceBlend = 1;
    states.destinationBlend = 0;
    states.blending = false;
    states.alphaTest = false;
    states.depthWrite = true;
}

int HalvexAlphaBlendCache::CompareKeys(const void* a, const void* b) {
    const float ka = static_cast<const TriangleKey*>(a)->key;
    const float kb = static_cast<const TriangleKey*>(b)->key;
    if (ka < kb) return 1;
    if (ka > kb) return -1;
    return 0;
}

// Each name is given a factory, and each call of that factory builds a new cache.
void RegisterAlphaBlendCacheTypes() {
    RenderingCacheManager::RegisterCacheType("HalvexAlphaBlendCache", [] {
        return static_cast<RenderingCache*>(new HalvexAlphaBlendCache);
    });
    // No material of the program hands chunks to the unsorted cache: every plug-in (the bump
    // family's, and the one-texture ones through their engine base) finds its alpha-blend cache
    // by the engine's alpha-blend id, which only the sorted cache carries. The validator still
    // makes the unsorted one at start-up and every frame flushes it, empty; nothing says which
    // material would draw through it, so none is given it.
    RenderingCacheManager::RegisterCacheType("AlphaBlendCacheUnsorted", [] {
        return static_cast<RenderingCache*>(new AlphaBlendCacheUnsorted);
    });
}

}  // namespace Kiv
