// Asset handles: however a handle is copied, assigned, moved and released, the daemon's handle
// is closed exactly once, by the last holder, unless a commit or revert the daemon confirmed
// ended it; an empty handle never sends anything; and the wrappers that take a handle answer
// from its block where they may.
#include "assetdb/asset_handle.h"

#include <gtest/gtest.h>

#include <utility>

#include "assetdb/request_ids.h"
#include "assetdb/request_test_support.h"
#include "assetdb/wex_client_edit.h"

namespace {

using requesttest::Bytes;
using requesttest::ScriptedTransport;
using requesttest::Wire;

// An asset and daemon handle shared by every test; the close payload is checked to hold this exact
// 64-bit value.
const KUID kAsset(40, 50);
constexpr uint64_t kDaemonHandle = 0x0102030405060708;

class AssetHandle : public ::testing::Test {
protected:
    // A handle as the daemon would have opened it, with a name and a folder already known. With
    // open set, GetHandlePath can answer without asking the daemon.
    WEXAssetHandle Opened(bool open = true) {
        return WEXAssetHandle::Open(kDaemonHandle, kAsset, Kiv::PString("Loco"), "/edit/loco", open,
                                    0);
    }
    // Counts every close request the scripted daemon has received since the last ClearSent.
    size_t Closes() const { return daemon_.SentWithId(kWEXRequestCloseHandle).size(); }

