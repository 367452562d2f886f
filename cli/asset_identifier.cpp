#include "cli/asset_identifier.h"

#include <string>

#include "platform/kiv/base/text.h"

std::optional<KUID> ReadAssetIdentifier(std::string_view text) {
    // The parser finds the numbers and checks their range; the text is then taken only when it
    // is that KUID written out whole, in one of the forms a user types. Whatever the parser
    // passed over (a letter in a number, a third number on a short form, text after the '>')
    // makes the text differ from every form.
    const KUID asset = KUID::FromText(text, false);
    if (asset.IsNull()) return std::nullopt;
    std::string body = Kiv::ToLowerAscii(text);
    const bool bracketed = body.size() >= 2 && body.front() == '<' && body.back() == '>';
    if (bracketed) body = body.substr(1, body.size() - 2);

    const std::string pair = std::to_string(asset.userId) + ':' + std::to_string(asset.contentId);
    const std::string triple = pair + ':' + std::to_string(asset.version);
    // The two-number forms name the KUID only with the version its user id implies; the
    // three-number form names any (the parser refuses it a negative user id).
    const bool named =
        body == "kuid2:" + triple ||
        (asset.IsShortForm() && (body == "kuid:" + pair || (!bracketed && body == pair)));
    if (!named) return std::nullopt;
    return asset;
}

std::string NotAnAssetIdentifierMessage(std::string_view typed) {
    return '"' + std::string(typed) + "\" is not an asset identifier.";
}
