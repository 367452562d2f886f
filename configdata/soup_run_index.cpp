/*
 * Builds, once per run of chunks, a name index over the soup body: it walks the run with
 * ParseSoupChunk, records each chunk's position in run order, and files every chunk under a hash
 * slot for its name. Chunks that share a name are chained through next_ in run order, and the slot
 * keeps the first of them and a movable head. Find locates a name's slot by linear probing,
 * comparing names re-read from the body by NameAt. Because of this, the body bytes must stay alive
 * and unchanged for as long as the index exists.
 */
#include "configdata/soup_run_index.h"

#include "configdata/soup_format.h"

SoupRunIndex::SoupRunIndex(const uint8_t* body, uint32_t start, uint32_t end)
    : body_(body), end_(end) {
    SoupChunk chunk;
    // The walk stops at the first position ParseSoupChunk rejects. Each accepted chunk's `next`
    // gives the position of the following chunk.
    for (uint32_t position = start; ParseSoupChunk(body, position, end, chunk);
         position = chunk.next)
        positions_.push_back(position);
    next_.assign(positions_.size(), kNone);

    // The table doubles from 16 slots until it is no more than three quarters full. For 12 chunks,
    // 48 < 48 is false, so it keeps 16 slots. For 13 chunks, 48 < 52 forces 32 slots. A free slot
    // is always left, so every probe loop ends.
    size_t slots = 16;
    while (slots * 3 < positions_.size() * 4)
        slots *= 2;
    slots_.assign(slots, Slot{0, kNone, kNone});
    // The last chunk of each slot's name so far, to chain the next one to.
    std::vector<uint32_t> last(slots, kNone);
    const size_t mask = slots - 1;
    // Visiting chunks in ordinal order makes each name's chain run in run order. last[i] is the
    // current tail of the chain to link onto.
    for (uint32_t ordinal = 0; ordinal < positions_.size(); ++ordinal) {
        const std::string_view name = NameAt(ordinal);
        const uint32_t hash = Hash(name);
        size_t i = hash & mask;
        // A matching hash alone is not enough; the name is compared too, so two names with the
        // same hash get separate slots.
        while (slots_[i].first != kNone &&
               (slots_[i].hash != hash || NameAt(slots_[i].first) != name))
            i = (i + 1) & mask;
        if (slots_[i].first == kNone)
            slots_[i] = Slot{hash, ordinal, ordinal};
        else
            next_[last[i]] = ordinal;
        last[i] = ordinal;
    }
}

uint32_t SoupRunIndex::Hash(std::string_view name) {
    // FNV-1a, folded so that the low bits, which pick the slot, see every byte.
    uint32_t h = 2166136261u;
    for (unsigned char c : name)
        h = (h ^ c) * 16777619u;
    // Without this fold, only the low bits of the product would choose the slot.
    return h ^ (h >> 16);
}

std::string_view SoupRunIndex::NameAt(uint32_t ordinal) const {
    SoupChunk chunk;
    // The returned view points into body_, not into the local chunk.
    ParseSoupChunk(body_, positions_[ordinal], end_, chunk);
    return chunk.name;
}

SoupRunIndex::Slot* SoupRunIndex::Find(std::string_view name) {
    const uint32_t hash = Hash(name);
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask; slots_[i].first != kNone; i = (i + 1) & mask)
        if (slots_[i].hash == hash && NameAt(slots_[i].first) == name) return &slots_[i];
    return nullptr;
}
