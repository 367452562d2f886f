#include "platform/system/peer_user.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace Sys {

namespace {

// "AAAAAAAA:PPPP": the address word as stored in memory printed as one hex number (so
// 127.0.0.1 reads 0100007F here), the port as a number.
std::string TableEnd(const sockaddr_in& a) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(a.sin_addr.s_addr),
                  static_cast<unsigned>(ntohs(a.sin_port)));
    return text;
}

// The whitespace-separated fields of one line.
size_t Fields(std::string_view line, std::string_view* out, size_t max) {
    size_t n = 0;
    size_t i = 0;
    while (i < line.size() && n < max) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start) out[n++] = line.substr(start, i - start);
    }
    return n;
}

}  // namespace

bool FindSocketUserInTable(std::string_view table, std::string_view localEnd,
                           std::string_view remoteEnd, uint32_t& uid) {
    // Columns: sl local rem st queues timer retransmits uid ...
    size_t at = 0;
    while (at < table.size()) {
        size_t end = table.find('\n', at);
        if (end == std::string_view::npos) end = table.size();
        std::string_view line = table.substr(at, end - at);
        at = end + 1;
        std::string_view f[8];
        if (Fields(line, f, 8) < 8) continue;
        if (f[1] != localEnd || f[2] != remoteEnd) continue;
        std::string digits(f[7]);
        char* stop = nullptr;
        unsigned long v = std::strtoul(digits.c_str(), &stop, 10);
        if (stop == digits.c_str() || *stop != '\0' || v > UINT32_MAX) return false;
        uid = static_cast<uint32_t>(v);
        return true;
    }
    return false;
}

namespace {

enum class Lookup { kFound, kAbsent, kUnavailable };

// Asks the kernel's socket diagnostics for the one TCP socket whose local end is `local` and
// whose remote end is `remote`: an exact look-up, so its cost does not grow with the number of
// sockets on the machine.
Lookup AskSocketDiagnostics(const sockaddr_in& local, const sockaddr_in& remote, uint32_t& uid) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return Lookup::kUnavailable;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.request.sdiag_family = AF_INET;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = ~0u;
    ask.request.id.idiag_sport = local.sin_port;
    ask.request.id.idiag_dport = remote.sin_port;
    ask.request.id.idiag_src[0] = local.sin_addr.s_addr;
    ask.request.id.idiag_dst[0] = remote.sin_addr.s_addr;
    ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    Lookup result = Lookup::kUnavailable;
    if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof ask)) {
        alignas(nlmsghdr) char answer[1024];
        ssize_t got;
        do {
            got = ::recv(fd, answer, sizeof answer, 0);
        } while (got < 0 && errno == EINTR);
        const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
        if (got >= static_cast<ssize_t>(sizeof(nlmsghdr)) &&
            NLMSG_OK(header, static_cast<uint32_t>(got))) {
            if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                inet_diag_msg found;
                std::memcpy(&found, NLMSG_DATA(header), sizeof found);
                const bool same = found.id.idiag_sport == local.sin_port &&
                                  found.id.idiag_dport == remote.sin_port &&
                                  found.id.idiag_src[0] == local.sin_addr.s_addr &&
                                  found.id.idiag_dst[0] == remote.sin_addr.s_addr;
                if (same) uid = found.idiag_uid;
                result = same ? Lookup::kFound : Lookup::kAbsent;
            } else if (header->nlmsg_type == NLMSG_ERROR &&
                       header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                nlmsgerr error;
                std::memcpy(&error, NLMSG_DATA(header), sizeof error);
                // No such socket is an answer; a kernel without TCP diagnostics is none.
                result = error.error == -ENOENT ? Lookup::kAbsent : Lookup::kUnavailable;
            }
        }
    }
    ::close(fd);
    return result;
}

}  // namespace

bool FindPeerUser(int socket, uint32_t& uid) {
    sockaddr_in self{};
    sockaddr_in peer{};
    socklen_t selfLength = sizeof self;
    socklen_t peerLength = sizeof peer;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&self), &selfLength) != 0 ||
        ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        self.sin_family != AF_INET || peer.sin_family != AF_INET)
        return false;
    // The peer's socket has our peer's end as its own and ours as its remote one.
    switch (AskSocketDiagnostics(peer, self, uid)) {
        case Lookup::kFound:
            return true;
        case Lookup::kAbsent:
            return false;
        case Lookup::kUnavailable:
            break;
    }
    // Only a kernel built without socket diagnostics gets here: its table of every TCP socket
    // is read instead, which reports no size, so the file is read to its end.
    std::ifstream in("/proc/net/tcp");
    if (!in) return false;
    std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return FindSocketUserInTable(table, TableEnd(peer), TableEnd(self), uid);
}

}  // namespace Sys
