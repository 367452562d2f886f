// SoupRunIndex: the chunks of one run of a loaded binary soup by name, so that a container view
// of many children finds a child by name in the same time however many it has. The loaded
// bytes never change, so an index is made once for the life of the body. A chunk removed
// through the overlay is skipped where it heads the chunks of its name, and the head then moves
// past it for good: while a body is loaded its removals are never undone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class SoupRunIndex {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFF;

    // Indexes every chunk of the run [start, end) of the body, in order, as a walk of the run
    // finds them.
    SoupRunIndex(const uint8_t* body, uint32_t start, uint32_t end);

    // The position of the first chunk of that name that `removed` (a position) does not
    // reject; kNone when there is none.
    template <typename Removed>
    uint32_t FirstVisible(std::string_view name, Removed removed) {
        Slot* slot = Find(name);
        if (slot == nullptr) return kNone;
        uint32_t at = slot->head;
        while (at != kNone && removed(positions_[at]))
            at = next_[at];
        slot->head = at;
        return at == kNone ? kNone : positions_[at];
    }

    uint32_t Count() const { return static_cast<uint32_t>(positions_.size()); }
    size_t MemoryBytes() const {
        return (positions_.capacity() + next_.capacity()) * sizeof(uint32_t) +
               slots_.capacity() * sizeof(Slot);
    }

private:
    // A name's chunks: the first of them (which names the slot) and the first not known to be
    // removed. A free slot has no first.
    struct Slot {
        uint32_t hash;
        uint32_t first;
        uint32_t head;
    };

    static uint32_t Hash(std::string_view name);
    std::string_view NameAt(uint32_t ordinal) const;
    Slot* Find(std::string_view name);

    const uint8_t* body_;
    uint32_t end_;
    std::vector<uint32_t> positions_;  // of the chunks, in run order
    std::vector<uint32_t> next_;       // the next chunk of the same name, or kNone
    std::vector<Slot> slots_;          // open addressing, at most three quarters full
};
