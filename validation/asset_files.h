// What one validation learns of the files it reaches, kept until the validation ends: whether a
// path names an entry and a regular file, what a texture description says, and the mesh
// resource of a mesh file with the outcome of its load. A mesh table of thousands of entries
// names the same few files again and again; each is looked up, read and loaded once per
// validation, while every entry that names it still gets its own findings (they are made by the
// checks from what is kept here, entry by entry).
//
// The data manager holds one and forgets it all when a validation ends (PurgeUnusedResources)
// or another asset's begins (SetValidationAssetFolder): the next validation reads an edited file
// afresh. Paths are kept as they are asked for; two spellings of one file are two entries.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Kiv {
class Resource;
}

namespace DUVLib {

// A texture description ("*.texture.txt") as the checks read it: line by line, each line what
// a 512-byte buffer holds of it (a longer one keeps its first 511 bytes and stays one line).
struct TextureDescription {
    // False when no regular file could be opened there; the rest is then empty.
    bool opened = false;
    // The first "Primary=" line's value, cut at its line end: the image the mesh checks look for
    // beside a mesh.
    bool hasFirstPrimary = false;
    std::string firstPrimary;
    // The last "Primary=" and "Alpha=" values, each line taken up to a NUL, and whether any byte
    // of those lines is above 0x7F: what the texture checks judge.
    std::string primary;
    std::string alpha;
    bool nonAnsi = false;
};

// Reads a description from the disk.
TextureDescription ReadTextureDescription(std::string_view path);

class AssetFiles {
public:
    AssetFiles();
    ~AssetFiles();
    AssetFiles(const AssetFiles&) = delete;
    AssetFiles& operator=(const AssetFiles&) = delete;

    // Kiv::File::IsPresent and Kiv::File::IsRegularFile, asked of the disk once per path.
    bool IsPresent(std::string_view path);
    bool IsRegularFile(std::string_view path);
    // The description at that path, read once; it stays valid until Clear.
    const TextureDescription& Description(std::string_view path);

    // A new reference to the resource of that mesh path, or null: `find` (which hands over a
    // reference, or null) runs at the first asking only; the kept reference is dropped by Clear.
    Kiv::Resource* FindResource(std::string_view path, const std::function<Kiv::Resource*()>& find);
    // The outcome of readying a resource for use (0: ready, as the resources' Initialise
    // answers): `ready` runs at the first asking for that resource only.
    uint32_t Ready(Kiv::Resource* resource, const std::function<uint32_t()>& ready);

    // Forgets everything and drops the kept references.
    void Clear();

    // Called with the path of every question put to the disk through an AssetFiles (a lookup,
    // a read, a resource found), for tests that count them; null: none.
    using DiskAskObserver = void (*)(std::string_view path);
    static void ObserveDiskAsksForTesting(DiskAskObserver observer);

private:
    struct Entry;
    Entry& At(std::string_view path);

    // Mesh loads run on the main thread while the checks that ask for lookups wait on theirs.
    std::mutex lock_;
    std::unordered_map<std::string, std::unique_ptr<Entry>> entries_;
    // The outcome of Ready per resource; each resource here holds a reference of ours.
    std::unordered_map<Kiv::Resource*, uint32_t> ready_;
};

}  // namespace DUVLib