    ScriptedTransport daemon_;
};

TEST_F(AssetHandle, TheLastOfManyCopiesClosesOnce) {
    struct Case {
        const char* name;
        void (*use)(WEXAssetHandle& original);
    };
    // Each case copies, assigns, moves or releases the original in a different way. Whatever it
    // does, once the original and its copies go out of scope exactly one close, carrying
    // kDaemonHandle, must have been sent.
    const Case cases[] = {
        {"copy constructed, released in order",
         [](WEXAssetHandle& h) {
             WEXAssetHandle a(h);
             WEXAssetHandle b(a);
             h.Release();
             a.Release();
             EXPECT_EQ(b.GetHolderCount(), 1u);
         }},
        {"copied by Copy and by assignment",
         [](WEXAssetHandle& h) {
             WEXAssetHandle a, b;
             a.Copy(h);
             b = a;
             EXPECT_EQ(h.GetHolderCount(), 3u);
         }},
        {"assigned its own block and itself",
         [](WEXAssetHandle& h) {
             WEXAssetHandle a(h);
             // This assignment adds a hold and then drops one, so the count stays at 2, as does
             // assigning a through a reference to itself.
             a = h;
             WEXAssetHandle& same = a;
             a = same;
             EXPECT_EQ(h.GetHolderCount(), 2u);
         }},
        {"moved",
         [](WEXAssetHandle& h) {
             WEXAssetHandle a(std::move(h));
             WEXAssetHandle b;
             b = std::move(a);
             EXPECT_FALSE(h.IsValid());
             EXPECT_FALSE(a.IsValid());
             EXPECT_EQ(b.GetHolderCount(), 1u);
         }},
        {"released twice",
         [](WEXAssetHandle& h) {
             WEXAssetHandle a(h);
             a.Release();
             // The second Release finds the handle already empty and does nothing, so the count is
             // not taken down twice.
             a.Release();
             EXPECT_EQ(h.GetHolderCount(), 1u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        daemon_.ClearSent();
        {
            WEXAssetHandle h = Opened();
            c.use(h);
        }
        std::vector<requesttest::SentMessage> closes = daemon_.SentWithId(kWEXRequestCloseHandle);
        ASSERT_EQ(closes.size(), 1u);
        EXPECT_EQ(closes[0].payload, Bytes(Wire().U64(kDaemonHandle)));
        // The close is the only message sent, so no copy, assignment or move talks to the daemon.
        EXPECT_EQ(daemon_.Sent().size(), 1u);
    }
}

TEST_F(AssetHandle, AssigningAnotherBlockClosesTheOldOneAtOnce) {
    WEXAssetHandle a = Opened();
    WEXAssetHandle b = WEXAssetHandle::Open(0x99, KUID(1, 2), {}, {}, false, 0);
    // a was the only holder of its block, so taking b's block closes the old daemon handle at
    // once, before any handle goes out of scope.
    a = b;
    std::vector<requesttest::SentMessage> closes = daemon_.SentWithId(kWEXRequestCloseHandle);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].payload, Bytes(Wire().U64(kDaemonHandle)));
    EXPECT_EQ(a.GetDaemonHandle(), 0x99u);
}

TEST_F(AssetHandle, EmptyHandlesSendNothing) {
    {
        WEXAssetHandle none;
        WEXAssetHandle notOpened =
            WEXAssetHandle::Open(WEXAssetHandle::kNoDaemonHandle, kAsset, {}, {}, true, 0);
        EXPECT_FALSE(notOpened.IsValid());
        WEXAssetHandle copy(none);
        copy.Release();

        Kiv::String path = "kept";
        Kiv::PString name("kept");
        // On an empty handle GetHandlePath fails and clears both outputs. CommitAsset fails
        // without touching its flag output, and nothing reaches the daemon.
        EXPECT_FALSE(WEXClient::GetHandlePath(none, path, &name));
        EXPECT_TRUE(path.IsEmpty());
        EXPECT_TRUE(name.IsNull());
        bool second = true;
        EXPECT_FALSE(WEXClient::CommitAsset(none, 0, &second, nullptr));
        EXPECT_TRUE(second);
        EXPECT_FALSE(WEXClient::RevertAsset(none, nullptr));
    }
    EXPECT_TRUE(daemon_.Sent().empty());
}

TEST_F(AssetHandle, AnOpenHandleAnswersItsFolderWithoutAsking) {
    WEXAssetHandle h = Opened();
    Kiv::String path;
    Kiv::PString name;
    EXPECT_TRUE(WEXClient::GetHandlePath(h, path, &name));
    EXPECT_EQ(path, "/edit/loco");
    EXPECT_EQ(name.str(), "Loco");
    EXPECT_TRUE(daemon_.Sent().empty());
}

TEST_F(AssetHandle, AskedFolderIsSharedByEveryCopyAndAskedOnce) {
    // No answer is scripted yet, so the create request gets an empty reply and gives an empty
    // handle.
    WEXAssetHandle h = WEXClient::CreateAsset(kAsset, false, "New");
    EXPECT_FALSE(h.IsValid());  // an empty reply opens nothing

    daemon_.Answer(kWEXRequestCreateAsset,
                   Wire().U64(7).Kuid(40, 51).Name("New").Text("/edit/new-at-create"));
    daemon_.Answer(kWEXRequestHandlePath, Wire().Name("New").Text("/edit/new"));
    h = WEXClient::CreateAsset(kAsset, false, "New");
    WEXAssetHandle copy(h);
    Kiv::String path;
    // The folder from the create answer is not what GetHandlePath returns. It asks the daemon
    // once, stores "/edit/new" in the shared block, and the copy then answers from that block
    // without a second request.
    EXPECT_TRUE(WEXClient::GetHandlePath(h, path));
    EXPECT_EQ(path, "/edit/new");
    EXPECT_TRUE(WEXClient::GetHandlePath(copy, path));
    EXPECT_EQ(copy.GetFolder(), "/edit/new");
    EXPECT_EQ(daemon_.SentWithId(kWEXRequestHandlePath).size(), 1u);
}

TEST_F(AssetHandle, CommitAndRevertWorkOnTheSharedBlock) {
    WEXAssetHandle h = Opened();
    WEXAssetHandle copy(h);
    // The reply sets the result to false and the second flag to true. Either way the open flag is
    // cleared in the shared block, so the copy sees it too.
    daemon_.Answer(kWEXRequestCommitAsset, Wire().Bool(false).Bool(true));
    bool second = false;
    EXPECT_FALSE(WEXClient::CommitAsset(h, 0, &second, nullptr));
    EXPECT_TRUE(second);
    EXPECT_FALSE(copy.IsOpen());  // cleared whatever the answer

    // Revert releases the caller's copy; the other copy still holds the daemon's handle.
    WEXClient::RevertAsset(h, nullptr);
    EXPECT_FALSE(h.IsValid());
    EXPECT_EQ(Closes(), 0u);
    copy.Release();
    EXPECT_EQ(Closes(), 1u);
}

// A commit or revert the daemon confirms ends every handle on the asset's edit there: no copy
// closes it again. One the daemon refused, or never answered, leaves the handle to be closed.
TEST_F(AssetHandle, OnlyAHandleTheDaemonDidNotEndIsClosed) {
    struct Case {
        const char* name;
        uint32_t request;
        bool answered;
        Bytes reply;
        size_t closes;
    };
    const Case cases[] = {
        {"commit confirmed", kWEXRequestCommitAsset, true, Wire().Bool(true).Bool(true).bytes(), 0},
        {"commit refused", kWEXRequestCommitAsset, true, Wire().Bool(false).Bool(false).bytes(), 1},
        {"commit unanswered", kWEXRequestCommitAsset, false, {}, 1},
        {"revert confirmed", kWEXRequestRevertAsset, true, Wire().Bool(true).bytes(), 0},
        {"revert refused", kWEXRequestRevertAsset, true, Wire().Bool(false).bytes(), 1},
        {"revert unanswered", kWEXRequestRevertAsset, false, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        daemon_.ClearSent();
        // Unreachable makes the request go unanswered, which counts like a refusal: the handle
        // stays for the last holder to close.
        if (c.answered)
            daemon_.Answer(c.request, c.reply);
        else
            daemon_.Unreachable(c.request);
        {
            WEXAssetHandle h = Opened();
            WEXAssetHandle copy(h);
            if (c.request == kWEXRequestCommitAsset)
                WEXClient::CommitAsset(h, 0, nullptr, nullptr);
            else
                WEXClient::RevertAsset(h, nullptr);
            // Inside the scope a copy still holds the block, so no close has gone out yet. The
            // count after the scope shows whether the daemon's confirmation ended the handle.
            EXPECT_EQ(Closes(), 0u);  // a copy still holds it
        }
        EXPECT_EQ(Closes(), c.closes);
        EXPECT_EQ(daemon_.SentWithId(c.request).size(), 1u);
    }
}

}  // namespace
