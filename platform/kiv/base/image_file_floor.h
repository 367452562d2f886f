// The fewest bytes an image file can hold the picture its header states in, so that a short
// file is refused before it is decoded. The decoder fills whatever a file lacks with zeros and
// decodes the whole stated picture all the same, so without this an 80-byte file claiming
// thousands of pixels a side costs seconds and hundreds of megabytes before it fails. With it,
// the work a file can ask for grows with its size: at most 64 pixels a byte (run-length TGA),
// 512 (JPEG) or 8 (BMP).
//
// The floor of each kind, read as the decoder reads the header:
//   TGA   18 header bytes and the identification field, then every pixel (types 1 to 3), or
//         for run-length data (types 9 to 11) one run of at most 128 pixels per 1 + pixel
//         bytes; a pixel is (bits + 7) / 8 bytes (an index into the colour map when mapped)
//   BMP   the 14-byte file header and every row at its stride ((width * bits + 31) / 32 * 4)
//   JPEG  every 8 by 8 block of every component (each at its sampling), coded in at least
//         two bits (a DC code and an end of block) in a sequential file, or one bit (its DC
//         code in the first DC scan) in a progressive one
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace Kiv {

// True when the bytes open with a JPEG's start marker as the decoder reads it: 0xFF, any more
// 0xFF fill bytes, 0xD8. The decoder takes such a file for a JPEG whatever follows.
bool IsJpegFile(const uint8_t* bytes, size_t size);
// For such a file, the offset just past its start marker (2 without fill bytes); 0 for another.
size_t JpegStartEnd(const uint8_t* bytes, size_t size);

// The floor of an image of the kind the bytes open with (JPEG by its start marker, BMP by "BM"
// and a known header size, TGA otherwise, the order the decoder tries them in) whose header
// states width by height; nullopt for a JPEG whose frame header cannot be found as the decoder
// finds it.
std::optional<uint64_t> ImageFileFloor(const uint8_t* bytes, size_t size, uint32_t width,
                                       uint32_t height);

}  // namespace Kiv
