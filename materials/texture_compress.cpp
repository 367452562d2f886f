/*
 * Turns one 32-bit bitmap into a chain of mip levels. Uncompressed targets are converted and
 * halved here. Block targets are handed, as a BGRA copy, to the compressor module's call, which
 * LoadNvttModule finds once per file and keeps in a process-wide table under a mutex. The module
 * writes each compressed image through a C sink whose callbacks lead back into an
 * OurOutputHandler, and that handler appends the images to the TextureCompress list. Failure
 * reasons go to a thread-local text that CompressTexture clears on entry and
 * GetLastCompressionError reads back.
 */
#include "materials/texture_compress.h"

#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/system/shared_library.h"

namespace {

// One per thread, so conversions running side by side never read each other's reason.
thread_local Kiv::PString lastCompressionError;

void SetLastError(const char* text) {
    lastCompressionError = Kiv::PString(text != nullptr ? text : "");
}

// Converts once to the target layout, then scales each new level from the last one appended and
// halves each side until both reach 1; a side of 1 stays 1. For example, 8 by 4 gives 8x4, 4x2,
// 2x1 and 1x1, which is four levels. A failing Convert or Scale returns false and leaves the
// levels made so far in the list.
bool CompressUncompressed(const Kiv::Bitmap& source, TextureCompress& levels, uint32_t mode) {
    // Only RGB888 reaches the last branch, because CompressTexture sends every other mode to the
    // block path first.
    Kiv::Bitmap::Format format = mode == Kiv::kTextureFormatARGB8888   ? Kiv::Bitmap::kFormatARGB32
                                 : mode == Kiv::kTextureFormatXRGB8888 ? Kiv::Bitmap::kFormatXRGB32
                                                                       : Kiv::Bitmap::kFormatRGB24;
    std::unique_ptr<Kiv::Bitmap> level = source.Convert(format);
    if (level == nullptr) return false;
    for (;;) {
        // Width and height are read before the move, because `level` is empty once it is appended.
        const uint32_t w = level->GetWidth();
        const uint32_t h = level->GetHeight();
        levels.Append(std::move(level));
        if (w == 1 && h == 1) return true;
        level = levels.Last()->Scale(w > 1 ? w / 2 : 1, h > 1 ? h / 2 : 1);
        if (level == nullptr) return false;
    }
}

// The compressor reads blue, green, red, alpha, the bitmap's own order; an opaque source is
// handed over with alpha 255 everywhere.
std::vector<uint8_t> CompressorPixels(const Kiv::Bitmap& source, bool opaque) {
    // A copy, so that forcing alpha never touches the caller's bitmap.
    std::vector<uint8_t> bgra(source.GetPixels());
    // Every fourth byte, starting at index 3, is alpha.
    if (opaque)
        for (size_t i = 3; i < bgra.size(); i += 4)
            bgra[i] = 255;
    return bgra;
}

// `alpha` matters only for DXT1, where it picks DXT1a with its one-bit alpha. Every mode not
// listed, such as the other 8-byte block modes, is compressed as plain DXT1.
HalvexNvttFormat NvttFormatOf(uint32_t mode, bool alpha) {
    switch (mode) {
        case Kiv::kTextureFormatDXT1:
            return alpha ? kHalvexNvttDXT1a : kHalvexNvttDXT1;
        case Kiv::kTextureFormatDXT3:
            return kHalvexNvttDXT3;
        case Kiv::kTextureFormatDXT5:
            return kHalvexNvttDXT5;
        default:
            return kHalvexNvttDXT1;
    }
}

bool CompressBlocks(const Kiv::Bitmap& source, bool opaque, TextureCompress& levels, uint32_t mode,
                    bool alpha, bool tile, bool normalMap, bool mipmaps,
                    bool hardwareAcceleration) {
    std::string why;
    // Loads the module on the first block compression of the process; later calls get the kept
    // answer.
    HalvexNvttCompressFunction compress = LoadNvttModule(HALVEX_NVTT_MODULE_FILE, why);
    if (compress == nullptr) {
        SetLastError((std::string(kCompressorNotLoaded) + why).c_str());
        return false;
    }
    // Must outlive the compress call, since job.bgra points into it.
    const std::vector<uint8_t> pixels = CompressorPixels(source, opaque);
    HalvexNvttJob job{};
    job.bgra = pixels.data();
    job.width = static_cast<int>(source.GetWidth());
    job.height = static_cast<int>(source.GetHeight());
    job.format = NvttFormatOf(mode, alpha);
    job.mipmaps = mipmaps ? 1 : 0;
    job.normalMap = normalMap ? 1 : 0;
    job.tile = tile ? 1 : 0;
    job.hardwareAcceleration = hardwareAcceleration ? 1 : 0;
    // The sink's context points at this handler, so it must stay alive until the compress call
    // returns. If the call fails, its destructor still appends the image it was filling.
    OurOutputHandler output(levels);
    const HalvexNvttSink sink = output.Sink();
    // A reason longer than 255 characters arrives cut off, still ended by a zero byte.
    char error[256] = {};
    if (compress(&job, &sink, error, sizeof error) == 0) {
        SetLastError(error[0] != '\0' ? error : "the compressor failed");
        return false;
    }
    // Appends the last image, which nothing else would append until the handler is destroyed.
    output.Finish();
    return true;
}

}  // namespace

// Appends an image still being filled, so the last image is kept even when Finish was never
// called.
OurOutputHandler::~OurOutputHandler() {
    Finish();
}

