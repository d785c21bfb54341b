#pragma once
// A bare TCP server on 127.0.0.1 at a free port for responses no HTTP library would send (headers
// it would add or fix up, broken framing). Each connection's request head goes to the handler,
// whose return value is written back byte for byte before the connection is closed.
// POSIX sockets, or Winsock for the test programs built for Windows.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace raw_socket {
#ifdef _WIN32
using Fd = SOCKET;
inline bool valid(Fd fd) {
    return fd != INVALID_SOCKET;
}
inline Fd open_stream() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started ? ::socket(AF_INET, SOCK_STREAM, 0) : INVALID_SOCKET;
}
inline Fd accept_one(Fd listen) {
    return ::accept(listen, nullptr, nullptr);
}
inline int wait_readable(Fd fd, int ms) {
    WSAPOLLFD p{fd, POLLRDNORM, 0};
    return WSAPoll(&p, 1, ms);
}
inline int send_some(Fd fd, const char* data, std::size_t n) {
    return ::send(fd, data, int(n), 0);
}
inline void close_fd(Fd fd) {
    ::closesocket(fd);
}
using Length = int;
#else
using Fd = int;
inline bool valid(Fd fd) {
    return fd >= 0;
}
inline Fd open_stream() {
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}
inline Fd accept_one(Fd listen) {
    return ::accept4(listen, nullptr, nullptr, SOCK_CLOEXEC);
}
inline int wait_readable(Fd fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms);
}
inline long send_some(Fd fd, const char* data, std::size_t n) {
    return long(::send(fd, data, n, MSG_NOSIGNAL));
}
inline void close_fd(Fd fd) {
    ::close(fd);
}
using Length = socklen_t;
#endif
} // namespace raw_socket

class RawHttpServer {
public:
    using Handler = std::function<std::string(const std::string& request_head)>;

    explicit RawHttpServer(Handler handler) : _handler(std::move(handler)) {
        _listen = raw_socket::open_stream();
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        raw_socket::Length len = sizeof addr;
        if (!raw_socket::valid(_listen) ||
            ::bind(_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(_listen, 64) != 0 ||
            ::getsockname(_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("RawHttpServer: cannot listen on 127.0.0.1");
        _port = ntohs(addr.sin_port);
        // Accepts on its own thread; each connection is served on one more.
        _thread = std::thread([this] { accept_loop(); });
    }
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;
    ~RawHttpServer() {
        _stopping = true;
        _thread.join();
        std::vector<std::thread> connections;
        {
            std::lock_guard lock(_mutex);
            connections.swap(_connections);
        }
        for (auto& t : connections)
            t.join();
        raw_socket::close_fd(_listen);
    }

    // After its reply a connection is kept open, sending nothing, for as many milliseconds as this
    // says for its request head (or until the server stops): a server gone silent mid-body.
    void hold_open(std::function<int(const std::string& request_head)> hold_ms) {
        std::lock_guard lock(_mutex);
        _hold_ms = std::move(hold_ms);
    }

    int port() const { return _port; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(_port) + path;
    }
    bool stopping() const { return _stopping; }

    // The request heads seen so far, oldest first.
    std::vector<std::string> requests() {
        std::lock_guard lock(_mutex);
        return _requests;
    }

private:
    void accept_loop() {
        while (!_stopping) {
            if (raw_socket::wait_readable(_listen, 20) <= 0)
                continue;
            const raw_socket::Fd fd = raw_socket::accept_one(_listen);
            if (!raw_socket::valid(fd))
                continue;
            std::lock_guard lock(_mutex);
            _connections.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(raw_socket::Fd fd) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && !_stopping) {
            if (raw_socket::wait_readable(fd, 20) <= 0)
                continue;
            const auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        if (!_stopping) {
            {
                std::lock_guard lock(_mutex);
                _requests.push_back(head);
            }
            const std::string reply = _handler(head);
            std::size_t sent = 0;
            while (sent < reply.size()) {
                const auto n = raw_socket::send_some(fd, reply.data() + sent, reply.size() - sent);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
            std::function<int(const std::string&)> hold;
            {
                std::lock_guard lock(_mutex);
                hold = _hold_ms;
            }
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(hold ? hold(head) : 0);
            while (!_stopping && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        raw_socket::close_fd(fd);
    }

    Handler _handler;
    raw_socket::Fd _listen{};
    int _port = 0;
    std::atomic<bool> _stopping{false};
    std::thread _thread;
    std::mutex _mutex;
    std::vector<std::thread> _connections;
    std::vector<std::string> _requests;
    std::function<int(const std::string&)> _hold_ms;
};
