// Asset identifiers typed as command arguments. A command acts on an asset only when the whole
// text it was given names one: "<kuid:U:C>", "<kuid2:U:C:V>", either without its brackets, or
// the bare "U:C", the keyword in any letter case. Config values are read leniently (the leading
// numbers count and the rest is ignored), but a command argument read that way turns a slip of
// the keyboard ("<kuid:424242:1O1>") into another asset, which the command would then delete or
// commit: any other text is refused, and the command asks the daemon nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "configdata/kuid.h"

// The asset the whole of `text` names; none for any other text (the empty text included).
std::optional<KUID> ReadAssetIdentifier(std::string_view text);

// The error about a text that names no asset, quoting it as the user typed it.
std::string NotAnAssetIdentifierMessage(std::string_view typed);
