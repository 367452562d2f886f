// Archive entries the end-to-end tests make by hand, for what the program's own archive writer
// never makes.
#pragma once

#include <cstdint>

#include "archive/cdp_archive.h"
#include "configdata/tdb_container_tag.h"

namespace e2e {

// A scenery asset whose one packed file, "piece.im", is cut short: it cannot be extracted.
inline TDBTagRef CutShortEntry(const KUID& asset) {
    TDBTagRef entry = CdpNewAssetEntry();
    TDBContainerTag::SetKUID(entry, Kiv::PString("kuid"), asset);
    TDBContainerTag::SetString(entry, Kiv::PString("kind"), Kiv::PString("scenery"));
    TDBTagRef files = MakeCounted<TDBContainerTag>();
    const uint8_t cut[2] = {0xFF, 0xFF};
    files->AddChild(Kiv::PString("piece.im"),
                    TDBContainerTag::MakeTag(kTagRaw, MakeRawData(cut, sizeof cut)));
    TDBContainerTag::SetContainer(entry, Kiv::PString("files"), files);
    return entry;
}

}  // namespace e2e
