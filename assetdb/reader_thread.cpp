#include "assetdb/reader_thread.h"

#include <functional>
#include <memory>

#include "assetdb/client_transaction.h"
#include "assetdb/daemon_link.h"
#include "assetdb/link_records.h"
#include "assetdb/notifications.h"
#include "assetdb/reading_seat.h"
#include "assetdb/request_sender.h"
#include "assetdb/vendrix_cache.h"

namespace {

class LinkSink final : public WEXRecordSink {
public:
    explicit LinkSink(uint32_t link) : link_(link) {}

    bool OnReply(uint32_t transactionId, std::unique_ptr<WEXReplyBytes> body) override {
        return WEXClientTransaction::ReceiveReply(transactionId, link_, std::move(body));
    }
    void OnNotification(std::unique_ptr<WEXNotification> notification) override {
        QueueNotification(std::move(notification));
    }

private:
    uint32_t link_;
};

// What the reader thread reads with: the link's bytes and the seat it shares them from. Made
// for a new link before its reader thread runs (see MakeReader), or by the thread itself.
struct ReaderState {
    explicit ReaderState(uint32_t link) : link(link), seat(link, source) {}
    const uint32_t link;
    WEXLinkRecordSource source;
    WEXReadingSeat seat;
};

void RunReader(std::unique_ptr<ReaderState> state) {
    // The link stays current until this thread has been joined.
    const uint32_t link = state->link;
    LinkSink sink(link);
    {
        WEXLinkRecordSource& source = state->source;
        WEXReadingSeat& seat = state->seat;
        while (!WEXClientReaderShouldStop()) {
            WEXClientReceiveGate().Wait();
            if (WEXClientReaderShouldStop()) break;
            if (!seat.Shared()) {
                if (!WEXReadRecord(source, sink)) break;
                continue;
            }
            // A requester reading its own reply has the link until it gives it back.
            if (!seat.TakeForReader()) {
                seat.Await();
                continue;
            }
            if (!source.HasBuffered() && !WEXClientLinkReadable()) {
                seat.Release();
                seat.Await();
                continue;
            }
            bool read = WEXReadRecord(source, sink);
            seat.Release();
            if (!read) break;
        }
        // Shuts the stream down, which ends a requester's wait for its reply, before the seat
        // waits for that requester to give the reading back.
        WEXClientLinkDropped();
        state.reset();
    }
    FailAllTransactions(link);
}

// The seat is made with the link, on the thread that made it: the first request after the
// hello, sent before the new reader thread has run, can then read its own reply instead of
// waiting for that thread to start and hand the reply over.
std::function<void()> MakeReader() {
    auto state = std::make_shared<std::unique_ptr<ReaderState>>(
        std::make_unique<ReaderState>(WEXClientLinkNumber()));
    return [state] { RunReader(std::move(*state)); };
}

}  // namespace

void WEXClientReaderThread() {
    RunReader(std::make_unique<ReaderState>(WEXClientLinkNumber()));
}

void WEXInstallClientLink() {
    WEXLinkHooks hooks;
    hooks.makeReader = MakeReader;
    hooks.transact = WEXClientTransactAndWait;
    hooks.discardNotifications = DiscardNotifications;
    SetWEXLinkHooks(hooks);
    WEXUseDaemonLink();
    SetWEXCacheUpdateHandler(WEXVendrixUpdateNotification);
}
