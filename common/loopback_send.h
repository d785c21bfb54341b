#pragma once
// The senders' half of the hand-off channel, shared by QLR (the single-instance probe) and
// veskel_host: connect to 127.0.0.1, write one message, close. Plain C++17 over the system's
// sockets, header-only, so that neither program needs the other's libraries.
//
// The listener never sends a byte, but it tells whether it took a message by how it closes: a
// normal close once the message is taken, a reset when it refuses it (too long, malformed, from
// another user, or more than it can queue). A sender that wants to know ends its writing half and
// waits for that close.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>

#include "common/socket_owner.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace loopback {

enum class SendResult {
    Refused,  // nobody listens on the port
    Sent,     // connected, and every byte was handed over (and taken, when the verdict was awaited)
    Rejected, // the listener reset the connection: it did not take the message
    NotOurs,  // what listens on the port belongs to another user; nothing was sent
    // Every byte was handed over, but the verdict did not come in time: it may have been taken.
    Unconfirmed,
    Failed, // anything else, a time-out before the message was written included
};

struct SendOptions {
    // Sends only when every listener on the port is this user's.
    bool own_listener_only = false;
    // After the message, waits this long for the listener's close (0: does not wait).
    int verdict_timeout_ms = 0;
};

namespace detail {

using Clock = std::chrono::steady_clock;

inline bool own_listener(int port) {
    const auto owner = socket_owner::listener_owner(static_cast<std::uint16_t>(port));
    return owner == socket_owner::Owner::ThisUser || owner == socket_owner::Owner::Unattributed;
}

inline int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

#ifdef _WIN32
// Waits until the socket is writable or has failed; false on time-out.
inline bool wait_ready(SOCKET s, Clock::time_point deadline, bool& failed) {
    const int ms = remaining_ms(deadline);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    fd_set writable, failures;
    FD_ZERO(&writable);
    FD_ZERO(&failures);
    FD_SET(s, &writable);
    FD_SET(s, &failures);
    const int r = ::select(0, nullptr, &writable, &failures, &tv);
    failed = r > 0 && FD_ISSET(s, &failures);
    return r > 0;
}

inline std::string error_text(int code) {
    return "socket error " + std::to_string(code);
}
#else
// Waits until the socket is writable or has failed; false on time-out.
inline bool wait_ready(int fd, Clock::time_point deadline, short events = POLLOUT) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, remaining_ms(deadline));
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0;
    }
}
#endif

} // namespace detail

