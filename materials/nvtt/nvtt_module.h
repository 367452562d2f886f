/* The seam between the program and NVIDIA Texture Tools. The library, and the image libraries
 * it brings with it, are linked into a module of our own, libhalvexnvtt.so beside the program,
 * which the program loads the first time it compresses a texture: every other command starts
 * without them. The module offers one plain C call, so that nothing of the library's C++
 * interface crosses the seam. */
#ifndef HALVEX_MATERIALS_NVTT_MODULE_H
#define HALVEX_MATERIALS_NVTT_MODULE_H

#ifdef __cplusplus
extern "C" {
#endif

#define HALVEX_NVTT_MODULE_FILE "libhalvexnvtt.so"
/* Raised whenever a record below changes: a module of another build is refused. */
#define HALVEX_NVTT_MODULE_VERSION 1
#define HALVEX_NVTT_VERSION_SYMBOL "HalvexNvttModuleVersion"
#define HALVEX_NVTT_COMPRESS_SYMBOL "HalvexNvttCompress"

enum HalvexNvttFormat {
    kHalvexNvttDXT1 = 0,
    kHalvexNvttDXT1a = 1,
    kHalvexNvttDXT3 = 2,
    kHalvexNvttDXT5 = 3
};

/* One picture to compress: width x height pixels of blue, green, red, alpha bytes. */
struct HalvexNvttJob {
    const unsigned char* bgra;
    int width;
    int height;
    int format; /* a HalvexNvttFormat */
    int mipmaps;
    int normalMap;
    int tile;
    int hardwareAcceleration;
};

/* Where the compressed images go: each is announced with its byte size and then written in
 * pieces; writeData answers 0 to refuse a piece. */
struct HalvexNvttSink {
    void* context;
    void (*beginImage)(void* context, int size, int width, int height);
    int (*writeData)(void* context, const void* data, int size);
};

typedef int (*HalvexNvttVersionFunction)(void);
/* 1 when the compressor handed every image to the sink; 0 with the reason in `error` (a text
 * ended by a zero byte, cut to errorSize bytes). */
typedef int (*HalvexNvttCompressFunction)(const struct HalvexNvttJob* job,
                                          const struct HalvexNvttSink* sink, char* error,
                                          unsigned long errorSize);

#ifdef __cplusplus
}
#endif

#endif
