// Texture compression: one 32-bit bitmap into the list of its mip levels, as a compressed
// texture resource stores them. Block-compressed formats go through NVIDIA Texture Tools, in
// the module libhalvexnvtt.so that the first block compression of a process loads (see
// nvtt/nvtt_module.h); uncompressed ones are halved with the engine's bitmap scaling.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "materials/nvtt/nvtt_module.h"

#include "platform/kiv/base/bitmap.h"
#include "platform/kiv/base/pstring.h"
#include "platform/kiv/res/texture_file.h"

// The levels of one face of a texture, largest first; owns its bitmaps.
class TextureCompress {
public:
    TextureCompress() = default;
    virtual ~TextureCompress() = default;
    TextureCompress(const TextureCompress&) = delete;
    TextureCompress& operator=(const TextureCompress&) = delete;

    void Append(std::unique_ptr<Kiv::Bitmap> level) { levels_.push_back(std::move(level)); }
    uint32_t Count() const { return static_cast<uint32_t>(levels_.size()); }
    // The level, or null past the end.
    const Kiv::Bitmap* Get(uint32_t level) const {
        return level < levels_.size() ? levels_[level].get() : nullptr;
    }
    const Kiv::Bitmap* Last() const { return levels_.empty() ? nullptr : levels_.back().get(); }
    void Clear() { levels_.clear(); }

private:
    std::vector<std::unique_ptr<Kiv::Bitmap>> levels_;
};

// Collects the compressor's images into a level list. Each image is announced with its byte
// size and then written in pieces; data beyond the announced size is refused. The image being
// filled joins the list when the next one starts and, for the last one, at Finish or
// destruction, whichever comes first (once).
class OurOutputHandler {
public:
    explicit OurOutputHandler(TextureCompress& levels) : levels_(levels) {}
    ~OurOutputHandler();
    OurOutputHandler(const OurOutputHandler&) = delete;
    OurOutputHandler& operator=(const OurOutputHandler&) = delete;

    void beginImage(int size, int width, int height);
    bool writeData(const void* data, int size);
    void Finish();
    // The handler as the compressor module's sink.
    HalvexNvttSink Sink();

private:
    TextureCompress& levels_;
    std::unique_ptr<Kiv::Bitmap> current_;
    size_t written_ = 0;
};

// Appends to `levels` the levels of `bitmap` (pixel format 2 or 3 only) in target format
// `mode` (a Kiv::TextureFormat code: 1, 3, 5 uncompressed; 10, 11, 12, 25-27 blocks). The bitmap is
// not changed: a format-3 source (or mode 3) is compressed with opaque alpha from a copy.
// Uncompressed modes (1, 3, 5) always give the whole chain down to 1 by 1; block modes give the
// whole chain when `mipmaps` is set, else one level. False for another pixel format or mode, or
// when the compressor fails or throws (GetLastCompressionError then tells why); the list may then
// hold the levels made before the failure.
bool CompressTexture(const Kiv::Bitmap& bitmap, TextureCompress& levels, uint32_t mode, bool alpha,
                     bool tile, bool normalMap, bool mipmaps, bool hardwareAcceleration);

// How GetLastCompressionError begins when the compressor's module could not be loaded; the
// loader's reason follows.
inline constexpr std::string_view kCompressorNotLoaded =
    "the texture compressor could not be loaded: ";

// The compressor's text for the last error of a compression run by this thread; empty when
// its last compression had none. Kept per thread: conversions run side by side, each reading
// back its own. A compressor module that cannot be loaded is such an error.
Kiv::PString GetLastCompressionError();

// The compressor module's call, from the module file given: the module is loaded (once per file
// and process) and its version checked against this program's. Null with the reason when it
// cannot be had. Block compression asks for HALVEX_NVTT_MODULE_FILE.
HalvexNvttCompressFunction LoadNvttModule(std::string_view file, std::string& error);
