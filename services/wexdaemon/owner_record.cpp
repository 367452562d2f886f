/*
 * Implements the owner record over the shared-state block. Publish joins the block as a client,
 * opens its own handle on the block's named mutex and bytes, and writes the port and this process
 * id while holding that mutex. published_ gates Idle, WithdrawPort and Withdraw, so they do
 * nothing before a successful Publish or after Withdraw. Both withdrawals clear fields only while
 * this process is still the recorded owner; Withdraw then releases every handle, and the
 * destructor calls it.
 */
#include "services/wexdaemon/owner_record.h"

#include <mutex>

#include "assetdb/shared_state.h"
#include "platform/system/named_mutex.h"
#include "platform/system/process.h"
#include "platform/system/shared_memory.h"

namespace wexd {

namespace {

// The daemon joins the block as every client does (so it counts among its users, may become
// its holder and keeps it tidy), and holds a second handle of its own on the block's mutex and
// bytes for the two fields only the owner writes.
class SharedStateOwnerRecord final : public OwnerRecord {
public:
    ~SharedStateOwnerRecord() override { Withdraw(); }

    bool Publish(std::string_view databasePath, uint16_t port, std::string& error) override {
        SharedStateNames names = SharedStateNamesFor(databasePath);
        // An empty mutex name and a failed attach both stop here, before any handle is opened, so
        // there is nothing to release.
        if (names.mutex.empty() || !AttachSharedState(databasePath)) {
            error = "cannot join the shared-state block of " + std::string(databasePath);
            return false;
        }
        if (mutex_.Create(names.mutex, false) == Sys::NamedMutex::OpenResult::kFailed ||
            !memory_.Open(names.mapping, kSharedStateSize)) {
            error = "cannot open the shared-state block of " + std::string(databasePath);
            // Closes whichever handle did open and detaches the join that succeeded above, so a
            // failed Publish holds nothing.
            Release();
            return false;
        }
        std::lock_guard<Sys::NamedMutex> hold(mutex_);
        WEXSharedState block(memory_.Data());
        block.SetWord(WEXSharedState::kPortOffset, port);
        block.SetWord(WEXSharedState::kOwnerOffset, Sys::GetCurrentProcessId());
        published_ = true;
        return true;
    }

    void Idle() override {
        if (published_) IPCIdle();
    }

    void WithdrawPort() override {
        if (!published_) return;
        std::lock_guard<Sys::NamedMutex> hold(mutex_);
        WEXSharedState block(memory_.Data());
        // Another process may have written itself as owner since Publish; its port is left as it
        // is.
        if (block.Owner() == Sys::GetCurrentProcessId())
            block.SetWord(WEXSharedState::kPortOffset, 0);
    }

    void Withdraw() override {
        if (!published_) return;
        {
            std::lock_guard<Sys::NamedMutex> hold(mutex_);
            WEXSharedState block(memory_.Data());
            if (block.Owner() == Sys::GetCurrentProcessId()) {
                block.SetWord(WEXSharedState::kPortOffset, 0);
                block.SetWord(WEXSharedState::kOwnerOffset, kNoProcess);
            }
        }
        // Cleared before Release, so a second Withdraw, such as the one from the destructor,
        // returns at once.
        published_ = false;
        Release();
    }

private:
    void Release() {
        memory_.Close();
        mutex_.Close();
        DetachSharedState();
    }

    Sys::NamedMutex mutex_;
    Sys::SharedMemory memory_;
    bool published_ = false;
};

}  // namespace

std::unique_ptr<OwnerRecord> MakeSharedStateOwnerRecord() {
    return std::make_unique<SharedStateOwnerRecord>();
}

}  // namespace wexd
