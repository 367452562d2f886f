/*
 * Indexes a parent's children by node and by name in two open-addressed hash tables keyed by
 * address. The node table holds, for each child, a caller's where pointer and its previous and
 * next among children of the same name; the name table holds the first and last node of each
 * name's chain. Add appends to the tail of a chain, and Remove unlinks a node and drops its name
 * once the chain empties. All null names share the address of gNullName, since a null key marks a
 * free slot.
 */
#include "configdata/child_index.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The smallest table, and the capacity for `expected` keys: a power of two at most three
// quarters full.
constexpr uint32_t kMinSlots = 16;

// Doubles from 16 until three quarters of the slots cover expected: 12 keys fit 16 slots (48 is
// not below 48), 13 need 32, and 0 gives 16.
uint32_t SlotsFor(uint32_t expected) {
    uint64_t slots = kMinSlots;
    while (slots * 3 < uint64_t{expected} * 4)
        slots *= 2;
    return static_cast<uint32_t>(slots);
}

// Where `key` is filed in a table of `mask` + 1 slots: the high half of a Fibonacci hash of
// its address, whose low bits (alignment) say nothing.
uint32_t HomeOf(const void* key, uint32_t mask) {
    const uint64_t h = reinterpret_cast<uintptr_t>(key) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(h >> 32) & mask;
}

char gNullName;

}  // namespace

template <typename Slot>
ChildIndex::Table<Slot>::Table(uint32_t expected) {
    const uint32_t slots = SlotsFor(expected);
    // calloc leaves every key null, so every slot starts free.
    slots_ = static_cast<Slot*>(std::calloc(slots, sizeof(Slot)));
    if (slots_ == nullptr) throw std::bad_alloc();
    mask_ = slots - 1;
}

template <typename Slot>
ChildIndex::Table<Slot>::~Table() {
    std::free(slots_);
}

template <typename Slot>
uint32_t ChildIndex::Table<Slot>::Home(const void* key) const {
    return HomeOf(key, mask_);
}

template <typename Slot>
Slot* ChildIndex::Table<Slot>::Find(const void* key) const {
    if (key == nullptr) return nullptr;  // what marks a free slot is no key
    // The probe ends because Insert never lets the table pass three quarters full, so a free slot
    // is met.
    for (uint32_t i = Home(key);; i = (i + 1) & mask_) {
        if (slots_[i].key == key) return &slots_[i];
        if (slots_[i].key == nullptr) return nullptr;
    }
}

template <typename Slot>
Slot* ChildIndex::Table<Slot>::Insert(const void* key) {
    // Growth comes before the insert that would pass three quarters: a 16-slot table holds 12
    // keys, and the 13th doubles it to 32.
    if ((uint64_t{size_} + 1) * 4 > (uint64_t{mask_} + 1) * 3) Grow();
    uint32_t i = Home(key);
    while (slots_[i].key != nullptr)
        i = (i + 1) & mask_;
    slots_[i] = Slot{};
    slots_[i].key = key;
    ++size_;
    return &slots_[i];
}

template <typename Slot>
void ChildIndex::Table<Slot>::Erase(Slot* slot) {
    uint32_t hole = static_cast<uint32_t>(slot - slots_);
    // Each later slot of the same run moves back into the hole unless its home lies
    // (cyclically) after the hole, where a search for it would never pass the hole.
    for (uint32_t j = (hole + 1) & mask_; slots_[j].key != nullptr; j = (j + 1) & mask_) {
        const uint32_t home = Home(slots_[j].key);
        // Example in 16 slots: hole 5, j 7. An entry with home 6 stays, since its search starts
        // past the hole; one with home 4 or 5 moves back to 5. The second branch applies the same
        // test when the run wraps past the last slot.
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (stays) continue;
        slots_[hole] = slots_[j];
        hole = j;
    }
    slots_[hole] = Slot{};
    --size_;
}

template <typename Slot>
void ChildIndex::Table<Slot>::Grow() {
    Slot* old = slots_;
    const uint32_t oldSlots = mask_ + 1;
    slots_ = static_cast<Slot*>(std::calloc(size_t{oldSlots} * 2, sizeof(Slot)));
    // If the larger table cannot be had, the old one is put back before throwing, so the index
    // stays as it was.
    if (slots_ == nullptr) {
        slots_ = old;
        throw std::bad_alloc();
    }
    mask_ = oldSlots * 2 - 1;
    for (uint32_t k = 0; k < oldSlots; ++k) {
        if (old[k].key == nullptr) continue;
        uint32_t i = Home(old[k].key);
        while (slots_[i].key != nullptr)
            i = (i + 1) & mask_;
        slots_[i] = old[k];
    }
    std::free(old);
}

ChildIndex::ChildIndex(uint32_t expected) : nodes_(expected), names_(expected) {}

ChildIndex::~ChildIndex() = default;

const void* ChildIndex::NameKey(const Kiv::PString& name) {
    return name.IsNull() ? &gNullName : name.Identity();
}

bool ChildIndex::Add(const Kiv::PString& name, const ACSChunk* node, void* where) {
    // A node already present is refused with false, and nothing changes.
    if (nodes_.Find(node) != nullptr) return false;
    NodeSlot* slot = nodes_.Insert(node);
    slot->where = where;
    NameSlot* chain = names_.Find(NameKey(name));
    if (chain == nullptr) {
        chain = names_.Insert(NameKey(name));
        chain->first = node;
    } else {
        // The new node joins its name's chain at the tail, after the previous last.
        slot->prev = chain->last;
        nodes_.Find(chain->last)->next = node;
    }
    chain->last = node;
    return true;
}

void ChildIndex::Remove(const Kiv::PString& name, const ACSChunk* node) {
    NodeSlot* slot = nodes_.Find(node);
    if (slot == nullptr) return;
    // The neighbours are read before Erase, which may move other entries into this slot and so
    // leave slot pointing at another node.
    const ACSChunk* prev = slot->prev;
    const ACSChunk* next = slot->next;
    nodes_.Erase(slot);
    // The name must be the one the node was added under; its chain is then found here.
    NameSlot* chain = names_.Find(NameKey(name));
    if (prev != nullptr)
        nodes_.Find(prev)->next = next;
    else
        chain->first = next;
    if (next != nullptr)
        nodes_.Find(next)->prev = prev;
    else
        chain->last = prev;
    // A name whose chain has emptied is dropped from the table.
    if (chain->first == nullptr) names_.Erase(chain);
}

const ACSChunk* ChildIndex::First(const Kiv::PString& name) const {
    const NameSlot* chain = names_.Find(NameKey(name));
    return chain != nullptr ? chain->first : nullptr;
}

void* ChildIndex::Where(const ACSChunk* node) const {
    const NodeSlot* slot = nodes_.Find(node);
    return slot != nullptr ? slot->where : nullptr;
}

void ChildIndex::SetWhere(const ACSChunk* node, void* where) {
    if (NodeSlot* slot = nodes_.Find(node)) slot->where = where;
}

bool ChildIndex::IsOnlyOfItsName(const ACSChunk* node) const {
    const NodeSlot* slot = nodes_.Find(node);
    return slot != nullptr && slot->prev == nullptr && slot->next == nullptr;
}