// Connects to 127.0.0.1:port within timeout_ms, writes all of bytes (nothing when empty) within
// another timeout_ms, waits for the verdict when asked, and closes. On Failed, error holds the
// failure's text.
inline SendResult connect_and_send(int port, const std::string& bytes, int timeout_ms, std::string& error,
                                   const SendOptions& options = {}) {
    using detail::Clock;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<unsigned short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
#ifdef _WIN32
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        error = "WSAStartup failed";
        return SendResult::Failed;
    }
    // Not inherited: veskel_host starts QLR right after a failed send.
    const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        error = detail::error_text(WSAGetLastError());
        WSACleanup();
        return SendResult::Failed;
    }
    const auto finish = [&](SendResult result) {
        closesocket(s);
        WSACleanup();
        return result;
    };
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
    int code = 0;
    if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR) {
        code = WSAGetLastError();
        if (code == WSAEWOULDBLOCK) {
            bool failed = false;
            if (!detail::wait_ready(s, deadline, failed)) {
                error = "connect timed out";
                return finish(SendResult::Failed);
            }
            code = 0;
            if (failed) {
                int len = sizeof code;
                getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &len);
                if (code == 0)
                    code = WSAECONNREFUSED; // failed without a code: nothing took the connection
            }
        }
    }
    if (code != 0) {
        error = detail::error_text(code);
        return finish(code == WSAECONNREFUSED ? SendResult::Refused : SendResult::Failed);
    }
    if (options.own_listener_only && !detail::own_listener(port)) {
        error = "the program on the port belongs to another user";
        return finish(SendResult::NotOurs);
    }
    deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (std::size_t sent = 0; sent < bytes.size();) {
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 1 << 20));
        const int n = ::send(s, bytes.data() + sent, chunk, 0);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        const int why = n == SOCKET_ERROR ? WSAGetLastError() : 0;
        if (why == WSAEWOULDBLOCK) {
            bool failed = false;
            if (detail::wait_ready(s, deadline, failed) && !failed)
                continue;
            error = failed ? std::string("send failed") : std::string("send timed out");
        } else {
            error = detail::error_text(why);
        }
        return finish(SendResult::Failed);
    }
    if (bytes.empty() || options.verdict_timeout_ms <= 0)
        return finish(SendResult::Sent);
    ::shutdown(s, SD_SEND);
    // The verdict is read by a blocking receive with a time-out: wine's non-blocking one takes the
    // listener's reset for a normal close, so a refused message would count as taken there.
    u_long blocking = 0;
    ioctlsocket(s, FIONBIO, &blocking);
    deadline = Clock::now() + std::chrono::milliseconds(options.verdict_timeout_ms);
    for (;;) {
        const DWORD left = static_cast<DWORD>(detail::remaining_ms(deadline));
        if (left == 0) { // also because 0 would mean no time-out at all
            error = "no answer from the listener";
            return finish(SendResult::Unconfirmed);
        }
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&left), sizeof left);
        char ignored[256];
        const int n = ::recv(s, ignored, sizeof ignored, 0);
        if (n == 0)
            return finish(SendResult::Sent);
        if (n > 0)
            continue; // not our listener's habit, but harmless
        const int why = WSAGetLastError();
        if (why == WSAETIMEDOUT) {
            error = "no answer from the listener";
            return finish(SendResult::Unconfirmed);
        }
        error = detail::error_text(why);
        return finish(why == WSAECONNRESET || why == WSAECONNABORTED ? SendResult::Rejected : SendResult::Failed);
    }
#else
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return SendResult::Failed;
    }
    const auto finish = [fd](SendResult result) {
        ::close(fd);
        return result;
    };
    int code = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0) {
        code = errno;
        if (code == EINPROGRESS) {
            if (!detail::wait_ready(fd, deadline)) {
                error = "connect timed out";
                return finish(SendResult::Failed);
            }
            socklen_t len = sizeof code;
            code = 0;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &len);
        }
    }
    if (code != 0) {
        error = std::strerror(code);
        return finish(code == ECONNREFUSED ? SendResult::Refused : SendResult::Failed);
    }
    if (options.own_listener_only && !detail::own_listener(port)) {
        error = "the program on the port belongs to another user";
        return finish(SendResult::NotOurs);
    }
    deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (detail::wait_ready(fd, deadline))
                continue;
            error = "send timed out";
        } else {
            error = std::strerror(errno);
        }
        return finish(SendResult::Failed);
    }
    if (bytes.empty() || options.verdict_timeout_ms <= 0)
        return finish(SendResult::Sent);
    ::shutdown(fd, SHUT_WR);
    deadline = Clock::now() + std::chrono::milliseconds(options.verdict_timeout_ms);
    for (;;) {
        if (!detail::wait_ready(fd, deadline, POLLIN)) {
            error = "no answer from the listener";
            return finish(SendResult::Unconfirmed);
        }
        char ignored[256];
        const ssize_t n = ::recv(fd, ignored, sizeof ignored, 0);
        if (n == 0)
            return finish(SendResult::Sent);
        if (n > 0 || errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            continue; // bytes are not our listener's habit, but harmless
        error = std::strerror(errno);
        return finish(errno == ECONNRESET ? SendResult::Rejected : SendResult::Failed);
    }
#endif
}

} // namespace loopback
