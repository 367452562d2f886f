// RegistryArray: one of the data manager's registry arrays, pointers in the order they were
// added (a pointer may be added more than once), of which a check adds one a tag or a container
// and from which every occurrence of a pointer goes when its object is destroyed. Both cost the
// same however long the array is: each pointer's positions are kept beside it, a removal leaves
// holes that reading skips, and the array closes its holes once they outnumber its entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

template <typename T>
class RegistryArray {
public:
    // A null pointer names nothing and is not added.
    void Append(T* item) {
        if (item == nullptr) return;
        positions_.emplace(item, static_cast<uint32_t>(slots_.size()));
        slots_.push_back(item);
    }
    bool Contains(const T* item) const { return positions_.count(item) != 0; }
    // Removes every occurrence of the item; returns how many there were.
    size_t EraseAll(const T* item) {
        auto [first, last] = positions_.equal_range(item);
        size_t erased = 0;
        for (auto it = first; it != last; ++it, ++erased)
            slots_[it->second] = nullptr;
        positions_.erase(first, last);
        holes_ += erased;
        if (holes_ > kHolesKept && holes_ > positions_.size()) Compact();
        return erased;
    }
    void Clear() {
        slots_.clear();
        positions_.clear();
        holes_ = 0;
    }

    size_t Size() const { return positions_.size(); }
    bool IsEmpty() const { return positions_.empty(); }
    // Calls visit(item) for each entry in order.
    template <typename Visit>
    void ForEach(Visit visit) const {
        for (T* item : slots_)
            if (item != nullptr) visit(item);
    }

private:
    // A few holes are left where they are, so that a short array does not close up at every
    // removal.
    static constexpr size_t kHolesKept = 16;

    void Compact() {
        std::vector<T*> kept;
        kept.reserve(positions_.size());
        positions_.clear();
        for (T* item : slots_) {
            if (item == nullptr) continue;
            positions_.emplace(item, static_cast<uint32_t>(kept.size()));
            kept.push_back(item);
        }
        slots_ = std::move(kept);
        holes_ = 0;
    }

    std::vector<T*> slots_;  // null where an entry was removed
    std::unordered_multimap<const T*, uint32_t> positions_;
    size_t holes_ = 0;
};
