#include "services/wexdaemon/config_source.h"

#include <dirent.h>
#include <sys/stat.h>

#include "configdata/acs_converter.h"
#include "configdata/config_file.h"
#include "platform/kiv/base/file.h"
#include "platform/kiv/base/free_memory.h"
#include "platform/kiv/base/pstring.h"
#include "platform/kiv/base/text.h"
#include "platform/system/folder_entries.h"

namespace wexd {

namespace {

constexpr const char* kTextConfig = "config.txt";
constexpr const char* kBinaryConfig = "config.chump";

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The entry of that name in the folder, its letter case as found on disk.
std::string FindEntry(const std::string& folder, const char* name) {
    std::string path = Kiv::File::ResolveCase(folder + "/" + name);
    return !path.empty() && IsRegularFile(path) ? path : std::string();
}

int64_t StampOf(const struct stat& st) {
    return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

int64_t StampOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? StampOf(st) : 0;
}

// How a folder's listing went.
enum class Listing { kWhole, kUnopened, kCut };

// The names of both config forms in the folder, as FindEntry finds each: the name as written
// when it is there, else the first in byte order of those equal to it ignoring case (empty when
// none), when the folder could be read as written and to its end.
Listing ConfigNames(const std::string& folder, std::string& txt, std::string& chump) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return Listing::kUnopened;
    auto better = [](std::string& kept, std::string_view name, std::string_view as) {
        if (!Kiv::EqualsIgnoreCase(name, as) || kept == as) return;
        if (kept.empty() || name == as || name < kept) kept.assign(name);
    };
    bool failed = false;
    while (const dirent* e = Sys::NextFolderEntry(dir, failed)) {
        better(txt, e->d_name, kTextConfig);
        better(chump, e->d_name, kBinaryConfig);
    }
    ::closedir(dir);
    return failed ? Listing::kCut : Listing::kWhole;
}

// The file ReadAssetConfig reads, and whether it is the text form. One read of the folder
// tells both names: looked up one by one, a folder without the text form (every binary one)
// cost a listing and then a look for each.
std::string ChooseConfig(const std::string& folder, bool& text) {
    std::string txt;
    std::string chump;
    const Listing listing = ConfigNames(folder, txt, chump);
    // Which forms the folder holds is not known: the binary form, seen or found by its name,
    // could stand where the text form that wins over it was not read.
    if (listing == Listing::kCut) return {};
    if (listing == Listing::kUnopened) {
        // A folder named in another case than its own, or unreadable: looked up step by step.
        txt = FindEntry(folder, kTextConfig);
        text = !txt.empty();
        return text ? txt : FindEntry(folder, kBinaryConfig);
    }
    text = !txt.empty() && IsRegularFile(folder + "/" + txt);
    if (text) return folder + "/" + txt;
    if (!chump.empty() && IsRegularFile(folder + "/" + chump)) return folder + "/" + chump;
    return {};
}

std::string Unreadable(const std::string& file, const std::string& why) {
    return "unreadable config " + file + (why.empty() ? "" : ": " + why);
}

// The end of both reads: a config that did not read, or holds nothing, is refused with the
// reader's reason.
bool Finish(bool read, const std::string& file, int64_t stamp, const std::string& why,
            AssetConfig& out, std::string& error) {
    if (!read || !out.root) {
        error = Unreadable(file, why);
        out.Clear();
        return false;
    }
    out.file = file;
    out.stamp = stamp;
    return true;
}

}  // namespace

void AssetConfig::Clear() {
    const bool large = bytes > kGiveBackAfterBytes;
    root.Reset();
    file.clear();
    stamp = 0;
    bytes = 0;
    warnings.clear();
    if (!large) return;
    // The tree's names stay interned, unused, until swept: a config of many names would keep
    // them, and the pages they freed, for the daemon's life.
    Kiv::GiveBackFreeMemory();
}

bool ReadAssetConfig(const std::string& folder, AssetConfig& out, std::string& error) {
    out.Clear();
    bool text = false;
    std::string file = ChooseConfig(folder, text);
    if (file.empty()) {
        error = NoConfig(folder);
        return false;
    }
    std::string why;
    const bool read =
        ReadAssetConfigFile({}, file, out.root, text ? "txt" : "chump", &out.warnings, &why);
    struct stat st {};
    const bool seen = ::stat(file.c_str(), &st) == 0;
    out.bytes = seen ? static_cast<uint64_t>(st.st_size) : 0;
    return Finish(read, file, seen ? StampOf(st) : 0, why, out, error);
}

bool ReadAssetConfigBytes(std::string_view bytes, const std::string& file, int64_t stamp,
                          AssetConfig& out, std::string& error) {
    out.Clear();
    std::string why;
    // The form goes by the name, as ChooseConfig chose it: "config.txt" in any case is text.
    const bool read = ReadAssetConfigFileBytes(bytes, file, out.root, {}, &out.warnings, &why);
    out.bytes = bytes.size();
    return Finish(read, file, stamp, why, out, error);
}

bool AssetConfigFits(const std::string& file, std::string& error) {
    struct stat st {};
    std::string why;
    if (::stat(file.c_str(), &st) != 0 || !AboveAssetConfigCap(st.st_size, &why)) return true;
    error = Unreadable(file, why);
    return false;
}

std::string AssetConfigFile(const std::string& folder) {
    bool text = false;
    return ChooseConfig(folder, text);
}

std::string NoConfig(const std::string& folder) {
    return "no config.txt or config.chump in " + folder;
}

int64_t AssetConfigStamp(const std::string& folder) {
    // Nearly every folder holds its config under the name as written: one look answers, where
    // finding it ignoring case takes three (a store's start asks this of every folder).
    struct stat st {};
    if (::stat((folder + "/" + kTextConfig).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return StampOf(st);
    bool text = false;
    std::string file = ChooseConfig(folder, text);
    return file.empty() ? 0 : StampOf(file);
}

KUID ConfigKUID(const TDBTagRef& root) {
    if (!root) return KUID::kNull;
    static const Kiv::PString* kuidTag = new Kiv::PString("kuid");
    TDBTagRef tag = root->FindChild(*kuidTag);
    if (!tag) return KUID::kNull;
    if (tag->GetType() == kTagKUID && tag->GetDataSize() == 8)
        return KUID::UnpackWords(tag->GetData());
    // A text reader may leave the tag as the text it was written in.
    if (tag->GetType() == kTagText)
        return KUID::FromText(TextOfData(tag->GetData(), tag->GetDataSize()), false);
    return KUID::kNull;
}

std::string ConfigUserName(const TDBTagRef& root) {
    if (!root) return {};
    static const Kiv::PString* nameTag = new Kiv::PString("username");
    TDBTagRef tag = root->FindChild(*nameTag);
    if (!tag || tag->GetType() != kTagText) return {};
    return std::string(TextOfData(tag->GetData(), tag->GetDataSize()));
}

}  // namespace wexd
