// The TCP transport against raw sockets on loopback.
#include "online/tcp_transport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "online/host_resolver.h"
#include "online/transport_test_support.h"
#include "tests/support/loopback_listener.h"

namespace {

using testsupport::LoopbackListener;

using testsupport::Pattern;

// Sends a 100 KiB pattern that the server echoes back, then counts any bytes that arrive after the
// echo. An extra count of zero shows the transport wrote exactly kSize bytes and nothing more
// before Close.
TEST(TCPTransportTest, Moves100KilobytesExactlyBothWays) {
    constexpr size_t kSize = 100 * 1024;
    LoopbackListener listener;
    ASSERT_NE(listener.port(), 0);
    std::vector<uint8_t> received(kSize);
    size_t extra = 0;
    // If Accept fails the thread returns without filling received, so the comparison below fails
    // instead of hanging. After echoing, the drain loop ends when recv returns 0, which happens
    // once the client closes.
    std::thread server([&] {
        int c = listener.Accept();
        if (c < 0) return;
        if (testsupport::RecvAll(c, received.data(), kSize) &&
            testsupport::SendAll(c, received.data(), kSize)) {
            uint8_t b[16];
            ssize_t r;
            while ((r = ::recv(c, b, sizeof b, 0)) > 0)
                extra += static_cast<size_t>(r);
        }
        ::close(c);
    });

    // The constructor connects at once, so the error code and the socket are valid before any read
    // or write.
    TCPTransport t("127.0.0.1", listener.port());
    ASSERT_EQ(t.GetErrorCode(), NetTransport::kErrorNone);
    ASSERT_GE(t.GetSocket(), 0);
    std::vector<uint8_t> data = Pattern(kSize), back(kSize);
    EXPECT_TRUE(DaemonSocketSendExact(t, data.data(), data.size()));
    EXPECT_TRUE(DaemonSocketReceiveExact(t, back.data(), back.size()));
    // Close has to come before join, because the server's drain loop only ends when it sees the
    // client's side close.
    t.Close();
    server.join();
    EXPECT_EQ(received, data);
    EXPECT_EQ(back, data);
    EXPECT_EQ(extra, 0u);
}

// The port comes from a listener that is already destroyed, so nothing listens there and the
// connect is refused.
TEST(TCPTransportTest, ARefusedConnectionLeavesErrorTwoAndNoSocket) {
    uint16_t port;
    {
        LoopbackListener closed;
        port = closed.port();
    }
    // The empty name fails in resolution rather than in connect, yet the transport still reports
    // kErrorConnect for it.
    for (const char* host : {"127.0.0.1", "localhost", ""}) {
        SCOPED_TRACE(host);
        TCPTransport t(host, port);
        EXPECT_EQ(t.GetErrorCode(), NetTransport::kErrorConnect);
        EXPECT_EQ(t.GetSocket(), -1);
        uint8_t b = 0;
        EXPECT_FALSE(DaemonSocketSendExact(t, &b, 1));
        EXPECT_EQ(t.Read(&b, 1), -1);
    }
}

// The peer sends 10 bytes and closes. The 20-byte exact receive fails, but the 10 bytes it did get
// are already in b.
TEST(TCPTransportTest, APeerClosingDuringAnExactReceiveGivesErrorSeven) {
    LoopbackListener listener;
    std::thread server([&] {
        int c = listener.Accept();
        testsupport::SendAll(c, "0123456789", 10);
        ::close(c);
    });
    TCPTransport t("localhost", listener.port());
    ASSERT_EQ(t.GetErrorCode(), NetTransport::kErrorNone);
    char b[20];
    EXPECT_FALSE(DaemonSocketReceiveExact(t, b, sizeof b));
    EXPECT_EQ(std::string(b, 10), "0123456789");
    EXPECT_EQ(t.GetErrorCode(), NetTransport::kErrorIO);
    server.join();
}

// Without SIGPIPE suppressed, a write to the closed socket would kill the test process instead of
// returning a failure.
TEST(TCPTransportTest, SendingToAPeerThatHasGoneFailsWithoutSigpipe) {
    LoopbackListener listener;
    std::thread server([&] {
        int c = listener.Accept();
        ::close(c);
    });
    TCPTransport t("127.0.0.1", listener.port());
    // Joining first makes sure the peer has closed before the first send.
    server.join();
    EXPECT_TRUE(testsupport::SendUntilFailure(t));
    EXPECT_EQ(t.GetErrorCode(), NetTransport::kErrorIO);
}

// After Close, every call fails and the error stays kErrorClosed. The check at the end shows the
// failed calls did not overwrite it with kErrorIO.
TEST(TCPTransportTest, UseAfterCloseFailsWithErrorFive) {
    LoopbackListener listener;
    int peer = -1;
    std::thread server([&] { peer = listener.Accept(); });
    TCPTransport t("127.0.0.1", listener.port());
    server.join();
    t.Close();
    EXPECT_EQ(t.GetErrorCode(), NetTransport::kErrorClosed);
    EXPECT_EQ(t.GetSocket(), -1);
    uint8_t b[4] = {1, 2, 3, 4};
    EXPECT_FALSE(DaemonSocketSendExact(t, b, sizeof b));
    EXPECT_FALSE(DaemonSocketReceiveExact(t, b, sizeof b));
    EXPECT_EQ(t.Write(b, sizeof b), -1);
    EXPECT_EQ(t.Read(b, sizeof b), -1);
    EXPECT_FALSE(t.HasData());
    EXPECT_EQ(t.GetErrorCode(), NetTransport::kErrorClosed);
    // The peer sees the connection end.
    EXPECT_EQ(::recv(peer, b, sizeof b, 0), 0);
    ::close(peer);
}

// Peek returns the first byte without consuming it, so HasData stays true until the exact receive
// takes all three bytes.
TEST(TCPTransportTest, PeekAndHasDataLeaveTheBytesForRead) {
    LoopbackListener listener;
    int peer = -1;
    std::thread server([&] { peer = listener.Accept(); });
    TCPTransport t("127.0.0.1", listener.port());
    server.join();
    EXPECT_FALSE(t.HasData());
    ASSERT_TRUE(testsupport::SendAll(peer, "abc", 3));
    char b[8] = {};
    EXPECT_EQ(t.Peek(b, 1), 1);
    EXPECT_EQ(b[0], 'a');
    EXPECT_TRUE(t.HasData());
    ASSERT_TRUE(DaemonSocketReceiveExact(t, b, 3));
    EXPECT_EQ(std::string(b, 3), "abc");
    EXPECT_FALSE(t.HasData());
    // An orderly close by the peer reads as the end of the stream.
    ::close(peer);
    // An orderly close reads as 0 bytes, yet it still sets kErrorIO.
    EXPECT_EQ(t.Read(b, sizeof b), 0);
    EXPECT_EQ(t.GetErrorCode(), NetTransport::kErrorIO);
}

// Reopen builds a new transport to the stored host name on the new port. The first connection is
// already accepted and closed by its server.
TEST(TCPTransportTest, ReopenConnectsToTheSameHostOnAnotherPort) {
    LoopbackListener first, second;
    std::thread server([&] { ::close(first.Accept()); });
    TCPTransport t("localhost", first.port());
    server.join();
    int peer = -1;
    std::thread server2([&] { peer = second.Accept(); });
    std::unique_ptr<NetTransport> again = t.Reopen(second.port());
    server2.join();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetErrorCode(), NetTransport::kErrorNone);
    auto* tcp = dynamic_cast<TCPTransport*>(again.get());
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp->GetHost(), "localhost");
    EXPECT_EQ(tcp->GetPort(), second.port());
    EXPECT_TRUE(DaemonSocketSendExact(*again, "x", 1));
    char b = 0;
    EXPECT_TRUE(testsupport::RecvAll(peer, &b, 1));
    EXPECT_EQ(b, 'x');
    ::close(peer);
}

