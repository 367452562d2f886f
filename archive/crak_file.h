// The command host's archive file ("crak"): the daemon and the command host hand archived
// assets to each other in it. The daemon writes one to have the host install its entries; the
// host writes one when the daemon asks it to save assets. This is its one writer and its one
// reader.
//
// Layout (little-endian): u32 magic "crak" (0x6B617263); u32 format version (1; version 0
// files have no version float); f32 3.6; u32 total length of the file; u32 the archive word
// that names the exchange; then records: the asset's KUID in its 8-byte form, u32 the absolute
// offset just past the record, and the asset's data as a binary soup.
//
// Files are untrusted: the reader checks the header against the file, every record's end
// against its start and the file's end, and reads each soup only inside its record.
//
// The daemon hands a file over under UserData/cache/ and removes it once the host has answered.
// The host holds the file it reads with a shared lock (flock) until it is done with it, so that
// a daemon starting later removes only the files no host holds (a daemon cut off mid-call leaves
// its file behind); and the daemon withdraws a file (removes its name) to have the host stop
// after the asset in hand, when whoever asked for the install has gone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "configdata/kuid.h"
#include "configdata/tdb_tag_ref.h"

constexpr uint32_t kCrakMagic = 0x6B617263;
constexpr uint32_t kCrakVersion = 1;
constexpr float kCrakVersionFloat = 3.6f;
// What a length or an end position holds until it is patched.
constexpr uint32_t kCrakUnpatched = 0xFEEDCEEB;

// Builds the file in memory and writes it through a twin.
class CrakWriter {
public:
    explicit CrakWriter(uint32_t archiveWord);

    // Appends the record of one asset; false (nothing appended) when the soup cannot be written
    // or the file would outgrow the 32-bit offsets.
    bool Add(const KUID& asset, const TDBTagRef& data);
    size_t Records() const { return records_; }
    // The whole file, its length patched.
    const std::vector<uint8_t>& Bytes();
    // Writes the file through a twin; false (the target as it was) on any failure, with the
    // system's reason in `whyNot` when given.
    bool WriteTo(std::string_view path, std::string* whyNot = nullptr);

private:
    std::vector<uint8_t> bytes_;
    size_t records_ = 0;
};

enum class CrakStatus {
    kOk,
    kUnreadable,  // missing or short header, wrong magic, length or word, or a bad record
    kVersion,     // a format version this reader does not know
};

// One record, positioned in the file.
struct CrakRecord {
    KUID asset;
    uint32_t start = 0;  // where its soup begins
    uint32_t end = 0;    // just past its soup
};

class CrakReader {
public:
    CrakReader() = default;
    ~CrakReader();
    // The reader holds the file it opened.
    CrakReader(const CrakReader&) = delete;
    CrakReader& operator=(const CrakReader&) = delete;

    // Reads the file and checks its header: magic, version, total length against the file's
    // size and the archive word. The file is read whole, so it must be below 4 GiB. A regular
    // file only, never through a link; it stays open, held with a shared lock, until the reader
    // opens another or ends.
    CrakStatus Open(std::string_view path, uint32_t archiveWord);
    // The same over bytes already in memory.
    CrakStatus OpenBytes(std::vector<uint8_t> bytes, uint32_t archiveWord);

    // The version read (0xFFFFFFFF when the header was short).
    uint32_t Version() const { return version_; }
    // Version 1 with the float 3.6.
    bool IsCurrentVersion() const { return current_; }

    // The next record: false at the end (the file ends, or a null KUID stands where a record
    // begins). A record whose end is not after its start or lies past the file stops the reading
    // with Status() kUnreadable.
    bool Next(CrakRecord& out);
    CrakStatus Status() const { return status_; }
    // The record's soup, read inside its window only; empty when it cannot be read.
    TDBTagRef ReadData(const CrakRecord& record) const;
    // The file opened has no name any more: it was withdrawn (or removed) since. One fstat;
    // false for bytes opened from memory.
    bool Withdrawn() const;
    // Removes the file opened when its path still names it (the same file, not one put in its
    // place since): the host's own clean-up when the daemon that handed it over has gone and
    // will never remove it. True when it is gone.
    bool RemoveIfStillNamed();

private:
    void Release();
    // Checks the header of the bytes read and keeps them.
    CrakStatus TakeBytes(std::vector<uint8_t> bytes, uint32_t archiveWord);

    int fd_ = -1;
    std::string path_;
    std::vector<uint8_t> bytes_;
    uint32_t at_ = 0;
    uint32_t version_ = 0xFFFFFFFF;
    bool current_ = false;
    CrakStatus status_ = CrakStatus::kUnreadable;
};

// What became of a hand-over file the daemon found at its start.
enum class CrakLeftover {
    kRemoved,
    kHeld,      // a command host holds it: left alone
    kNotAFile,  // a link or anything but a regular file: left alone, never followed
    kFailed,    // it could not be looked at or removed (errno says why)
};

// Removes the file unless a reader holds it (a lock taken without waiting).
CrakLeftover RemoveCrakFileUnlessHeld(const std::string& path);
