/*
 * Hands out memory from a chain of frames, each one allocation that holds its Frame header with
 * the data right behind it. The inline Alloc serves from the current frame; when that frame has no
 * room, AllocInNextFrame moves to the next frame in the chain or appends a new one. Rewind keeps
 * the chain for reuse, and FreeAll gives every frame back.
 */
#include "foundation/frame_memory.h"

#include <cstring>

#include "platform/kiv/base/alloc.h"

namespace Utils {

FrameMemory::FrameMemory(uint32_t frameSize) : frameSize_(frameSize) {
    first_ = current_ = NewFrame();
}

FrameMemory::~FrameMemory() {
    FreeAll();
}

FrameMemory::Frame* FrameMemory::NewFrame() const {
    // One block holds both the header and its data, so the single Delete in FreeAll frees both.
    void* mem = Kiv::Alloc::New(sizeof(Frame) + size_t{frameSize_});
    if (mem == nullptr) return nullptr;
    Frame* f = static_cast<Frame*>(mem);
    f->data = static_cast<uint8_t*>(mem) + sizeof(Frame);
    f->used = 0;
    f->next = nullptr;
    return f;
}

void* FrameMemory::AllocInNextFrame(uint32_t size, uint32_t alignment) {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
    // The need is computed in 64 bits, so a size near UINT32_MAX cannot wrap. For example, size 10
    // at alignment 8 needs 17; at used 2040 of 2048 that moves on to the next frame, and the
    // frame's last 8 bytes stay unused.
    uint64_t need = uint64_t{size} + alignment - 1;
    if (current_ == nullptr || need > frameSize_) return nullptr;
    if (current_->used + need > frameSize_) {
        // A kept frame after the current one has not been drawn from since the last Rewind, and
        // need fits a frame, so it can always serve.
        Frame* next = current_->next;
        if (next == nullptr) {
            next = NewFrame();
            if (next == nullptr) return nullptr;
            current_->next = next;
        }
        current_ = next;
    }
    return Take(need, alignment);
}

char* FrameMemory::StrDup(const char* text) {
    if (text == nullptr) return nullptr;
    size_t length = std::strlen(text) + 1;
    // This check comes before the cast to uint32_t, so a length beyond 32 bits cannot be cut
    // short.
    if (length > frameSize_) return nullptr;
    void* copy = Alloc(static_cast<uint32_t>(length), 1);
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, length);
    return static_cast<char*>(copy);
}

void FrameMemory::Rewind() {
    for (Frame* f = first_; f != nullptr; f = f->next)
        f->used = 0;
    current_ = first_;
    bytesHandedOut_ = 0;
    allocations_ = 0;
}

void FrameMemory::FreeAll() {
    Frame* f = first_;
    while (f != nullptr) {
        Frame* next = f->next;
        Kiv::Alloc::Delete(f);
        f = next;
    }
    first_ = current_ = nullptr;
    bytesHandedOut_ = 0;
    allocations_ = 0;
    frameSize_ = 0;
}

uint32_t FrameMemory::GetFrameCount() const {
    uint32_t n = 0;
    for (const Frame* f = first_; f != nullptr; f = f->next)
        ++n;
    return n;
}

}  // namespace Utils
