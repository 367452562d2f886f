#include "services/wexdaemon/asset_record.h"

#include <charconv>
#include <cstring>

namespace wexd {

namespace {

// The KUID's display form ("kuid 1 2", "kuid2 1 2 3") into `out`, which holds 48 bytes; its
// length. Made without allocating: a store's start reads every folder name of the store, and
// an answer about an asset names its folder.
size_t FolderNameInto(const KUID& kuid, char* out) {
    char* at = out;
    char* const limit = out + 48;
    auto put = [&](std::string_view text) {
        std::memcpy(at, text.data(), text.size());
        at += text.size();
    };
    auto number = [&](int32_t v) { at = std::to_chars(at, limit, v).ptr; };
    put(kuid.IsShortForm() ? "kuid " : "kuid2 ");
    number(kuid.userId);
    put(" ");
    number(kuid.contentId);
    if (!kuid.IsShortForm()) {
        put(" ");
        number(kuid.version);
    }
    return size_t(at - out);
}

}  // namespace

std::string AssetFolderName(const KUID& kuid) {
    std::string name;
    AppendAssetFolderName(kuid, name);
    return name;
}

void AppendAssetFolderName(const KUID& kuid, std::string& out) {
    if (kuid.IsNull()) {
        out += kuid.ToDisplayString().view();
        return;
    }
    char name[48];
    out.append(name, FolderNameInto(kuid, name));
}

std::optional<KUID> KUIDFromFolderName(std::string_view name) {
    // Read the numbers loosely, then insist that the name is the canonical form of what was
    // read, so that every KUID has exactly one folder name and nothing else passes.
    std::string_view rest;
    int wanted;
    if (name.starts_with("kuid2 ")) {
        rest = name.substr(6);
        wanted = 3;
    } else if (name.starts_with("kuid ")) {
        rest = name.substr(5);
        wanted = 2;
    } else {
        return std::nullopt;
    }
    int32_t numbers[3] = {0, 0, 0};
    const char* p = rest.data();
    const char* end = rest.data() + rest.size();
    for (int i = 0; i < wanted; ++i) {
        if (i > 0) {
            if (p == end || *p != ' ') return std::nullopt;
            ++p;
        }
        auto [next, ec] = std::from_chars(p, end, numbers[i]);
        if (ec != std::errc()) return std::nullopt;
        p = next;
    }
    if (p != end) return std::nullopt;
    KUID kuid(numbers[0], numbers[1], wanted == 3 ? numbers[2] : (numbers[0] < 0 ? 127 : 0));
    if (kuid.IsNull()) return std::nullopt;
    char canonical[48];
    if (std::string_view(canonical, FolderNameInto(kuid, canonical)) != name) return std::nullopt;
    // A KUID whose packed form would not give it back is no asset's name.
    uint32_t packed;
    uint32_t content;
    KUID::PackWords(kuid, packed, content);
    if (!(KUID::UnpackWords(packed, content) == kuid)) return std::nullopt;
    return kuid;
}

}  // namespace wexd
