// The writer of the text form, and the dumps of a tree to the log and to standard output.
#include <cstdio>
#include <new>
#include <vector>

#include "configdata/acs_converter.h"
#include "configdata/config_text.h"
#include "configdata/number_text.h"
#include "configdata/soup_writer.h"
#include "configdata/tdb_container_tag.h"
#include "foundation/control_characters.h"
#include "foundation/logging.h"

namespace {

constexpr std::string_view kHeader = "\xEF\xBB\xBF\r\n";
constexpr std::string_view kLineEnd = "\r\n";
// Names longer than this are cut when written, but the padding still uses the full stored length.
constexpr size_t kMaxNameBytes = 1024;
// Values start at this column while indentation and name leave room.
constexpr int64_t kValueColumn = 40;
constexpr int64_t kIndentWidth = 2;

void Indent(std::string& out, uint32_t level) {
    out.append(size_t{level} * kIndentWidth, ' ');
}

// Space, control bytes and bytes of 0x80 and above become '_', and ASCII capitals are lowercased.
// For example, "A b" followed by two high bytes is written as "a_b__".
void AppendName(std::string& out, const Kiv::PString& name) {
    std::string_view text = name.view().substr(0, kMaxNameBytes);
    for (char c : text) {
        auto b = static_cast<uint8_t>(c);
        if (b <= 0x20 || b >= 0x80) {
            out += '_';
        } else if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
}

// The value's text by its type, appended to `text`.
void AppendValueText(const ACSChunk& node, std::string& text) {
    uint32_t type = node.GetType();
    const void* data = node.GetData();
    uint32_t size = node.GetDataSize();
    switch (type) {
        case kTagEmpty:
            return;
        case kTagText:
        case kTagTextLike:
            text += TextOfData(data, size);
            return;
        case kTagInt:
            AppendIntList(data, size, text);
            return;
        case kTagFloat:
            AppendFloatList(data, size, text);
            return;
        case kTagKUID:
            // A KUID is written only when its data is exactly 8 bytes; any other size leaves the
            // value empty.
            if (size == 8) KUID::UnpackWords(data).AppendString(text);
            return;
        default: {
            // Types not listed above are converted to text, so a raw child shows whatever the
            // conversion yields.
            ACSRawDataRef converted = ConvertRawData(type, node.GetRawData(), kTagText);
            text += TextOfData(converted.GetData(), converted.GetSize());
            return;
        }
    }
}

// These types are quoted whenever their text is non-empty; other types are quoted only when their
// text holds CR, LF, space or tab.
bool QuotedType(uint32_t type) {
    return type == kTagEmpty || type == kTagRaw || type == kTagText || type == kTagTextLike;
}

// One value line without its line end: name, padding, value; with `escape`, the value's control
// characters written out.
void AppendValue(std::string& out, const Kiv::PString& name, const ACSChunk& node, uint32_t level,
                 std::string& scratch, bool escape) {
    Indent(out, level);
    AppendName(out, name);
    // Column 40 minus the indentation minus the stored name length: "kind" at level 0 gets 20 * 2
    // - 4 = 36 spaces. A result below 1 is raised to one space.
    int64_t pad =
        (kValueColumn / kIndentWidth - level) * kIndentWidth - static_cast<int64_t>(name.Length());
    out.append(static_cast<size_t>(pad < 1 ? 1 : pad), ' ');

    scratch.clear();
    AppendValueText(node, scratch);
    // Empty value text gets no quotes, so the line ends right after the padding.
    if (scratch.empty()) return;
    bool quoted =
        QuotedType(node.GetType()) || scratch.find_first_of("\r\n \t") != std::string::npos;
    if (quoted) out += '"';
    // Escaping runs only for display text; it happens before the quote swap below.
    if (escape && HasControlCharacters(scratch)) scratch = EscapeControlCharacters(scratch);
    // Double quotes become apostrophes, so a value can never close its own quotes early.
    for (char c : scratch)
        out += c == '"' ? '\'' : c;
    if (quoted) out += '"';
}

bool AppendText(const TDBTagRef& tree, std::string& out, std::string* whyNot, bool escape) {
    // An empty tree writes nothing, not even the mark, and still reports success.
    if (tree.IsEmpty()) return true;
    // Remembered so that a refusal can cut the output back to what the caller had before this
    // call.
    size_t start = out.size();
    out += kHeader;
    struct Frame {
        TDBTagRef node;
        uint32_t next;
        uint32_t count;
    };
    // The containers being written; the frame at index L holds the children of level L.
    std::vector<Frame> open;
    open.push_back({tree, 0, tree->GetChildCount()});
    Kiv::PString name;
    TDBTagRef child;
    std::string scratch;
    while (!open.empty()) {
        Frame& frame = open.back();
        auto level = static_cast<uint32_t>(open.size() - 1);
        // When a frame is done, its container's "}" goes at the parent's indentation; the root has
        // no brace of its own.
        if (frame.next >= frame.count) {
            open.pop_back();
            if (!open.empty()) {
                Indent(out, level - 1);
                out += '}';
                out += kLineEnd;
            }
            continue;
        }
        uint32_t index = frame.next++;
        if (!frame.node->GetChildAt(index, name, child)) continue;
        // The root's children are at level 0, so a child at level kMaxTagTreeDepth or deeper
        // triggers the refusal.
        if (level + 1 > kMaxTagTreeDepth) {
            out.resize(start);
            // Each open frame is written up to the container the next one holds.
            if (whyNot != nullptr) {
                Kiv::PString outer, inner;
                TDBTagRef node;
                // next - 1 is the child currently being written in each frame, so the message
                // names the two outermost containers on the path that went too deep.
                open[0].node->GetChildAt(open[0].next - 1, outer, node);
                open[1].node->GetChildAt(open[1].next - 1, inner, node);
                *whyNot = TooDeepToWrite(outer.view(), inner.view());
            }
            return false;
        }
        if (child->GetType() != kTagContainer) {
            AppendValue(out, name, *child, level, scratch, escape);
            out += kLineEnd;
            continue;
        }
        // A blank line, indented to the current level, separates each container from the sibling
        // before it.
        if (index != 0) {
            Indent(out, level);
            out += kLineEnd;
        }
        Indent(out, level);
        AppendName(out, name);
        out += kLineEnd;
        Indent(out, level);
        out += '{';
        out += kLineEnd;
        // push_back may move the frames, so `frame` must not be used after this; it is the last
        // step of the loop.
        open.push_back({child, 0, child->GetChildCount()});
    }
    return true;
}

}  // namespace

bool AppendTagTreeText(const TDBTagRef& tree, std::string& out, std::string* whyNot) {
    return AppendText(tree, out, whyNot, false);
}

bool AppendTagTreeDisplayText(const TDBTagRef& tree, std::string& out, std::string* whyNot) {
    return AppendText(tree, out, whyNot, true);
}

bool WriteTagTreeText(TStream& stream, const TDBTagRef& tree, std::string* whyNot) {
    std::string text;
    try {
        if (!AppendTagTreeText(tree, text, whyNot)) return false;
    } catch (const std::bad_alloc&) {
        if (whyNot != nullptr) *whyNot = "there was not memory enough to build it";
        return false;
    }
    auto n = static_cast<uint32_t>(text.size());
    // The text's length must fit in 32 bits and the stream must accept every byte; otherwise the
    // write reports failure.
    return text.size() == n && stream.Write(text.data(), n) == n;
}

void TDBContainerTag::LogAsText(const TDBTagRef& tree) {
    std::string text;
    // A too-deep tree cuts `text` back to empty, so nothing but an empty line is logged.
    AppendTagTreeText(tree, text);
    // The text goes through "%s" in a single call, so any '%' in the values is not read as a
    // format.
    LogOutputf("%s", text.c_str());
}

void TDBContainerTag::PrintAsText(const TDBTagRef& tree) {
    std::string text;
    AppendTagTreeText(tree, text);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}
