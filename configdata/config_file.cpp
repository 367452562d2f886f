#include "configdata/config_file.h"

#include <cerrno>
#include <cstring>

#include "configdata/acs_chunk.h"
#include "configdata/config_text.h"
#include "configdata/soup_writer.h"
#include "configdata/tdb_binary_file.h"
#include "foundation/data_root.h"
#include "foundation/file_utils.h"
#include "foundation/logging.h"
#include "foundation/tbuffer.h"
#include "foundation/tfile.h"
#include "platform/kiv/base/file.h"

namespace {

constexpr std::string_view kTextFormat = "txt";

// Where the extension's dot is in the path's last component; npos when it has none.
size_t ExtensionDot(std::string_view path) {
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return std::string_view::npos;
    return dot;
}

// The path to open: inside the location when one is named (empty when it refuses the path),
// else the path as given.
std::string ResolvePath(std::string_view location, std::string_view path) {
    if (location.empty()) return std::string(path);
    return std::string(ResolveInLocation(location, path).view());
}

// The lines that tell of what a text holds but its author likely did not mean: containers left
// open, a "}" that closes nothing, a quoted text never closed. Each names the file and a line.
std::vector<std::string> TextWarnings(const std::string& path, const TagTextNotes& notes) {
    std::vector<std::string> lines;
    const std::string file = "\"" + path + "\"";
    if (notes.strayCloseLine != 0)
        lines.push_back(file + " has a \"}\" on line " + std::to_string(notes.strayCloseLine) +
                        " that closes no container: the rest of the file is not read");
    if (notes.openQuoteLine != 0)
        lines.push_back(file + " ends inside a quoted text: the quote that opens it on line " +
                        std::to_string(notes.openQuoteLine) + " is never closed");
    if (notes.unclosed == 1)
        lines.push_back(file + " ends inside a container: the \"{\" on line " +
                        std::to_string(notes.unclosedLine) + " is never closed");
    else if (notes.unclosed != 0)
        lines.push_back(file + " ends inside " + std::to_string(notes.unclosed) +
                        " containers: the first \"{\" never closed is on line " +
                        std::to_string(notes.unclosedLine));
    return lines;
}

// The end of every read: a text that stopped part-way is not handed out as if it were the
// file (the reason goes to `whyNot`); what a text reads as but likely did not mean is logged and
// handed on as warnings naming `path`. `soupWhy` is the binary reader's reason for a soup that
// was refused or holds nothing; a tree left empty is said to be so in `whyNot` too.
bool FinishRead(bool ok, ConfigFileFormat form, const std::string& path, const TagTextNotes& notes,
                const std::string& soupWhy, TDBTagRef& out, std::vector<std::string>* warnings,
                std::string* whyNot) {
    if (!ok) {
        out.Reset();
        if (whyNot == nullptr) return false;
        if (notes.tooDeepLine != 0)
            *whyNot = "containers nested deeper than " + std::to_string(kMaxTagTreeDepth) +
                      " levels at line " + std::to_string(notes.tooDeepLine);
        else if (form == ConfigFileFormat::kBinary)
            *whyNot = soupWhy.empty() ? "it is not a soup file this program reads" : soupWhy;
        else
            *whyNot = "its text could not be read";
        return false;
    }
    for (std::string& warning : TextWarnings(path, notes)) {
        LogOutputf("ReadConfigFile> %s", warning.c_str());
        if (warnings != nullptr) warnings->push_back(std::move(warning));
    }
    if (whyNot != nullptr && !out)
        *whyNot =
            form == ConfigFileFormat::kBinary && !soupWhy.empty() ? soupWhy : "it holds no tags";
    return true;
}

// Reads the file at `path` (already resolved) in the form given. `cap` refuses a file above
// what an asset's config may hold before any of it is read, and says why the file could not be
// opened.
bool ReadResolved(const std::string& path, ConfigFileFormat form, TDBTagRef& out,
                  std::vector<std::string>* warnings = nullptr, std::string* whyNot = nullptr,
                  bool cap = false) {
    out.Reset();
    if (whyNot != nullptr) whyNot->clear();
    if (form == ConfigFileFormat::kUnknown || path.empty()) return false;
    TFile file;
    errno = 0;
    // An asset's config is an entry of the asset's folder, which its user can change: a link
    // put in its place is not followed.
    if (!file.Open(path, cap ? Kiv::File::kModeReadEntry : Kiv::File::kModeRead)) {
        const int error = errno;
        if (cap && whyNot != nullptr)
            *whyNot = error != 0 ? "it could not be opened: " + std::string(std::strerror(error))
                                 : "it is not a regular file";
        return false;
    }
    // The size the system gives the open file, in full: the stream's own is 32 bits.
    if (cap && AboveAssetConfigCap(file.GetFile()->GetSize(), whyNot)) return false;
    TagTextNotes notes;
    std::string soupWhy;
    bool ok = form == ConfigFileFormat::kText ? ParseTagTreeText(out, file, false, &notes)
                                              : ReadTagTreeBinary(file, out, &soupWhy);
    return FinishRead(ok, form, path, notes, soupWhy, out, warnings, whyNot);
}

// Whether `size` bytes are more than an asset's config may hold; `whyNot` then says the file
// "holds" (or "would hold") them.
bool AboveCap(uint64_t size, const char* holds, std::string* whyNot) {
    if (size <= kMaxAssetConfigBytes) return false;
    if (whyNot != nullptr)
        *whyNot = std::string("it ") + holds + " " + std::to_string(size) +
                  " bytes, more than the " + std::to_string(kMaxAssetConfigBytes) + " (" +
                  std::to_string(kMaxAssetConfigBytes >> 20) + " MiB) an asset's config may hold";
    return true;
}

// The tree in the form, as a file of it holds it; false, with the writer's reason, when the
// writer refuses the tree.
bool RenderConfig(const TDBTagRef& tree, ConfigFileFormat form, TStream& out, std::string* whyNot) {
    return form == ConfigFileFormat::kText ? WriteTagTreeText(out, tree, whyNot)
                                           : WriteTagTreeBinary(tree, out, whyNot);
}

// WriteConfigFile, refusing above the cap when `capped`.
bool WriteConfig(const TDBTagRef& tree, std::string_view location, std::string_view path,
                 std::string_view format, std::string* whyNot, bool capped) {
    if (whyNot != nullptr) whyNot->clear();
    ConfigFileFormat form = GetConfigFileFormat(path, format);
    if (form == ConfigFileFormat::kUnknown) return false;
    std::string target = ResolvePath(location, path);
    if (target.empty()) return false;
    // The writer's own refusal, said when the system gave no reason of its own.
    std::string refused;
    const bool written = WriteFileReplacing(
        target,
        [&](TStream& stream) {
            if (!capped) return RenderConfig(tree, form, stream, &refused);
            std::string rendered;
            if (!RenderAssetConfig(tree, form, rendered, &refused)) return false;
            const auto n = static_cast<uint32_t>(rendered.size());
            return stream.Write(rendered.data(), n) == n;
        },
        whyNot);
    if (!written && whyNot != nullptr && whyNot->empty()) *whyNot = refused;
    return written;
}

}  // namespace

