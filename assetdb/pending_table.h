// The pending table behind the daemon link's requests: the requests waiting for replies and who
// reads the link now. Single requests (client_transaction.cpp), batches of requests
// (request_batch.cpp) and the reading seat (reading_seat.cpp) share it; nothing else includes
// this header.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "assetdb/client_transaction.h"

class WEXReadingSeat;

// The requests of one requester of a batch that are in the table, so that it can tell whether
// every request waiting on the link is its own.
struct WEXPendingOwner {
    size_t inTable = 0;
};

// How long the reader thread leaves a kept reading alone while the batch's requester does not
// come back for it: its `take` or a send of its may wait for something only the reader thread
// can read (a notification, or replies the daemon cannot send until they are read).
constexpr uint32_t kKeptPatienceMs = 20;

struct WEXPendingTable {
    // The transaction lock: the table, the counter, every transaction's flags and the reading.
    std::mutex lock;
    // Signalled when a question to a handler has been answered.
    std::condition_variable answered;
    WEXPendingMap table;
    uint32_t counter = 1;
    // The highest link whose reader has failed its requests.
    uint32_t droppedLink = 0;
    // Who reads the link now, and the running reader thread's seat when it is shared. kKept:
    // nobody, but a batch's requester alone on the link gave it back between two of its
    // replies and reads on for its next one; the reader thread leaves it to that requester until
    // another requester is to wait for a reply (WEXNudgeReaderLocked), the batch ends, or the
    // requester has not come back for kKeptPatienceMs.
    enum class Reading { kFree, kReader, kRequester, kKept };
    Reading reading = Reading::kFree;
    // The requester reading is a batch's (which keeps the reading between its replies).
    bool batchReads = false;
    // Counts the times the reading was kept, so that the reader thread can tell a requester
    // that reads on from one that has stopped (see WEXReadingSeat::TakeForReader).
    uint64_t keptCount = 0;
    // Kept readings the reader thread took because their requester had not come back.
    uint64_t keptTaken = 0;
    WEXReadingSeat* seat = nullptr;
    // Signalled when a requester gives the reading back.
    std::condition_variable readingFree;
    // A batch's requester alone on the link wants the reading while the reader thread reads a
    // record: the reader keeps it for that requester once the record is read (kKept) and wakes
    // it by its waiter, if it waits.
    bool keepAfterReader = false;
    std::condition_variable* keepWaiter = nullptr;
    // The reader thread has been told that a batch reads or keeps the reading, and looks at
    // it again within kKeptPatienceMs (WEXReadingSeat::KeepLocked).
    bool readerTold = false;
};

// Never destroyed: a reader still running while the process ends fails its requests here.
WEXPendingTable& WEXPending();