// The previous image joins the list before the next one starts, which keeps the largest level
// first. A negative size, a side of 0 or less, or an invalid bitmap leaves no current image, so
// every write is refused until the next beginImage.
void OurOutputHandler::beginImage(int size, int width, int height) {
    Finish();
    if (size < 0 || width <= 0 || height <= 0) return;
    current_ = Kiv::Bitmap::MakeCompressed(
        static_cast<uint32_t>(width), static_cast<uint32_t>(height), static_cast<size_t>(size));
    if (!current_->IsValid()) current_.reset();
    written_ = 0;
}

bool OurOutputHandler::writeData(const void* data, int size) {
    if (current_ == nullptr || size < 0) return false;
    const size_t n = static_cast<size_t>(size);
    // Compares against the room left rather than written_ + n, so the sum cannot overflow. With 8
    // bytes announced and 6 written, a 3-byte piece is refused and a 2-byte piece fits.
    if (n > current_->GetDataSize() - written_) return false;
    if (n != 0) std::memcpy(current_->GetData() + written_, data, n);
    written_ += n;
    return true;
}

// The lambdas capture nothing, so they convert to plain function pointers, and `this` travels as
// the context. The sink is valid only while this handler lives; copying is deleted.
HalvexNvttSink OurOutputHandler::Sink() {
    HalvexNvttSink sink{};
    sink.context = this;
    sink.beginImage = [](void* self, int size, int width, int height) {
        static_cast<OurOutputHandler*>(self)->beginImage(size, width, height);
    };
    sink.writeData = [](void* self, const void* data, int size) {
        return static_cast<OurOutputHandler*>(self)->writeData(data, size) ? 1 : 0;
    };
    return sink;
}

// Clearing current_ makes a second Finish append nothing.
void OurOutputHandler::Finish() {
    if (current_ != nullptr) levels_.Append(std::move(current_));
    current_.reset();
    written_ = 0;
}

bool CompressTexture(const Kiv::Bitmap& bitmap, TextureCompress& levels, uint32_t mode, bool alpha,
                     bool tile, bool normalMap, bool mipmaps, bool hardwareAcceleration) {
    // Cleared first, so a reason left by this thread's earlier run is never reported for this one.
    SetLastError("");
    const Kiv::Bitmap::Format format = bitmap.GetFormat();
    // This refusal, and the unknown-mode refusal below, leave both the list and the error text
    // empty.
    if (format != Kiv::Bitmap::kFormatARGB32 && format != Kiv::Bitmap::kFormatXRGB32) return false;
    const bool uncompressed = mode == Kiv::kTextureFormatARGB8888 ||
                              mode == Kiv::kTextureFormatXRGB8888 ||
                              mode == Kiv::kTextureFormatRGB888;
    // A mode that is neither uncompressed nor has a block size is refused.
    if (!uncompressed && Kiv::TextureBlockBytes(mode) == 0) return false;

    // An opaque source is compressed with alpha 255 everywhere, whatever its alpha bytes hold;
    // the caller's bitmap is left as it is.
    const bool opaque = format == Kiv::Bitmap::kFormatXRGB32 || mode == Kiv::kTextureFormatXRGB8888;
    // Block modes get their opaque alpha inside CompressorPixels, from the pixel copy.
    if (!uncompressed)
        return CompressBlocks(bitmap, opaque, levels, mode, alpha, tile, normalMap, mipmaps,
                              hardwareAcceleration);
    if (!opaque) return CompressUncompressed(bitmap, levels, mode);
    // Converting to the bitmap's own format gives a copy whose alpha bytes can be overwritten.
    std::unique_ptr<Kiv::Bitmap> copy = bitmap.Convert(format);
    uint8_t* p = copy->GetData();
    for (size_t i = 3; i < copy->GetDataSize(); i += 4)
        p[i] = 255;
    return CompressUncompressed(*copy, levels, mode);
}

Kiv::PString GetLastCompressionError() {
    return lastCompressionError;
}

HalvexNvttCompressFunction LoadNvttModule(std::string_view file, std::string& error) {
    struct Loaded {
        HalvexNvttCompressFunction compress = nullptr;
        std::string error;
    };
    // Each file is tried once: a module that could not be had stays so for the process, and
    // every later compression says why without asking the loader again.
    static std::mutex lock;
    // std::less<> lets find take the string_view without building a string.
    static std::map<std::string, Loaded, std::less<>> modules;
    std::lock_guard<std::mutex> hold(lock);
    auto it = modules.find(file);
    if (it == modules.end()) {
        Loaded loaded;
        // When loading or binding fails, compress stays null and those calls leave their reason in
        // loaded.error.
        std::unique_ptr<Sys::SharedLibrary> library = Sys::SharedLibrary::Load(file, loaded.error);
        HalvexNvttVersionFunction version = nullptr;
        if (library != nullptr &&
            library->Bind(version, HALVEX_NVTT_VERSION_SYMBOL, loaded.error)) {
            // The version is checked before the compress symbol is bound, so a module of another
            // build is never called.
            const int found = version();
            if (found != HALVEX_NVTT_MODULE_VERSION) {
                loaded.error = "the module " + std::string(file) + " is of version " +
                               std::to_string(found) + ", not " +
                               std::to_string(HALVEX_NVTT_MODULE_VERSION) +
                               " as this program needs";
            } else {
                library->Bind(loaded.compress, HALVEX_NVTT_COMPRESS_SYMBOL, loaded.error);
            }
        }
        // Failures are stored too, so a missing or mismatched module is not looked for again.
        it = modules.emplace(std::string(file), std::move(loaded)).first;
    }
    error = it->second.error;
    return it->second.compress;
}
