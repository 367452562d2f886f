// Utils::FrameMemory: a bump allocator over a chain of fixed-size frames that is freed as a
// whole. The script compiler keeps names and message lines in one; nothing is given back on
// its own, so an allocation is a bounds check and an add. One instance belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Utils {

class FrameMemory {
public:
    static constexpr uint32_t kDefaultFrameSize = 2048;

    // Sets up the first frame; when it cannot be had every Alloc answers null.
    explicit FrameMemory(uint32_t frameSize = kDefaultFrameSize);
    virtual ~FrameMemory();
    FrameMemory(const FrameMemory&) = delete;
    FrameMemory& operator=(const FrameMemory&) = delete;

    // `size` bytes at an address that is a multiple of `alignment` (a power of two). The frame
    // gives up size + alignment - 1 bytes whatever the address turns out to be. Null when that
    // span is larger than a frame, when the alignment is not a power of two, when a new frame
    // cannot be had, and after FreeAll.
    void* Alloc(uint32_t size, uint32_t alignment) {
        // Inline, as the compiler asks for its names and nodes by the thousand: an allocation
        // that fits the frame in hand is the bounds check and the add, with no call.
        const uint64_t need = uint64_t{size} + alignment - 1;
        if (current_ != nullptr && alignment != 0 && (alignment & (alignment - 1)) == 0 &&
            current_->used + need <= frameSize_)
            return Take(need, alignment);
        return AllocInNextFrame(size, alignment);
    }
    // A copy of a NUL-terminated text (equal texts are not merged); null for a null text or
    // when Alloc cannot serve it.
    char* StrDup(const char* text);

    // Forgets everything handed out but keeps the frames, which later allocations fill again
    // in chain order.
    void Rewind();
    // Frees every frame and clears the counters and the frame size: Alloc answers null from
    // then on.
    void FreeAll();

    uint32_t GetFrameSize() const { return frameSize_; }
    // The sum of the spans given up (size + alignment - 1 each) and their number.
    uint64_t GetBytesHandedOut() const { return bytesHandedOut_; }
    uint32_t GetAllocationCount() const { return allocations_; }
    uint32_t GetFrameCount() const;

private:
    struct Frame {
        uint8_t* data;
        uint32_t used;
        Frame* next;
    };

    Frame* NewFrame() const;
    // Alloc where the frame in hand cannot serve it: the next frame, kept or new, or null.
    void* AllocInNextFrame(uint32_t size, uint32_t alignment);
    // Gives up `need` bytes of the frame in hand, which has them, at the alignment.
    void* Take(uint64_t need, uint32_t alignment) {
        uintptr_t at = reinterpret_cast<uintptr_t>(current_->data + current_->used);
        at = (at + alignment - 1) & ~uintptr_t{alignment - 1};
        current_->used += static_cast<uint32_t>(need);
        bytesHandedOut_ += need;
        ++allocations_;
        return reinterpret_cast<void*>(at);
    }

    Frame* first_ = nullptr;
    Frame* current_ = nullptr;
    uint64_t bytesHandedOut_ = 0;
    uint32_t allocations_ = 0;
    uint32_t frameSize_ = 0;
};

}  // namespace Utils
