// The reading of one daemon link, which its reader thread shares with the requesters that read
// their own replies: a request alone on the link (WEXClientTransaction::ReadOwnReply) and a
// batch while every request waiting on the link is its own (request_batch.h). The reader thread
// makes one seat for its link and, instead of blocking in a receive, waits in Await for bytes on
// the link or for a requester handing the reading back with bytes left, then takes the reading
// for one record at a time. A seat whose wait could not be set up is not shared, and the reader
// thread reads alone as it always did.
//
// Who reads now is the pending table's `reading` (pending_table.h), under the transaction lock.
// A requester that stops reading checks what is left on the link and wakes the reader thread
// for it, since the reader's wake-up for those bytes may have come (or, with another thread
// receiving on the socket, been lost) while the requester read. A batch between two of its
// replies keeps the reading instead (kKept) and wakes nobody; the reader thread, told once that
// a batch reads, looks again every kKeptPatienceMs and takes a reading kept that long untouched.
#pragma once

#include <chrono>
#include <cstdint>

class WEXLinkRecordSource;
struct WEXPendingTable;

class WEXReadingSeat {
public:
    WEXReadingSeat(uint32_t link, WEXLinkRecordSource& source);
    // Waits until no requester reads, then withdraws the reading from requesters.
    ~WEXReadingSeat();
    WEXReadingSeat(const WEXReadingSeat&) = delete;
    WEXReadingSeat& operator=(const WEXReadingSeat&) = delete;

    bool Shared() const { return epoll_ >= 0; }
    // Reader thread: takes the reading; false while a requester reads, or keeps it and has been
    // back for it within kKeptPatienceMs.
    bool TakeForReader();
    void Release();
    // Reader thread: waits until bytes may have arrived on the link, a requester gave the
    // reading back, or it is time to look at a batch's reading again.
    void Await();

    uint32_t Link() const { return link_; }
    WEXLinkRecordSource& Source() { return source_; }

    // The rest are the requesters', with the reading taken (under the transaction lock, set to
    // kRequester) unless they say otherwise.

    // Gives the reading back; wakes the reader thread when bytes may be left.
    void ReleaseForRequester();
    // The same under the transaction lock (the caller then signals readingFree). With readOn
    // (a batch's requester between two of its replies, every request waiting its own) the
    // reading is kept for the requester, which reads on, unless a notification or question
    // comes next: that is the reader thread's at once.
    void GiveBackLocked(WEXPendingTable& p, bool readOn);
    // True when the next record is a reply (left to be read); otherwise the reading has been
    // handed back, and when the read failed the link has been dropped and its requests failed,
    // as the reader thread does.
    bool NextIsReply();
    // The read failed: the link is out of step or gone.
    void FailForRequester();
    // Under the transaction lock, a batch alone on the link, the reading free or kept: keeps it.
    void KeepLocked(WEXPendingTable& p);
    // Under the transaction lock, the reading kept: frees it, and wakes the reader thread when
    // bytes may be left.
    void UnkeepLocked(WEXPendingTable& p);

private:
    void Kick();

    uint32_t link_;
    WEXLinkRecordSource& source_;
    int epoll_ = -1;
    int kick_ = -1;
    // The reader thread's: the batch's reading it looked at last (its keptCount), and when it
    // looks again.
    bool watching_ = false;
    uint64_t keptCount_ = 0;
    std::chrono::steady_clock::time_point lookAgain_;
};

// Under the transaction lock, before a requester waits for a reply that the reader thread is to
// read (and when a batch ends): a kept reading is freed, the reader woken for what is left.
void WEXNudgeReaderLocked(WEXPendingTable& p);
