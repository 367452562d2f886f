// The stream's typed, string and KUID readers over arbitrary bytes, driven by the bytes
// themselves, through the memory stream and through a window over it.
#include <cstdint>
#include <string>

#include "configdata/kuid.h"
#include "foundation/tbuffer.h"
#include "foundation/tsubfile.h"
#include "fuzz/interned_names_fuzz_support.h"

namespace {

// Each op byte picks a reader by its value mod 8. The loop ends after n steps or as soon as the
// stream reports its end, so a read that fails without moving cannot keep the loop running.
void Drive(TStream& s, const uint8_t* ops, size_t n) {
    for (size_t i = 0; i < n && !s.AtEnd(); ++i) {
        switch (ops[i] % 8) {
            case 0: {
                uint32_t v;
                s.ReadU32(v, 1);
                break;
            }
            case 1: {
                std::string text;
                s.ReadString(text);
                break;
            }
            case 2: {
                Kiv::PString p;
                s.ReadPString(p);
                break;
            }
            case 3: {
                KUID k;
                s.ReadKUID(k);
                break;
            }
            case 4: {
                uint64_t v;
                s.ReadU64(v);
                break;
            }
            case 5: {
                uint8_t sink[64];
                // Case 5 bytes are 5 mod 8, so the count is 5, 13 and so on up to 61, which always
                // fits the 64-byte sink.
                s.ReadBytes(sink, ops[i] % 64);
                break;
            }
            case 6:
                // Steps back three bytes, or to the start when fewer lie behind, so the same bytes
                // are read again by whatever reader comes next.
                s.SetPosition(s.Tell() >= 3 ? s.Tell() - 3 : 0);
                break;
            default: {
                bool b;
                s.ReadBool(b);
                break;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzzsupport::SweepInternedNames sweep;
    TBuffer whole(data, static_cast<uint32_t>(size));
    // The input is both the stream being read and the script that drives it.
    Drive(whole, data, size);

    TBuffer parent(data, static_cast<uint32_t>(size));
    // The start runs from 0 to size: with size 10 and a first byte of 23, 23 mod 11 gives 1.
    uint32_t start = size > 0 ? data[0] % (static_cast<uint32_t>(size) + 1) : 0;
    parent.SetPosition(start);
    TSubFile window(&parent, start, static_cast<uint32_t>(size));
    Drive(window, data, size);
    return 0;
}
