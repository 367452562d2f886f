// The router's queue of delayed messages: a binary min-heap indexed from 1 (slot 0 unused),
// ordered by the low 30 bits of each message's delay word, its due time, and among equal due
// times by the order the messages were pushed. Each slot keeps the due time it was pushed with
// and its push number beside the pointer, so ordering never reads the queued elements (whose
// delay words must not change while they are queued) and a heap, which on its own keeps no order
// among equal keys, hands out messages due at once first pushed first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace Utils {

// T provides `uint32_t DelayWord() const`. The queue holds pointers; the caller owns their
// counts.
template <typename T>
class PriorityQueue {
public:
    static constexpr uint32_t kDueMask = 0x3FFFFFFFu;

    PriorityQueue() = default;
    ~PriorityQueue() { std::free(heap_); }
    PriorityQueue(const PriorityQueue&) = delete;
    PriorityQueue& operator=(const PriorityQueue&) = delete;

    uint32_t Count() const { return static_cast<uint32_t>(size_ - 1); }
    bool Empty() const { return size_ == 1; }
    // The element due first, null when empty.
    T* Top() const { return Empty() ? nullptr : heap_[1].element; }
    // The due time of Top(), read from its slot; the queue must not be empty.
    uint32_t TopDue() const { return static_cast<uint32_t>(heap_[1].key >> 32); }
    // Slot i (1-based), for walks that inspect every element.
    T* At(uint32_t i) const { return heap_[i].element; }

    void Push(T* element) {
        // Push numbers run out after 2^32 pushes: the queued ones are numbered again from 0 in
        // their order, which keeps it, and the count goes on from there.
        if (next_ == UINT32_MAX) Renumber();
        if (size_ >= capacity_) Grow();
        const Slot slot{(uint64_t{element->DelayWord() & kDueMask} << 32) | next_++, element};
        SiftUp(size_++, slot);
    }

    // Takes the element due first; null when empty.
    T* Pop() {
        if (Empty()) return nullptr;
        T* top = heap_[1].element;
        const Slot last = heap_[--size_];
        if (!Empty()) SiftDown(1, last);
        return top;
    }

    // Takes slot i (1-based) out, keeping the heap order.
    T* RemoveAt(uint32_t i) {
        T* removed = heap_[i].element;
        const Slot last = heap_[--size_];
        if (i < size_) SiftDown(i, last);
        return removed;
    }

    // Tests: the push number the next push takes.
    void SetNextPushNumberForTesting(uint32_t n) { next_ = n; }

private:
    // The due time in the high half, the push number in the low: one comparison orders both.
    struct Slot {
        uint64_t key;
        T* element;
    };

    // Places `element` at slot i and moves it up past every parent with a greater key.
    void SiftUp(size_t i, Slot element) {
        while (i > 1 && element.key < heap_[i / 2].key) {
            heap_[i] = heap_[i / 2];
            i /= 2;
        }
        heap_[i] = element;
    }

    // Places `element` at slot i or where it belongs below or above it. The hole at i is first
    // moved down to the bottom, always to the smaller child (one comparison a level, and no
    // branch to mispredict), and the element then moved up from there: the element comes from
    // the bottom, so it rarely goes up far, and the hole's way down costs half the comparisons
    // of testing the element against the smaller child at each level.
    void SiftDown(size_t i, Slot element) {
        const size_t n = size_ - 1;
        size_t child = 2 * i;
        while (child < n) {
            child += heap_[child + 1].key < heap_[child].key ? 1 : 0;
            heap_[i] = heap_[child];
            i = child;
            child = 2 * i;
        }
        if (child == n) {
            heap_[i] = heap_[child];
            i = child;
        }
        SiftUp(i, element);
    }

    // Keys are unique, so sorting gives the pop order, and a sorted array is a heap.
    void Renumber() {
        std::sort(heap_ + 1, heap_ + size_,
                  [](const Slot& a, const Slot& b) { return a.key < b.key; });
        next_ = 0;
        for (size_t i = 1; i < size_; ++i)
            heap_[i].key = (heap_[i].key & ~uint64_t{UINT32_MAX}) | next_++;
    }

    // The slots are grown in place where the allocator can (a large block is remapped rather
    // than copied, and its pages are not touched again), which a vector cannot do.
    void Grow() {
        const size_t capacity = capacity_ < 16 ? 16 : capacity_ * 2;
        void* grown = std::realloc(heap_, capacity * sizeof(Slot));
        if (grown == nullptr) throw std::bad_alloc();
        heap_ = static_cast<Slot*>(grown);
        capacity_ = capacity;
        heap_[0] = Slot{0, nullptr};
    }

    Slot* heap_ = nullptr;  // slot 0 is never an element's
    size_t size_ = 1;       // slots in use, slot 0 with them
    size_t capacity_ = 0;
    uint32_t next_ = 0;  // the push number of the next push
};

}  // namespace Utils
