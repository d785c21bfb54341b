#include "app/instance_probe.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
namespace {
std::string last_error_text() {
    return "socket error " + std::to_string(WSAGetLastError());
}
} // namespace

ProbeResult probe_and_send(int port, const std::string& message, bool send, int timeout_ms,
                           std::string& error) {
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        error = "WSAStartup failed";
        return ProbeResult::Failed;
    }
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        error = last_error_text();
        WSACleanup();
        return ProbeResult::Failed;
    }
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(u_short(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ProbeResult result = ProbeResult::Failed;
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR &&
        WSAGetLastError() != WSAEWOULDBLOCK) {
        result = WSAGetLastError() == WSAECONNREFUSED ? ProbeResult::Refused : ProbeResult::Failed;
        error = last_error_text();
    } else {
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        const int ready = ::select(0, nullptr, &writable, &failed, &tv);
        if (ready == 0) {
            error = "connect timed out";
        } else if (FD_ISSET(s, &failed)) {
            int code = 0;
            int len = sizeof code;
            getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &len);
            result = code == WSAECONNREFUSED ? ProbeResult::Refused : ProbeResult::Failed;
            error = "socket error " + std::to_string(code);
        } else {
            nonblocking = 0;
            ioctlsocket(s, FIONBIO, &nonblocking);
            result = ProbeResult::Sent;
            std::size_t done = 0;
            while (send && done < message.size()) {
                const int n = ::send(s, message.data() + done, int(message.size() - done), 0);
                if (n == SOCKET_ERROR) {
                    error = last_error_text();
                    result = ProbeResult::Failed;
                    break;
                }
                done += std::size_t(n);
            }
        }
    }
    closesocket(s);
    WSACleanup();
    return result;
}
#else
ProbeResult probe_and_send(int port, const std::string& message, bool send, int timeout_ms,
                           std::string& error) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        error = std::strerror(errno);
        return ProbeResult::Failed;
    }
    const int flags = fcntl(s, F_GETFL, 0);
    fcntl(s, F_SETFL, flags | O_NONBLOCK);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    int code = 0;
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        code = errno;
        if (code == EINPROGRESS) {
            pollfd pfd{s, POLLOUT, 0};
            int ready;
            do
                ready = ::poll(&pfd, 1, timeout_ms);
            while (ready < 0 && errno == EINTR);
            if (ready == 0) {
                ::close(s);
                error = "connect timed out";
                return ProbeResult::Failed;
            }
            socklen_t len = sizeof code;
            code = 0;
            getsockopt(s, SOL_SOCKET, SO_ERROR, &code, &len);
        }
    }
    if (code != 0) {
        ::close(s);
        error = std::strerror(code);
        return code == ECONNREFUSED ? ProbeResult::Refused : ProbeResult::Failed;
    }
    fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
    std::size_t done = 0;
    while (send && done < message.size()) {
        const ssize_t n = ::send(s, message.data() + done, message.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = std::strerror(errno);
            ::close(s);
            return ProbeResult::Failed;
        }
        done += std::size_t(n);
    }
    ::close(s);
    return ProbeResult::Sent;
}
#endif
