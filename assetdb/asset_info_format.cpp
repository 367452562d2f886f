/*
 * Writes a WEXAssetInfo to a TStream and reads it back, field by field in one fixed order, so the
 * reader and writer must change together. Each status byte travels as a run of single-byte bools,
 * bit 0 first, and is packed back into a byte on reading. Numeric reads fall back to a
 * default-constructed record's values. The writer reports success only when the stream had no
 * error before writing and has none after.
 */
#include "assetdb/asset_info_format.h"

#include "foundation/tstream.h"

namespace {

// Reads `count` bools as the low bits of a byte, bit 0 first.
uint8_t ReadBits(TStream& stream, int count) {
    // Bool i sets bit i. For example, true, false, true gives 0b101, which is 5. The calls here
    // pass at most 8, which is all a uint8_t holds.
    uint8_t bits = 0;
    for (int i = 0; i < count; ++i) {
        bool b;
        stream.ReadBool(b, false);
        if (b) bits |= static_cast<uint8_t>(1u << i);
    }
    return bits;
}

// The same bools in one write: the daemon writes a record for every asset of a store.
void WriteBits(TStream& stream, uint8_t bits, int count) {
    // Eight slots cover the widest field. Each slot holds 0 or 1, one byte per bool, in the same
    // bit-0-first order that ReadBits rebuilds.
    uint8_t bools[8];
    for (int i = 0; i < count; ++i)
        bools[i] = (bits >> i) & 1;
    stream.Write(bools, static_cast<uint32_t>(count));
}

constexpr int kThreeBits = 3;
constexpr int kEightBits = 8;

}  // namespace

void WEXReadAssetInfo(TStream& stream, WEXAssetInfo& info) {
    // Supplies the fallback for each numeric read, so those fields take the record's own default
    // values.
    const WEXAssetInfo defaults;
    info.asset.Read(stream);
    stream.ReadString(info.name);
    stream.ReadString(info.region);
    stream.ReadString(info.keywords);
    info.statusA = ReadBits(stream, kEightBits);
    info.statusB = ReadBits(stream, kEightBits);
    info.statusC = ReadBits(stream, kThreeBits);
    stream.ReadU32(info.authorId, defaults.authorId);
    stream.ReadPString(info.authorName);
    stream.ReadString(info.era);
    stream.ReadU32(info.fileSize, defaults.fileSize);
    stream.ReadPString(info.categoryCodes);
    stream.ReadString(info.userName);
    info.statusD = ReadBits(stream, kThreeBits);
    // The rating travels as 32 bits but is kept in a byte, so only its low byte is kept. For
    // example, 300 becomes 44.
    uint32_t rating;
    stream.ReadU32(rating, defaults.rating);
    info.rating = static_cast<uint8_t>(rating);
    stream.ReadFloat(info.build, defaults.build);
    stream.ReadU64(info.installedAt, defaults.installedAt);
    stream.ReadU64(info.modifiedAt, defaults.modifiedAt);
    info.parent.Read(stream);
    stream.ReadBool(info.buildKnown, defaults.buildKnown);
}

bool WEXWriteAssetInfo(TStream& stream, const WEXAssetInfo& info) {
    // Taken before writing, so an error already on the stream makes the result false even if the
    // writes below raise none.
    uint32_t before = stream.GetError();
    info.asset.Write(stream);
    stream.WriteString(info.name.view());
    stream.WriteString(info.region.view());
    stream.WriteString(info.keywords.view());
    WriteBits(stream, info.statusA, kEightBits);
    WriteBits(stream, info.statusB, kEightBits);
    WriteBits(stream, info.statusC, kThreeBits);
    stream.WriteU32(info.authorId);
    stream.WritePString(info.authorName);
    stream.WriteString(info.era.view());
    stream.WriteU32(info.fileSize);
    stream.WritePString(info.categoryCodes);
    stream.WriteString(info.userName.view());
    WriteBits(stream, info.statusD, kThreeBits);
    // Widened to the 32 bits that the reader's ReadU32 expects.
    stream.WriteU32(uint32_t{info.rating});
    stream.WriteFloat(info.build);
    stream.WriteU64(info.installedAt);
    stream.WriteU64(info.modifiedAt);
    info.parent.Write(stream);
    stream.WriteBool(info.buildKnown);
    return before == TStream::kErrorNone && !stream.HasError();
}