bool AboveAssetConfigCap(uint64_t size, std::string* whyNot) {
    return AboveCap(size, "holds", whyNot);
}

bool RenderAssetConfig(const TDBTagRef& tree, ConfigFileFormat form, std::string& bytes,
                       std::string* whyNot) {
    bytes.clear();
    TBuffer rendered;
    if (!RenderConfig(tree, form, rendered, whyNot) ||
        AboveCap(rendered.GetDataLength(), "would hold", whyNot))
        return false;
    bytes.assign(reinterpret_cast<const char*>(rendered.GetData()), rendered.GetDataLength());
    return true;
}

bool AboveAssetConfigCapWritten(const TDBTagRef& tree, ConfigFileFormat form, std::string* whyNot) {
    TBuffer rendered;
    if (!RenderConfig(tree, form, rendered, whyNot)) return true;
    return AboveCap(rendered.GetDataLength(), "would hold", whyNot);
}

ConfigFileFormat GetConfigFileFormat(std::string_view path, std::string_view format) {
    std::string_view name = format;
    if (name.empty()) {
        size_t dot = ExtensionDot(path);
        if (dot != std::string_view::npos) name = path.substr(dot + 1);
    } else if (name[0] == '.') {
        name.remove_prefix(1);
    }
    if (Kiv::EqualsIgnoreCase(name, kTextFormat)) return ConfigFileFormat::kText;
    for (std::string_view binary : {"chump", "cdp", "cdp2"})
        if (Kiv::EqualsIgnoreCase(name, binary)) return ConfigFileFormat::kBinary;
    return ConfigFileFormat::kUnknown;
}

