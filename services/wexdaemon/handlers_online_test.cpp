// The online-access requests against the real wexdaemon through the program's client library:
// the profile and ticket from the settings, the login request that cannot start, the refusal
// notice, and a script's local data stored and read back.
#include "assetdb/online_daemon_link.h"
#include "assetdb/online_requests.h"
#include "assetdb/request_payload.h"
#include "assetdb/settings_requests.h"
#include "assetdb/vendrix_cache.h"
#include "configdata/tdb_binary_file.h"
#include "configdata/tdb_container_tag.h"
#include "online/url_record.h"
#include "services/wexdaemon/client_test_support.h"

namespace {

class OnlineHandlersTest : public clienttest::DaemonClientTest {};

// Request 121 with the KUID and key, its reply read as a binary tag tree; an entry never stored
// comes back as a tree with no children, which is how the tests below tell absence.
TDBTagRef LocalData(const KUID& asset, const std::string& key) {
    WEXPayload payload("test 121");
    payload.WriteKUID(asset);
    payload.WriteText(key);
    TBuffer reply;
    EXPECT_TRUE(WEXTransact(121, payload, reply));
    TDBTagRef tree;
    EXPECT_TRUE(ReadTagTreeBinary(reply, tree));
    return tree;
}

// Request 122 carries the KUID, key and tree as a soup; it is posted, so no reply is read, only
// whether the post went out.
void StoreLocalData(const KUID& asset, const std::string& key, const TDBTagRef& tree) {
    WEXPayload payload("test 122");
    payload.WriteKUID(asset);
    payload.WriteText(key);
    payload.WriteSoup(tree);
    EXPECT_TRUE(WEXPost(122, payload));
}

// Both online requests start empty: 240 answers the stored login's profile name, 242 the ticket
// string kept in the internet settings, so rewriting those settings changes what 242 answers.
TEST_F(OnlineHandlersTest, ProfileAndTicketComeFromTheInternetSettings) {
    EXPECT_EQ(std::string(WEXClient::OnlineRequest240().c_str()), "");
    EXPECT_EQ(std::string(WEXClient::OnlineRequest242().c_str()), "");
    ASSERT_TRUE(WEXStoreOnlineLogin("driver", "pw"));
    EXPECT_EQ(std::string(WEXClient::OnlineRequest240().c_str()), "driver");

    TDBTagRef internet;
    ASSERT_TRUE(WEXClient::ReadSettings(kWEXSettingsInternet, internet));
    TDBContainerTag::SetString(internet, Kiv::PString(kWEXSettingOnlineTicket),
                               Kiv::PString("t-123"));
    ASSERT_TRUE(WEXClient::WriteSettings(kWEXSettingsInternet, internet));
    EXPECT_EQ(std::string(WEXClient::OnlineRequest242().c_str()), "t-123");
    WEXClient::OnlinePost241();  // accepted; nothing to answer
    // The post of 241 leaves the stored profile as it was.
    EXPECT_EQ(std::string(WEXClient::OnlineRequest240().c_str()), "driver");
}

TEST_F(OnlineHandlersTest, NoLoginRequestCanStartSoTheClientEndsInState2) {
    URLRecord login;
    login.Parse("pologin://");
    EXPECT_EQ(WEXClient::ResolveVendrixAsset(login, 2), kWEXNoVendrixRecord);

    ASSERT_TRUE(WEXStoreOnlineLogin("driver", "pw"));
    WEXOnlineDaemon daemon;
    OnlineAccessClientEndpoint client(daemon);
    EXPECT_FALSE(client.Connect(false));
    EXPECT_EQ(client.GetState(), OnlineAccessClientEndpoint::kLoginNotPossible);
    EXPECT_FALSE(client.HasLoginRequest());
}

TEST_F(OnlineHandlersTest, LocalDataIsKeptPerAssetAndKeyAcrossARestart) {
    // Two KUIDs that share their first value, so the entries below must be told apart by the whole
    // KUID and not by that value alone.
    const KUID a(4242, 1), b(4242, 2, 3);
    EXPECT_EQ(TDBContainerTag::CountChildren(LocalData(a, "score")), 0u);
    TDBTagRef first, second;
    TDBContainerTag::SetInt(first, Kiv::PString("points"), 10);
    TDBContainerTag::SetString(second, Kiv::PString("name"), Kiv::PString("other"));
    StoreLocalData(a, "score", first);
    StoreLocalData(b, "score", second);
    StoreLocalData(a, "name with spaces", second);
    EXPECT_EQ(TDBContainerTag::GetInt(LocalData(a, "score"), Kiv::PString("points"), 0), 10);
    EXPECT_EQ(std::string(
                  TDBContainerTag::GetString(LocalData(b, "score"), Kiv::PString("name")).c_str()),
              "other");
    // A key never stored reads back empty even for an asset that holds other keys.
    EXPECT_EQ(TDBContainerTag::CountChildren(LocalData(b, "other key")), 0u);

    // Overwriting a's "score" with 11 replaces the 10; the restart then shows the new value and
    // the key with spaces were both kept on disk.
    TDBContainerTag::SetInt(first, Kiv::PString("points"), 11);
    StoreLocalData(a, "score", first);
    Restart();
    EXPECT_EQ(TDBContainerTag::GetInt(LocalData(a, "score"), Kiv::PString("points"), 0), 11);
    EXPECT_EQ(std::string(
                  TDBContainerTag::GetString(LocalData(a, "name with spaces"), Kiv::PString("name"))
                      .c_str()),
              "other");
    // An empty tree removes the entry.
    StoreLocalData(a, "score", TDBTagRef());
    // The daemon's log is printed only when the check fails.
    EXPECT_EQ(TDBContainerTag::CountChildren(LocalData(a, "score")), 0u) << DaemonLog();
    // Removing a's "score" leaves b's entry under the same key whole, with its one child.
    EXPECT_EQ(TDBContainerTag::CountChildren(LocalData(b, "score")), 1u);
}

}  // namespace
