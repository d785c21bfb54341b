#pragma once
// Who owns the other end of a loopback TCP connection, and who listens on a port: the hand-off
// channel has no authentication of its own, so QLR takes messages only from its own user, and
// the senders hand URLs only to a listener of their own user. Plain C++17, header-only, shared by
// QLR and veskel_host.
//   Linux: the socket's owner uid from the kernel's socket table (sock_diag over netlink, an exact
//   lookup; /proc/net/tcp and tcp6 where netlink cannot be used).
//   Windows: the owning process from GetExtendedTcpTable (link iphlpapi), its user from its token.
// A socket that has been closed already (orphaned, TIME-WAIT) has no owner any more: Unknown.
// Where the system names no owner at all (wine names none for listeners, nor for a connection whose
// other end is outside it, this process's own end included), the check cannot be made:
// Unattributed, and the callers go on as without it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
// iphlpapi.h needs the two above first.
#include <iphlpapi.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace socket_owner {

enum class Owner {
    ThisUser,     // the user this process runs as
    OtherUser,    // anyone else (on Windows also a process whose user cannot be read)
    Unknown,      // no such socket, or one that nobody owns any more
    Unattributed, // the system names no owner for any socket, this process's own included
};

namespace detail {

// One end of a TCP connection as the kernel names it.
struct End {
    int family = AF_INET; // AF_INET or AF_INET6
    unsigned char address[16] = {};
    std::uint16_t port = 0; // host order
};

inline bool end_of(const sockaddr_storage& sa, End& out) {
    if (sa.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(sa);
        out.family = AF_INET;
        std::memcpy(out.address, &in.sin_addr, 4);
        out.port = ntohs(in.sin_port);
        return true;
    }
    if (sa.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(sa);
        out.family = AF_INET6;
        std::memcpy(out.address, &in6.sin6_addr, 16);
        out.port = ntohs(in6.sin6_port);
        return true;
    }
    return false;
}

#ifdef _WIN32

inline std::vector<unsigned char> token_user(HANDLE process) {
    std::vector<unsigned char> user;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token))
        return user;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user.resize(size);
    if (!size || !::GetTokenInformation(token, TokenUser, user.data(), size, &size))
        user.clear();
    ::CloseHandle(token);
    return user;
}

inline Owner owner_of_process(DWORD pid) {
    if (pid == ::GetCurrentProcessId())
        return Owner::ThisUser;
    if (pid == 0)
        return Owner::Unknown; // no process: the connection is closing
    const auto mine = token_user(::GetCurrentProcess());
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return Owner::OtherUser; // a process this user may not even look at is not this user's
    const auto theirs = token_user(process);
    ::CloseHandle(process);
    if (mine.empty() || theirs.empty())
        return Owner::OtherUser;
    return ::EqualSid(reinterpret_cast<const TOKEN_USER*>(mine.data())->User.Sid,
                      reinterpret_cast<const TOKEN_USER*>(theirs.data())->User.Sid)
               ? Owner::ThisUser
               : Owner::OtherUser;
}

// The rows of one of the system's TCP tables.
inline std::vector<unsigned char> tcp_table(ULONG family, TCP_TABLE_CLASS what) {
    std::vector<unsigned char> table;
    DWORD size = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        table.resize(size);
        const DWORD r = ::GetExtendedTcpTable(size ? table.data() : nullptr, &size, FALSE, family, what, 0);
        if (r == NO_ERROR)
            return table;
        if (r != ERROR_INSUFFICIENT_BUFFER)
            break;
    }
    table.clear();
    return table;
}

// The process that owns the socket whose local end is `local` and remote end `remote`; 0: none.
inline DWORD owning_pid(const End& local, const End& remote) {
    if (local.family == AF_INET) {
        const auto table = tcp_table(AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS);
        if (table.empty())
            return 0;
        const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
        for (DWORD i = 0; i < t->dwNumEntries; ++i) {
            const MIB_TCPROW_OWNER_PID& row = t->table[i];
            // Ports in network order in the low 16 bits.
            if (ntohs(static_cast<u_short>(row.dwLocalPort)) == local.port &&
                ntohs(static_cast<u_short>(row.dwRemotePort)) == remote.port &&
                std::memcmp(&row.dwLocalAddr, local.address, 4) == 0 &&
                std::memcmp(&row.dwRemoteAddr, remote.address, 4) == 0)
                return row.dwOwningPid;
        }
        return 0;
    }
    const auto table = tcp_table(AF_INET6, TCP_TABLE_OWNER_PID_CONNECTIONS);
    if (table.empty())
        return 0;
    const auto* t = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
        const MIB_TCP6ROW_OWNER_PID& row = t->table[i];
        if (ntohs(static_cast<u_short>(row.dwLocalPort)) == local.port &&
            ntohs(static_cast<u_short>(row.dwRemotePort)) == remote.port &&
            std::memcmp(row.ucLocalAddr, local.address, 16) == 0 &&
            std::memcmp(row.ucRemoteAddr, remote.address, 16) == 0)
            return row.dwOwningPid;
    }
    return 0;
}

