/*
 * Loads a binary soup file: it checks the header, refuses bodies that are too big or run past the
 * stream, copies the body into one block and validates it. Any failure leaves a reason in fault_.
 * Reading clears the overlay and the run indexes, because both are keyed by positions in the
 * previous body. GetRoot wraps the whole body in a container view that shares this file.
 * ReadTagTreeBinary runs Read and GetRoot on a fresh file and turns the outcome into a tree plus a
 * reason for the user.
 */
#include "configdata/tdb_binary_file.h"

#include "configdata/soup_format.h"
#include "configdata/soup_validator.h"
#include "configdata/tdb_binary_soup.h"

bool TDBBinaryFile::Read(TStream& stream) {
    // Container views of this file find their chunks by position in its body and their edits in
    // its overlay; with any of them alive, both must stay as they are.
    if (GetReferenceCount() > 1 && body_) {
        // The old body, overlay and indexes are all kept; only the fault is replaced.
        fault_ = "it is in use";
        return false;
    }
    body_.Reset();
    overlay_.Clear();
    runIndexes_.clear();
    fault_.clear();
    auto refuse = [this](std::string why) {
        fault_ = std::move(why);
        return false;
    };

    uint32_t magic, reserved, bodySize;
    stream.ReadU32(magic, 0);
    bool whole = stream.ReadU32(version_, 0xFFFFFFFF);
    whole &= stream.ReadU32(reserved, 0);
    whole &= stream.ReadU32(bodySize, 0);
    // The magic's own read result is not folded into `whole`. So a short stream whose first word
    // is not the magic is reported as not a soup, not as a cut header.
    if (magic != kSoupMagic)
        return refuse("it is not a soup file: it does not begin with \"ACS$\"");
    // A header cut short is a damaged file, not an empty soup.
    if (!whole)
        return refuse("it ends inside its " + std::to_string(kSoupHeaderSize) + "-byte header");
    // This counts as success with no body loaded, so GetRoot gives the null node and the fault
    // doubles as the reason.
    if (bodySize == 0) {
        fault_ = "it holds no tags";
        return true;
    }
    auto body = [bodySize] { return "a body of " + std::to_string(bodySize) + " bytes"; };
    uint64_t start = stream.Tell();
    if (bodySize > kSoupMaxBodySize)
        return refuse("its header gives " + body() + ", more than a soup can hold");
    // The sum is in 64 bits, so a large body size cannot wrap past the stream size.
    if (const uint64_t size = stream.GetSize(); start + bodySize > size)
        return refuse("it is cut short: its header gives " + body() + ", and " +
                      std::to_string(size > start ? size - start : 0) + " follow the header");

    CountedRef<TDBSoupBody> loaded = TDBSoupBody::Allocate(bodySize);
    if (!loaded) return refuse("there is no memory for " + body());
    // A body cut short or malformed loads as an empty soup: the header was good.
    if (stream.ReadBytes(loaded->GetBytes(), bodySize) != bodySize ||
        stream.Tell() != start + bodySize)
        fault_ = "its body could not be read whole";
    else if (!ValidateSoupRun(loaded->GetBytes(), 0, bodySize))
        fault_ = "its body is not a well-formed run of chunks, or nests deeper than " +
                 std::to_string(kMaxTagTreeDepth) + " levels";
    else
        body_ = std::move(loaded);
    return true;
}

SoupRunIndex* TDBBinaryFile::FindRunIndex(uint32_t runStart) {
    auto it = runIndexes_.find(runStart);
    return it == runIndexes_.end() ? nullptr : it->second.get();
}

SoupRunIndex& TDBBinaryFile::MakeRunIndex(uint32_t runStart, uint32_t runEnd) {
    // Indexes are keyed by run start only; runEnd is used only when the index is first made.
    std::unique_ptr<SoupRunIndex>& index = runIndexes_[runStart];
    if (index == nullptr) index = std::make_unique<SoupRunIndex>(GetBody(), runStart, runEnd);
    return *index;
}

TDBTagRef TDBBinaryFile::GetRoot() {
    // A file that loaded a body but has any other version still yields the null node.
    // ReadTagTreeBinary then blames the version.
    if (!body_ || (version_ != 0 && version_ != 1)) return ACSChunk::GetNullChunk();
    return MakeCounted<TDBBinarySoup>(CountedRef<TDBBinaryFile>::Share(this), 0, GetBodySize(),
                                      SoupNodeLocation{TDBSoupOverlay::kRootChunk, 0});
}

bool ReadTagTreeBinary(TStream& stream, TDBTagRef& out, std::string* whyEmpty) {
    out.Reset();
    auto file = MakeCounted<TDBBinaryFile>();
    const bool accepted = file->Read(stream);
    if (accepted) {
        TDBTagRef root = file->GetRoot();
        // A root of empty type is dropped too, so `out` holds only a tree with content.
        if (!root.IsNullChunk() && root->GetType() != kTagEmpty) out = std::move(root);
    }
    if (whyEmpty != nullptr) {
        whyEmpty->clear();
        if (!out) {
            // The loader's own fault takes precedence. The version message is chosen only when a
            // body loaded and no fault was set.
            if (!file->GetFault().empty())
                *whyEmpty = file->GetFault();
            else if (file->GetBodySize() != 0 && file->GetVersion() > 1)
                *whyEmpty = "its version " + std::to_string(file->GetVersion()) +
                            " is not one this program reads";
            else
                *whyEmpty = "it holds no tags";
        }
    }
    return accepted;
}
