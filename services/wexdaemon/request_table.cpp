/*
 * Sends a request's notes through the sink its context was given, and keeps one table entry per
 * message id, which Add replaces whole.
 */
#include "services/wexdaemon/request_table.h"

#include "assetdb/notifications.h"

namespace wexd {

// The client reads the daemon's notes by these numbers.
static_assert(kNoteUnanswered == kNotifyUnanswered);
static_assert(kNoteResultsLog == kNotifyReportLines);

bool RequestContext::SendNote(uint32_t type, const void* bytes, uint32_t length) {
    // A post (transaction id 0) has nobody waiting for its notes.
    if (IsPost() || notes_ == nullptr) return false;
    return notes_->SendNote(type, bytes, length);
}

void RequestContext::LeaveUnanswered() {
    // Sent at most once per request.
    if (IsPost() || leftUnanswered_) return;
    leftUnanswered_ = true;
    TBuffer note;
    note.WriteU32(transactionId_);
    SendNote(kNoteUnanswered, note.GetData(), note.GetDataLength());
}

void RequestTable::Add(uint32_t messageId, std::string name, uint32_t flags,
                       RequestHandler handler) {
    // Replacing an id drops its earlier ahead, so SetAhead must follow the last Add of that id.
    entries_[messageId] = RequestEntry{std::move(name), flags, std::move(handler), {}};
}

void RequestTable::SetAhead(uint32_t messageId, RequestAhead ahead) {
    auto it = entries_.find(messageId);
    // An id not added yet is ignored, not created.
    if (it != entries_.end()) it->second.ahead = std::move(ahead);
}

const RequestEntry* RequestTable::Find(uint32_t messageId) const {
    auto it = entries_.find(messageId);
    return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace wexd