// The 600-character name is cut to kHostMax before use, and connecting to it fails.
TEST(TCPTransportTest, LongHostNamesAreCut) {
    TCPTransport t(std::string(600, 'h'), 1);
    EXPECT_EQ(t.GetHost().size(), TCPTransport::kHostMax);
    EXPECT_EQ(t.GetErrorCode(), NetTransport::kErrorConnect);
}

// FD_CLOEXEC keeps the socket from being inherited by programs this process starts with exec.
TEST(TCPTransportTest, DescriptorsAreCloseOnExec) {
    LoopbackListener listener;
    std::thread server([&] { ::close(listener.Accept()); });
    TCPTransport t("127.0.0.1", listener.port());
    server.join();
    ASSERT_GE(t.GetSocket(), 0);
    EXPECT_NE(::fcntl(t.GetSocket(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(ResolveHostTest, ResolvesLocalNamesWithoutAQuery) {
    struct Case {
        const char* name;
        bool ok;
        const char* address;
    };
    // "LocalHost" shows the name is matched without regard to case. An empty name fails.
    for (Case c : {Case{"localhost", true, "127.0.0.1"}, Case{"LocalHost", true, "127.0.0.1"},
                   Case{"127.0.0.1", true, "127.0.0.1"}, Case{"10.1.2.3", true, "10.1.2.3"},
                   Case{"", false, ""}}) {
        SCOPED_TRACE(c.name);
        sockaddr_in a{};
        ASSERT_EQ(ResolveHost(c.name, 5251, a), c.ok);
        if (!c.ok) continue;
        char text[INET_ADDRSTRLEN];
        EXPECT_STREQ(::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text), c.address);
        EXPECT_EQ(a.sin_family, AF_INET);
        // The port is stored in network byte order.
        EXPECT_EQ(a.sin_port, htons(5251));
    }
    sockaddr_in a{};
    // The view's length includes an embedded NUL and the rest after it; such a name is rejected.
    EXPECT_FALSE(ResolveHost(std::string_view("local\0host", 10), 1, a));
}

// What needs no query is answered without the resolver thread: the daemon's link, which every
// command opens, starts no thread to look up 127.0.0.1.
TEST(ResolveHostTest, AnAddressOrLocalhostStartsNoThread) {
    // Each entry under /proc/self/task is one thread of this process.
    auto threads = [] {
        size_t n = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator("/proc/self/task"))
            ++n;
        return n;
    };
    // Stopping the resolver thread first keeps one started by earlier tests out of the baseline,
    // so any restart shows up as an increase.
    StopResolverThread();
    const size_t before = threads();
    for (const char* name : {"127.0.0.1", "localhost", "192.168.0.7"}) {
        sockaddr_in a{};
        EXPECT_TRUE(ResolveHost(name, 1, a)) << name;
    }
    // An unchanged count means none of the three lookups started the resolver thread.
    EXPECT_EQ(threads(), before);
}

}  // namespace
