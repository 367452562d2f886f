/*
 * A container view over one run of chunks in a loaded file's body, merged with the file's overlay,
 * which keys removed chunks and added children by this run's Key(). Loaded children are found by
 * parsing the run from runStart_ to RunEnd() and skipping removed ones; added children come after
 * them. The visible count and the index cursor are cached against the overlay's generation, so a
 * change made through any view of the same file invalidates them. Edits never touch the body; they
 * are recorded in the overlay.
 */
#include "configdata/tdb_binary_soup.h"

#include "configdata/child_index.h"
#include "configdata/tdb_container_tag.h"

bool TDBBinarySoup::NextVisible(uint32_t& position, SoupChunk& chunk) const {
    const TDBSoupOverlay& overlay = file_->GetOverlay();
    // Stops at the end of the run or at the first chunk that fails to parse. position moves past
    // removed chunks too.
    while (ParseSoupChunk(file_->GetBody(), position, RunEnd(), chunk)) {
        position = chunk.next;
        if (!overlay.IsRemoved(chunk.position, Key())) return true;
    }
    return false;
}

uint32_t TDBBinarySoup::CountVisible() const {
    uint64_t generation = file_->GetOverlay().GetGeneration();
    // Recounts only after the overlay has changed; the caches are members changed from const
    // methods.
    if (countGeneration_ != generation) {
        uint32_t n = 0;
        uint32_t position = runStart_;
        SoupChunk chunk;
        while (NextVisible(position, chunk))
            ++n;
        visibleCount_ = n;
        countGeneration_ = generation;
    }
    return visibleCount_;
}

uint32_t TDBBinarySoup::GetChildCount() const {
    return CountVisible() + file_->GetOverlay().CountAdded(Key());
}

bool TDBBinarySoup::GetChildAt(uint32_t index, Kiv::PString& name, TDBTagRef& node) const {
    uint32_t visible = CountVisible();
    if (index < visible) {
        // Walking forward from where the last lookup ended makes a walk by index linear.
        uint64_t generation = file_->GetOverlay().GetGeneration();
        uint32_t at = 0;
        uint32_t position = runStart_;
        // The cursor can only be reused going forward. It holds the found chunk's own position, so
        // resuming re-reads that chunk as cursorIndex_. A cursor at 3 asked for 5 reads chunks 3,
        // 4 and 5.
        if (cursorGeneration_ == generation && cursorIndex_ <= index) {
            at = cursorIndex_;
            position = cursorPosition_;
        }
        SoupChunk chunk;
        while (NextVisible(position, chunk)) {
            if (at++ == index) {
                // The cursor stays on the child found, so that asking for it again (as a walk
                // by index that looks at a child twice does) costs no walk either.
                cursorGeneration_ = generation;
                cursorIndex_ = index;
                cursorPosition_ = chunk.position;
                name = Kiv::PString(chunk.name);
                node = MakeSoupNode(file_, chunk, Key());
                return true;
            }
        }
    } else if (const auto* added = file_->GetOverlay().GetAdded(Key());
               added != nullptr && index - visible < added->size()) {
        const TDBSoupOverlay::Added& a = (*added)[index - visible];
        name = a.name;
        node = MakeAdded(a);
        return true;
    }
    // On failure, both outputs are cleared rather than left holding old values.
    name = Kiv::PString();
    node.Reset();
    return false;
}

TDBTagRef TDBBinarySoup::MakeAdded(const TDBSoupOverlay::Added& added) const {
    // kNoChunk marks a child held as a node. Otherwise the child is a chunk of this file, rebuilt
    // from its position and the run it came from.
    if (added.chunk == TDBSoupOverlay::kNoChunk) return added.node;
    return MakeSoupNodeAt(file_, added.chunk, added.chunkParent);
}

TDBTagRef TDBBinarySoup::FindChild(const Kiv::PString& name) const {
    // Every loaded chunk has a name; only an added child can be without one.
    if (!name.IsNull()) {
        std::string_view wanted = name.view();
        if (SoupRunIndex* index = file_->FindRunIndex(Key())) {
            const TDBSoupOverlay& overlay = file_->GetOverlay();
            const uint32_t at = index->FirstVisible(
                wanted, [&](uint32_t chunk) { return overlay.IsRemoved(chunk, Key()); });
            if (at != SoupRunIndex::kNone) return MakeSoupNodeAt(file_, at, Key());
        } else {
            uint32_t position = runStart_;
            uint32_t passed = 0;
            SoupChunk chunk;
            bool found = false;
            while (!found && NextVisible(position, chunk)) {
                found = chunk.name == wanted;
                // Counts the visible chunks passed over without a match; removed chunks are not
                // counted.
                passed += found ? 0 : 1;
            }
            // A run whose look-ups walk this far is looked up through an index from now on.
            if (passed >= kChildIndexFrom) file_->MakeRunIndex(runStart_, RunEnd());
            if (found) return MakeSoupNode(file_, chunk, Key());
        }
    }
    // Reached only when no loaded chunk matched, so a loaded child hides an added one of the same
    // name.
    if (const auto* added = file_->GetOverlay().GetAdded(Key())) {
        for (const TDBSoupOverlay::Added& a : *added)
            if (a.name == name) return MakeAdded(a);
    }
    return GetNullChunk();
}

void TDBBinarySoup::AddChild(const Kiv::PString& name, const TDBTagRef& node) {
    if (!node) return;
    TDBSoupOverlay::Added record;
    record.name = name;
    SoupNodeLocation location;
    // The node's bytes are in this file's body, so its position is recorded instead of the node
    // itself.
    if (FindSoupNodeLocation(node.Get(), location) == GetBody()) {
        record.chunk = location.chunk;
        record.chunkParent = location.runKey;
    } else {
        record.node = node;
    }
    file_->GetOverlay().Add(Key(), std::move(record));
}

void TDBBinarySoup::RemoveChild(const TDBTagRef& node) {
    if (!node) return;
    TDBSoupOverlay& overlay = file_->GetOverlay();
    SoupNodeLocation location;
    if (FindSoupNodeLocation(node.Get(), location) != GetBody()) {
        overlay.RemoveAddedNode(Key(), node.Get());
        return;
    }
    // A chunk added here from elsewhere in the file is taken off the added list first.
    if (overlay.RemoveAddedChunk(Key(), location.chunk)) return;
    // A chunk of another run, or the root chunk, is left alone, so removing it here does nothing.
    if (location.runKey == Key() && location.chunk != TDBSoupOverlay::kRootChunk)
        overlay.MarkRemoved(location.chunk, Key());
}

TDBTagRef TDBBinarySoup::CreateTag(uint32_t type, const ACSRawDataRef& data) {
    // Makes a plain tag, not a view over the body.
    return TDBContainerTag::MakeTag(type, data);
}
