// The writer of the binary soup: any ACSChunk tree (editable or a read view with its overlay)
// to the "ACS$" form, through its child count and indexed children.
#pragma once

#include <string>
#include <string_view>

#include "configdata/tdb_tag_ref.h"
#include "foundation/tstream.h"

// Why a writer of a tree (this one, or that of the text form) refused one nested deeper than
// kMaxTagTreeDepth, naming the outermost two containers of the way down, which tell what part of
// the tree it is (an archive's asset, say): "containers nested deeper than 1000 levels in
// "assets/<kuid:1:2>"".
std::string TooDeepToWrite(std::string_view outer, std::string_view inner);

// Writes the header and the root's children at the stream's position (an empty reference
// gives the 16-byte header of an empty soup). Children with no name, or a name of more than
// 254 bytes, are left out and their siblings written. False, with nothing written, when the
// tree nests deeper than kMaxTagTreeDepth or the body would exceed the largest size a reader
// accepts, `whyNot` (when given) then saying which (TooDeepToWrite names where); false too when
// the stream did not take every byte, which the stream's error tells.
bool WriteTagTreeBinary(const TDBTagRef& root, TStream& stream, std::string* whyNot = nullptr);
