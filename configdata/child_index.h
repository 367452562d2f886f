// ChildIndex: the side index of a large container's children, so that finding a child by name
// or by node costs the same however many children the container has. For each name it keeps
// the nodes of that name in child order (the first is what a look-up by name finds); for each
// node, where its pair is stored in the container's list (a place the container chooses, kept
// here as an opaque pointer).
//
// It owns nothing: names and nodes are held by the container's pairs, and an entry lives
// exactly as long as the pair it stands for, so a name or node is known here by its address
// alone. A node stands in one pair at most: Add refuses a second pair of the same node, and the
// container then goes back to walking its children.
//
// Two open-addressing tables with linear probing, one allocation each, so that making an index
// allocates twice, not once a child: a slot of 32 bytes a child and one of 24 a name, in tables
// three eighths to three quarters full (75 to 150 bytes a child of distinct names).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kiv/base/pstring.h"

class ACSChunk;

// Below this many children a walk costs less than making an index, so a container, or a view
// of a loaded soup, makes one only when it has at least this many.
constexpr uint32_t kChildIndexFrom = 32;

class ChildIndex {
public:
    // Room for `expected` children before the tables grow.
    explicit ChildIndex(uint32_t expected);
    ~ChildIndex();
    ChildIndex(const ChildIndex&) = delete;
    ChildIndex& operator=(const ChildIndex&) = delete;

    // Records a pair appended after every pair recorded so far. False, with nothing recorded,
    // when the node already stands in a recorded pair.
    bool Add(const Kiv::PString& name, const ACSChunk* node, void* where);
    // Forgets the pair of the node, whose name is `name`; nothing when it is not recorded.
    void Remove(const Kiv::PString& name, const ACSChunk* node);

    // The node of the first pair of that name; null when there is none.
    const ACSChunk* First(const Kiv::PString& name) const;
    // Where the node's pair is; null when the node is not recorded.
    void* Where(const ACSChunk* node) const;
    // The node's pair has moved.
    void SetWhere(const ACSChunk* node, void* where);
    // True when the node's pair is the only one of its name.
    bool IsOnlyOfItsName(const ACSChunk* node) const;

    uint32_t Count() const { return nodes_.Size(); }
    // The bytes the tables hold.
    size_t MemoryBytes() const { return nodes_.MemoryBytes() + names_.MemoryBytes(); }

private:
    // A name's pairs: the first and last node of its chain.
    struct NameSlot {
        const void* key;  // the name's identity; null marks a free slot
        const ACSChunk* first;
        const ACSChunk* last;
    };
    // A node's pair: where it is, and its neighbours among the pairs of the same name.
    struct NodeSlot {
        const void* key;  // the node; null marks a free slot
        void* where;
        const ACSChunk* prev;
        const ACSChunk* next;
    };

    // Slots by key, linear probing, at most three quarters full; removal shifts the slots
    // after the removed one back, so no slot is ever a tombstone.
    template <typename Slot>
    class Table {
    public:
        explicit Table(uint32_t expected);
        ~Table();
        Table(const Table&) = delete;
        Table& operator=(const Table&) = delete;

        Slot* Find(const void* key) const;
        // A new slot of that key (not present yet), its other fields zero. Slots found before
        // may move.
        Slot* Insert(const void* key);
        // Slots found before may move.
        void Erase(Slot* slot);
        uint32_t Size() const { return size_; }
        size_t MemoryBytes() const { return sizeof(Slot) * (size_t{mask_} + 1); }

    private:
        uint32_t Home(const void* key) const;
        void Grow();

        Slot* slots_ = nullptr;
        uint32_t mask_ = 0;
        uint32_t size_ = 0;
    };

    // A name's key: its identity, and a stand-in for the null name, since null marks a free
    // slot.
    static const void* NameKey(const Kiv::PString& name);

    Table<NodeSlot> nodes_;
    Table<NameSlot> names_;
};