bool WriteConfigFile(const TDBTagRef& tree, std::string_view location, std::string_view path,
                     std::string_view format, std::string* whyNot) {
    return WriteConfig(tree, location, path, format, whyNot, false);
}

bool WriteAssetConfigFile(const TDBTagRef& tree, std::string_view location, std::string_view path,
                          std::string_view format, std::string* whyNot) {
    return WriteConfig(tree, location, path, format, whyNot, true);
}

bool ReadConfigFile(std::string_view location, std::string_view path, TDBTagRef& out,
                    std::string_view format, std::vector<std::string>* warnings,
                    std::string* whyNot) {
    return ReadResolved(ResolvePath(location, path), GetConfigFileFormat(path, format), out,
                        warnings, whyNot);
}

bool ReadConfigBytes(std::string_view bytes, std::string_view path, TDBTagRef& out,
                     std::string_view format, std::vector<std::string>* warnings,
                     std::string* whyNot) {
    out.Reset();
    if (whyNot != nullptr) whyNot->clear();
    const ConfigFileFormat form = GetConfigFileFormat(path, format);
    if (form == ConfigFileFormat::kUnknown) return false;
    TagTextNotes notes;
    std::string soupWhy;
    bool ok = false;
    if (form == ConfigFileFormat::kText) {
        ok = ParseTagTreeText(out, bytes, false, nullptr, &notes);
    } else if (bytes.size() <= UINT32_MAX) {
        // A stream's positions are 32 bits, as a file's are to its reader.
        TBuffer stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
        ok = ReadTagTreeBinary(stream, out, &soupWhy);
    }
    return FinishRead(ok, form, std::string(path), notes, soupWhy, out, warnings, whyNot);
}

bool ReadAssetConfigFile(std::string_view location, std::string_view path, TDBTagRef& out,
                         std::string_view format, std::vector<std::string>* warnings,
                         std::string* whyNot) {
    return ReadResolved(ResolvePath(location, path), GetConfigFileFormat(path, format), out,
                        warnings, whyNot, true);
}

bool ReadAssetConfigFileBytes(std::string_view bytes, std::string_view path, TDBTagRef& out,
                              std::string_view format, std::vector<std::string>* warnings,
                              std::string* whyNot) {
    if (AboveAssetConfigCap(bytes.size(), whyNot)) {
        out.Reset();
        return false;
    }
    return ReadConfigBytes(bytes, path, out, format, warnings, whyNot);
}

std::string ConfigTwinPath(std::string_view path) {
    size_t dot = ExtensionDot(path);
    if (dot == std::string_view::npos) return std::string(path) + ".tmp";
    return std::string(path.substr(0, dot + 1)) + "tmp";
}

bool ReadConfigFileWithFallback(std::string_view location, std::string_view path, TDBTagRef& out) {
    out.Reset();
    std::string main = ResolvePath(location, path);
    std::string twin = ResolvePath(location, ConfigTwinPath(path));
    if (main.empty() || twin.empty()) return false;
    if (Kiv::File::IsPresent(main) && ReadResolved(main, ConfigFileFormat::kText, out)) {
        if (Kiv::File::IsPresent(twin)) Kiv::File::Delete(twin);
        return true;
    }
    if (Kiv::File::IsPresent(twin) && ReadResolved(twin, ConfigFileFormat::kText, out)) {
        // What was read stands even when the rename fails; the twin is then recovered again
        // next time.
        if (!Kiv::File::Rename(twin, main))
            LogOutputf("ReadConfigFileWithFallback> unable to rename '%s' to '%s'", twin.c_str(),
                       main.c_str());
        return true;
    }
    out.Reset();
    return false;
}