inline std::vector<DWORD> listening_pids(std::uint16_t port) {
    std::vector<DWORD> pids;
    const auto v4 = tcp_table(AF_INET, TCP_TABLE_OWNER_PID_LISTENER);
    if (!v4.empty()) {
        const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4.data());
        for (DWORD i = 0; i < t->dwNumEntries; ++i)
            if (ntohs(static_cast<u_short>(t->table[i].dwLocalPort)) == port)
                pids.push_back(t->table[i].dwOwningPid);
    }
    const auto v6 = tcp_table(AF_INET6, TCP_TABLE_OWNER_PID_LISTENER);
    if (!v6.empty()) {
        const auto* t = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6.data());
        for (DWORD i = 0; i < t->dwNumEntries; ++i)
            if (ntohs(static_cast<u_short>(t->table[i].dwLocalPort)) == port)
                pids.push_back(t->table[i].dwOwningPid);
    }
    return pids;
}

#else

// What the kernel says of one socket: its owner and whether a process still holds it (an inode).
struct Entry {
    unsigned uid = 0;
    unsigned long inode = 0;
};

inline Owner owner_of(const Entry& e) {
    if (e.inode == 0)
        return Owner::Unknown; // orphaned or in TIME-WAIT: the uid shown is no one's
    return e.uid == ::geteuid() ? Owner::ThisUser : Owner::OtherUser;
}

inline void fill_id(inet_diag_sockid& id, const End& local, const End& remote) {
    id.idiag_sport = htons(local.port);
    id.idiag_dport = htons(remote.port);
    std::memcpy(id.idiag_src, local.address, local.family == AF_INET ? 4 : 16);
    std::memcpy(id.idiag_dst, remote.address, remote.family == AF_INET ? 4 : 16);
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
}

// Sends one sock_diag request and hands every inet_diag_msg of the answer to `each`. False when
// netlink cannot be used at all; true otherwise, also when nothing matched.
template <class Each>
bool diag_query(int family, std::uint32_t states, bool dump, const End* local, const End* remote, Each each) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
    message.request.sdiag_family = static_cast<__u8>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = states;
    if (local && remote)
        fill_id(message.request.id, *local, *remote);
    else
        message.request.id.idiag_cookie[0] = message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        ::close(fd);
        return false;
    }
    bool usable = true;
    alignas(nlmsghdr) char buffer[16384];
    for (bool done = false; !done;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            usable = false;
            break;
        }
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                // ENOENT: an exact lookup that found nothing; anything else: the query failed.
                const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                usable = e->error == -ENOENT;
                done = true;
                break;
            }
            if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY)
                each(*static_cast<const inet_diag_msg*>(NLMSG_DATA(h)));
        }
        if (!dump)
            done = true;
    }
    ::close(fd);
    return usable;
}

