// The module libhalvexnvtt.so: block compression through NVIDIA Texture Tools behind the plain
// C call of nvtt_module.h. Nothing thrown or reported by the library leaves the module other
// than as the call's result and its reason.
#include "materials/nvtt/nvtt_module.h"

#include <nvtt/nvtt.h>

#include <cstdio>
#include <exception>
#include <string>

namespace {

class SinkOutput : public nvtt::OutputHandler {
public:
    explicit SinkOutput(const HalvexNvttSink& sink) : sink_(sink) {}
    void beginImage(int size, int width, int height, int /*depth*/, int /*face*/,
                    int /*miplevel*/) override {
        sink_.beginImage(sink_.context, size, width, height);
    }
    bool writeData(const void* data, int size) override {
        return sink_.writeData(sink_.context, data, size) != 0;
    }

private:
    const HalvexNvttSink& sink_;
};

class Errors : public nvtt::ErrorHandler {
public:
    void error(nvtt::Error e) override {
        if (reason.empty()) {
            const char* text = nvtt::errorString(e);
            reason = text != nullptr ? text : "the compressor failed";
        }
    }
    std::string reason;
};

nvtt::Format FormatOf(int format) {
    switch (format) {
        case kHalvexNvttDXT1a:
            return nvtt::Format_DXT1a;
        case kHalvexNvttDXT3:
            return nvtt::Format_DXT3;
        case kHalvexNvttDXT5:
            return nvtt::Format_DXT5;
        default:
            return nvtt::Format_DXT1;
    }
}

int Fail(const std::string& reason, char* error, unsigned long errorSize) {
    if (error != nullptr && errorSize > 0) std::snprintf(error, errorSize, "%s", reason.c_str());
    return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int HalvexNvttModuleVersion(void) {
    return HALVEX_NVTT_MODULE_VERSION;
}

extern "C" __attribute__((visibility("default"))) int HalvexNvttCompress(const HalvexNvttJob* job,
                                                                         const HalvexNvttSink* sink,
                                                                         char* error,
                                                                         unsigned long errorSize) {
    if (job == nullptr || sink == nullptr || job->bgra == nullptr || job->width <= 0 ||
        job->height <= 0)
        return Fail("the image could not be handed to the compressor", error, errorSize);
    SinkOutput output(*sink);
    Errors errors;
    try {
        nvtt::InputOptions input;
        input.setMipmapGeneration(job->mipmaps != 0, -1);
        if (job->normalMap != 0) input.setNormalMap(true);
        input.setWrapMode(job->tile != 0 ? nvtt::WrapMode_Repeat : nvtt::WrapMode_Clamp);
        nvtt::Compressor compressor;
        compressor.enableCudaAcceleration(job->hardwareAcceleration != 0);
        nvtt::CompressionOptions compression;
        compression.setFormat(FormatOf(job->format));
        compression.setQuality(nvtt::Quality_Production);
        input.setTextureLayout(nvtt::TextureType_2D, job->width, job->height, 1);
        if (!input.setMipmapData(job->bgra, job->width, job->height, 1, 0, 0))
            return Fail("the image could not be handed to the compressor", error, errorSize);
        // A normal map is averaged plainly so that its vectors stay unbiased; colour images get
        // the sharper Kaiser filter.
        input.setMipmapFilter(job->normalMap != 0 ? nvtt::MipmapFilter_Box
                                                  : nvtt::MipmapFilter_Kaiser);
        nvtt::OutputOptions out;
        out.setOutputHandler(&output);
        out.setErrorHandler(&errors);
        out.setOutputHeader(false);
        if (compressor.process(input, compression, out) && errors.reason.empty()) return 1;
    } catch (const std::exception& e) {
        return Fail(e.what(), error, errorSize);
    } catch (...) {
        return Fail("the compressor failed", error, errorSize);
    }
    return Fail(errors.reason.empty() ? "the compressor failed" : errors.reason, error, errorSize);
}