// /proc/net/tcp or tcp6: every line's local and remote end, state, uid and inode.
template <class Each> void proc_table(int family, Each each) {
    FILE* f = std::fopen(family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6", "re");
    if (!f)
        return;
    char line[512];
    std::fgets(line, sizeof line, f); // the heading
    while (std::fgets(line, sizeof line, f)) {
        End local, remote;
        local.family = remote.family = family;
        unsigned state = 0, uid = 0;
        unsigned long inode = 0;
        // "sl: LOCAL:PORT REMOTE:PORT st tx:rx tr:when retrnsmt uid timeout inode"; each address is
        // 32-bit words in the kernel's own byte order, as hex.
        const char* p = std::strchr(line, ':');
        if (!p)
            continue;
        ++p;
        const auto read_end = [&](End& end) {
            while (*p == ' ')
                ++p;
            const int words = family == AF_INET ? 1 : 4;
            for (int w = 0; w < words; ++w) {
                char hex[9] = {};
                std::memcpy(hex, p, 8);
                p += 8;
                const auto word = static_cast<std::uint32_t>(std::strtoul(hex, nullptr, 16));
                std::memcpy(end.address + 4 * w, &word, 4);
            }
            if (*p != ':')
                return false;
            char* after = nullptr;
            end.port = static_cast<std::uint16_t>(std::strtoul(p + 1, &after, 16));
            p = after;
            return true;
        };
        if (!read_end(local) || !read_end(remote))
            continue;
        unsigned long skip = 0;
        if (std::sscanf(p, " %x %*x:%*x %*x:%*x %lx %u %*d %lu", &state, &skip, &uid, &inode) != 4)
            continue;
        each(local, remote, state, Entry{uid, inode});
    }
    std::fclose(f);
}

inline bool same_end(const End& a, const End& b) {
    return a.port == b.port && std::memcmp(a.address, b.address, a.family == AF_INET ? 4 : 16) == 0;
}

#endif

} // namespace detail

// The owner of the client end of a connection this process accepted: the socket whose local end
// is this connection's peer and whose remote end is this connection's local end.
#ifdef _WIN32
inline Owner client_owner(SOCKET accepted) {
#else
inline Owner client_owner(int accepted) {
#endif
    sockaddr_storage peer{}, self{};
    socklen_t peer_len = sizeof peer, self_len = sizeof self;
    detail::End client, server;
    if (::getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 ||
        ::getsockname(accepted, reinterpret_cast<sockaddr*>(&self), &self_len) != 0 ||
        !detail::end_of(peer, client) || !detail::end_of(self, server))
        return Owner::Unknown;
#ifdef _WIN32
    const DWORD pid = detail::owning_pid(client, server);
    if (pid == 0 && detail::owning_pid(server, client) == 0)
        return Owner::Unattributed; // not even the end this process holds has an owner
    return detail::owner_of_process(pid);
#else
    bool found = false;
    detail::Entry entry;
    const auto take = [&](const inet_diag_msg& m) {
        found = true;
        entry = detail::Entry{m.idiag_uid, m.idiag_inode};
    };
    if (detail::diag_query(client.family, ~0u, false, &client, &server, take))
        return found ? detail::owner_of(entry) : Owner::Unknown;
    // No netlink: the same row from the text table (slower, a whole read per lookup).
    Owner owner = Owner::Unknown;
    detail::proc_table(client.family,
                       [&](const detail::End& l, const detail::End& r, unsigned, const detail::Entry& e) {
                           if (owner != Owner::ThisUser && detail::same_end(l, client) &&
                               detail::same_end(r, server) && e.inode != 0)
                               owner = detail::owner_of(e);
                       });
    return owner;
#endif
}

// The owner of whatever listens for TCP on `port`, at any local address, IPv4 or IPv6: ThisUser
// only when every such listener is this user's; Unknown when nothing listens there.
inline Owner listener_owner(std::uint16_t port) {
    bool any = false, foreign = false;
#ifdef _WIN32
    // Windows names a process for every listener; where no listener has one (wine names none),
    // nothing can be told.
    bool named = false;
    for (const DWORD pid : detail::listening_pids(port)) {
        any = true;
        named = named || pid != 0;
        foreign = foreign || detail::owner_of_process(pid) != Owner::ThisUser;
    }
    if (any && !named)
        return Owner::Unattributed;
#else
    const auto note = [&](const detail::Entry& e) {
        any = true;
        foreign = foreign || e.uid != ::geteuid();
    };
    constexpr std::uint32_t LISTENING = 1u << TCP_LISTEN;
    for (const int family : {AF_INET, AF_INET6}) {
        const bool asked =
            detail::diag_query(family, LISTENING, true, nullptr, nullptr, [&](const inet_diag_msg& m) {
                if (ntohs(m.id.idiag_sport) == port)
                    note(detail::Entry{m.idiag_uid, m.idiag_inode});
            });
        if (!asked)
            detail::proc_table(family, [&](const detail::End& l, const detail::End&, unsigned state,
                                           const detail::Entry& e) {
                if (state == TCP_LISTEN && l.port == port)
                    note(e);
            });
    }
#endif
    if (!any)
        return Owner::Unknown;
    return foreign ? Owner::OtherUser : Owner::ThisUser;
}

} // namespace socket_owner
