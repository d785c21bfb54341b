/*
 * The base class owns the listening socket, the threads and the log, and hands each accepted
 * connection to the derived class's serve() on a new thread. serve() speaks its protocol up to the
 * target, notes the request, opens the server side with connect_to() and lets relay() copy bytes
 * until one end closes. Tests read the log and set the login from their own thread, so that state
 * sits behind a mutex, while an atomic flag tells the waiting loops to end. A derived class has to
 * call start() last in its constructor and stop() first in its destructor.
 */
#pragma once
// Two small proxies on 127.0.0.1 at free ports, each serving from its own threads for the life of
// the object: an HTTP proxy (plain requests with an absolute URL, and CONNECT tunnels) and a SOCKS5
// proxy. Each notes what passed through it, refuses a wrong login (Basic for the HTTP proxy, the
// user name and password method for SOCKS5) and reaches every host name at 127.0.0.1, so a client
// that lets the proxy resolve names can use names no resolver knows. POSIX only, like the test run.
//
//   HttpProxyFixture proxy;                      // or Socks5ProxyFixture
//   proxy.require_login("user", "secret");
//   ... fetch through proxy.url() ...
//   proxy.passed();                              // what went through, in order
//   proxy.outbound_ports();                      // the ports its connections to servers came from
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class ProxyFixtureBase {
public:
    struct Passed {
        std::string how;      // "GET", "HEAD", "CONNECT", "socks5"
        std::string target;   // the URL of a plain request; "host:port" of a tunnel
        bool by_name = false; // SOCKS5: the client sent a host name, not an address
        bool refused = false; // the login was wrong or missing
        // The SOCKS5 proxy stores the plain name here; the HTTP proxy stores the text after "Basic
        // " as it came, still encoded.
        std::string login;    // the user name the client offered, if any
    };

    ProxyFixtureBase(const ProxyFixtureBase&) = delete;
    ProxyFixtureBase& operator=(const ProxyFixtureBase&) = delete;
    virtual ~ProxyFixtureBase() { stop(); }

    // An empty user name switches the login off again: wants_login() and login_ok() both go by it.
    void require_login(std::string user, std::string password) {
        std::lock_guard lock(_mutex);
        _user = std::move(user);
        _password = std::move(password);
    }
    // Needs no lock: the port is set in the constructor, before any thread runs.
    int port() const { return _port; }
    std::vector<Passed> passed() {
        std::lock_guard lock(_mutex);
        return _passed;
    }
    // A server that logs the remote port of its requests, as LoginFixture does, can be checked
    // against this set to tell whether a request came through the proxy.
    std::set<int> outbound_ports() {
        std::lock_guard lock(_mutex);
        return _outbound;
    }
    void clear() {
        std::lock_guard lock(_mutex);
        _passed.clear();
        _outbound.clear();
    }
    void stop() {
        // The derived destructor stops first and the base destructor again, so the second call has
        // to return at once.
        if (_stopping.exchange(true))
            return;
        // The accept thread goes first: once it has ended, nothing can add to _threads, and the
        // swap below gets them all.
        if (_accept.joinable())
            _accept.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(_mutex);
            // Joined outside the lock, because a serving thread may still need _mutex in note() or
            // connect_to() before it can end.
            threads.swap(_threads);
        }
        for (auto& t : threads)
            t.join();
        // Closed last, when no accept loop polls the descriptor any more.
        if (_listen >= 0)
            ::close(_listen);
    }

protected:
    ProxyFixtureBase() {
        // Close-on-exec keeps the socket out of programs that the test starts.
        _listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (_listen < 0 || ::bind(_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(_listen, 64) != 0 ||
            ::getsockname(_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("proxy fixture: cannot listen on 127.0.0.1");
        _port = ntohs(addr.sin_port);
    }
    // Called by the derived constructor once it is complete: connections go to serve().
    void start() {
        // Not done in the base constructor: serve() is still pure virtual there, and a quick
        // connection would call it. Clients that connect before the loop runs wait in the listen
        // queue.
        _accept = std::thread([this] { accept_loop(); });
    }
    // Runs on the connection's own thread. The caller closes `client` after the return, so an
    // override must not; it closes only the server socket it opened.
    virtual void serve(int client) = 0;

    bool stopping() const { return _stopping; }
    void note(Passed p) {
        std::lock_guard lock(_mutex);
        _passed.push_back(std::move(p));
    }
    bool login_ok(const std::string& user, const std::string& password) {
        std::lock_guard lock(_mutex);
        return _user.empty() || (user == _user && password == _password);
    }
    bool wants_login() {
        std::lock_guard lock(_mutex);
        return !_user.empty();
    }

    // Waits for data on `fd`; false once the fixture stops or the wait ends without any.
    bool readable(int fd, int timeout_ms = 10000) {
        // Waits in slices of 50 ms so that stop() is noticed soon: a limit of 100 means two polls,
        // the default up to 200.
        for (int waited = 0; waited < timeout_ms && !_stopping; waited += 50) {
            pollfd p{fd, POLLIN, 0};
            const int n = ::poll(&p, 1, 50);
            // A hang-up or an error also counts as readable; the recv() that follows then reports
            // it.
            if (n > 0)
                return true;
            if (n < 0)
                return false;
        }
        return false;
    }
    // The time limit holds for each wait, not for the whole read. With n = 0 it succeeds without
    // touching the socket, which serves empty names and passwords.
    bool read_exact(int fd, void* into, std::size_t n) {
        auto* out = static_cast<char*>(into);
        while (n > 0) {
            if (!readable(fd))
                return false;
            const ssize_t got = ::recv(fd, out, n, 0);
            if (got <= 0)
                return false;
            out += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
    static bool send_all(int fd, const std::string& data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end
            // the whole test process. send() may take only a part, hence the loop.
            const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // A connection to `port` on 127.0.0.1, whatever the name; -1 when refused.
    int connect_to(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        // addr held the server's address; from here it gets the local end. The port is stored
        // before the caller can send a byte, so a test that has the server's answer finds it in
        // outbound_ports().
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        std::lock_guard lock(_mutex);
        _outbound.insert(ntohs(addr.sin_port));
        return fd;
    }

    // The client's side of a connection; a proxy spoken to over TLS replaces these.
    virtual bool client_pending(int) { return false; }
    virtual ssize_t client_recv(int fd, char* into, std::size_t n) { return ::recv(fd, into, n, 0); }
    virtual bool client_send(int fd, const std::string& data) { return send_all(fd, data); }
    // Pending data is asked for first: bytes that a TLS layer has already taken off the socket no
    // longer show up in poll().
    bool client_readable(int fd) { return client_pending(fd) || readable(fd); }

    // Copies bytes both ways between the client and a server until either side closes.
    void relay(int client, int server, std::string pending_to_server = {}) {
        // What the client sent beyond the part already parsed has to reach the server before
        // anything newer.
        if (!pending_to_server.empty() && !send_all(server, pending_to_server))
            return;
        char buffer[65536];
        while (!_stopping) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            // With pending client data poll() is skipped, since it could wait although there is
            // work. revents then stay 0 as initialised, so only the client's branch runs in that
            // turn. The 100 ms limit lets the loop see _stopping.
            const int n = client_pending(client) ? 1 : ::poll(p, 2, 100);
            if (n < 0)
                return;
            // Hang-ups and errors go to recv as well, so that data still queued is passed on
            // before the end is seen.
            if (client_pending(client) || (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t got = client_recv(client, buffer, sizeof buffer);
                if (got <= 0 || !send_all(server, std::string(buffer, static_cast<std::size_t>(got))))
                    return;
            }
            if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t got = ::recv(server, buffer, sizeof buffer, 0);
                if (got <= 0 || !client_send(client, std::string(buffer, static_cast<std::size_t>(got))))
                    return;
            }
        }
    }

private:
    void accept_loop() {
        while (!_stopping) {
            if (!readable(_listen, 100))
                continue;
            const int client = ::accept4(_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            // Each connection is served on a thread of its own.
            std::lock_guard lock(_mutex);
            // A finished thread stays in the list until stop() joins it; destroying it unjoined
            // would terminate the program.
            _threads.emplace_back([this, client] {
                serve(client);
                ::close(client);
            });
        }
    }

    int _listen = -1;
    int _port = 0;
    // Atomic because the loops read it without holding _mutex.
    std::atomic<bool> _stopping{false};
    std::thread _accept;
    // Guards the threads, both logs and the login below.
    std::mutex _mutex;
    std::vector<std::thread> _threads;
    std::vector<Passed> _passed;
    std::set<int> _outbound;
    std::string _user, _password;
};

inline std::string fixture_base64(const std::string& in) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size, because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < in.size(); i += 3) {
        // The casts keep bytes from 0x80 up from being sign-extended over the other bits of v.
        const unsigned v =
            (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], table[v & 63]};
    }
    // One byte is left: "a" is 0x61, so v is 0x610000, the indexes are 24 and 16, and the result
    // is "YQ==". Two bytes left give three characters and one "=": "ab" becomes "YWI=".
    if (i + 1 == in.size()) {
        const unsigned v = (unsigned char)in[i] << 16;
        out += {table[v >> 18], table[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
    }
    return out;
}

class HttpProxyFixture : public ProxyFixtureBase {
public:
    HttpProxyFixture() { start(); }
    // Stops here and not just in the base, since running threads still use this class's serve()
    // and _expected, which are gone by the time the base destructor runs.
    ~HttpProxyFixture() override { stop(); }
    virtual std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }

protected:
    // A derived fixture starts serving once it is complete.
    struct Later {};
    // The derived constructor has to call start() itself as its last step; started any earlier, a
    // connection could be served with the plain client_recv() and client_send().
    explicit HttpProxyFixture(Later) {}

    void serve(int client) override {
        std::string buffer;
        // Requests on one connection until one is let through (a 407 keeps the connection).
        for (;;) {
            std::size_t end;
            // The buffer outlives one turn, so the next request may already be in it and is parsed
            // without another read.
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                char chunk[4096];
                if (!client_readable(client))
                    return;
                const ssize_t got = client_recv(client, chunk, sizeof chunk);
                if (got <= 0)
                    return;
                buffer.append(chunk, static_cast<std::size_t>(got));
            }
            // Keeps the line break of the last header, so that each header line below ends in one
            // and find() cannot miss; the erase then drops the blank line too.
            const std::string head = buffer.substr(0, end + 2);
            buffer.erase(0, end + 4);
            const auto line_end = head.find("\r\n");
            const std::string line = head.substr(0, line_end);
            const auto s1 = line.find(' '), s2 = line.rfind(' ');
            if (s1 == std::string::npos || s2 <= s1)
                return;
            Passed p;
            p.how = line.substr(0, s1);
            p.target = line.substr(s1 + 1, s2 - s1 - 1);
            std::vector<std::string> forwarded;
            std::string authorization;
            for (std::size_t at = line_end + 2; at < head.size();) {
                const auto next = head.find("\r\n", at);
                const std::string h = head.substr(at, next - at);
                at = next + 2;
                const auto colon = h.find(':');
                std::string name = h.substr(0, colon);
                for (char& c : name)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                std::string value = colon == std::string::npos ? "" : h.substr(colon + 1);
                while (!value.empty() && value.front() == ' ')
                    value.erase(value.begin());
                // The proxy's own login stops here and never reaches the server; an Authorization
                // header meant for the server is passed on. The client's connection headers go, as
                // the request gets its own below.
                if (name == "proxy-authorization")
                    authorization = value;
                else if (name != "proxy-connection" && name != "connection" && name != "keep-alive")
                    forwarded.push_back(h);
            }
            const bool ok = check(authorization, p.login);
            if (!ok) {
                p.refused = true;
                note(p);
                // The zero length tells the client that the answer is complete, so it can try
                // again on the same connection.
                if (!client_send(client, "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                         "Proxy-Authenticate: Basic realm=\"fixture proxy\"\r\n"
                                         "Content-Length: 0\r\n\r\n"))
                    return;
                continue;
            }
            note(p);
            if (p.how == "CONNECT") {
                // The host is dropped and only the port counts: "some.host:8443" connects to 8443
                // on 127.0.0.1.
                const int port = std::stoi(p.target.substr(p.target.rfind(':') + 1));
                const int server = connect_to(port);
                if (server < 0) {
                    client_send(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
                    return;
                }
                // The client waits for this line before it uses the tunnel. Bytes already read
                // past the CONNECT head belong to the tunnel and go first.
                if (client_send(client, "HTTP/1.1 200 Connection established\r\n\r\n"))
                    relay(client, server, std::move(buffer));
                ::close(server);
                return;
            }
            // "http://host:port/path": the server gets "/path" and closes after its answer.
            const auto scheme_end = p.target.find("://");
            if (scheme_end == std::string::npos)
                return;
            const auto path_at = p.target.find('/', scheme_end + 3);
            const std::string authority = p.target.substr(scheme_end + 3, path_at - scheme_end - 3);
            const auto colon = authority.rfind(':');
            const int port = colon == std::string::npos ? 80 : std::stoi(authority.substr(colon + 1));
            const int server = connect_to(port);
            if (server < 0) {
                client_send(client,
                            "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
            std::string request = p.how + " " +
                                  (path_at == std::string::npos ? "/" : p.target.substr(path_at)) +
                                  " HTTP/1.1\r\n";
            for (const std::string& h : forwarded)
                request += h + "\r\n";
            // relay() ends only when a side closes, so the server is told to close after its
            // answer; otherwise the client's connection would stay open too.
            request += "Connection: close\r\n\r\n";
            // The rest of the buffer is the start of the request's body, if it has one.
            relay(client, server, request + buffer);
            ::close(server);
            return;
        }
    }

private:
    // Compared encoded: the fixture knows the one right answer. `login` gets the offered one.
    bool check(const std::string& authorization, std::string& login) {
        // Filled in before the verdict, so that a refused login is noted as well.
        if (authorization.rfind("Basic ", 0) == 0)
            login = authorization.substr(6);
        if (!wants_login())
            return true;
        std::lock_guard lock(_login_mutex);
        return authorization == "Basic " + _expected;
    }

public:
    // Hides the base method, which is not virtual, so call it on this type: the base part makes
    // wants_login() true, and _expected is what check() compares with.
    void require_login(const std::string& user, const std::string& password) {
        ProxyFixtureBase::require_login(user, password);
        std::lock_guard lock(_login_mutex);
        _expected = fixture_base64(user + ":" + password);
    }

private:
    // A mutex of its own, as the base's is private.
    std::mutex _login_mutex;
    std::string _expected;
};

// Reads in the protocol's fixed order: greeting, login if one is set, then the request with its
// address and port. Each step reads exactly its own bytes, so nothing of the tunnelled data is
// taken before relay(). Input that it does not handle ends the connection.
class Socks5ProxyFixture : public ProxyFixtureBase {
public:
    Socks5ProxyFixture() { start(); }
    ~Socks5ProxyFixture() override { stop(); }
    // By curl's convention "socks5h" leaves the name to the proxy, while "socks5" has the client
    // resolve it first; by_name in the log shows which one happened.
    std::string url(const std::string& scheme = "socks5h") const {
        return scheme + "://127.0.0.1:" + std::to_string(port());
    }

protected:
    void serve(int client) override {
        unsigned char hello[2];
        if (!read_exact(client, hello, 2) || hello[0] != 5)
            return;
        std::string methods(hello[1], '\0');
        if (!read_exact(client, methods.data(), methods.size()))
            return;
        Passed p;
        p.how = "socks5";
        if (wants_login()) {
            // The client lists the methods it offers, one byte each. Without the user name and
            // password method among them no login can follow, so this is noted as refused with an
            // empty login.
            if (methods.find('\x02') == std::string::npos) {
                p.refused = true;
                note(p);
                send_all(client, std::string("\x05\xff", 2));
                return;
            }
            if (!send_all(client, std::string("\x05\x02", 2)))
                return;
            // The login message has a version byte of its own, then the name's length; the
            // password's length comes only after the name.
            unsigned char version_length[2];
            if (!read_exact(client, version_length, 2))
                return;
            std::string user(version_length[1], '\0');
            unsigned char plen = 0;
            if (!read_exact(client, user.data(), user.size()) || !read_exact(client, &plen, 1))
                return;
            std::string password(plen, '\0');
            if (!read_exact(client, password.data(), password.size()))
                return;
            p.login = user;
            if (!login_ok(user, password)) {
                p.refused = true;
                note(p);
                send_all(client, std::string("\x01\x01", 2));
                return;
            }
            // The length is given because the reply holds a zero byte: built from the literal
            // alone, the string would end after the first byte and the client would wait for the
            // second.
            if (!send_all(client, std::string("\x01\x00", 2)))
                return;
        } else if (!send_all(client, std::string("\x05\x00", 2))) {
            return;
        }
        unsigned char request[4];
        // Only the connect command is served; for others the connection closes without a reply.
        if (!read_exact(client, request, 4) || request[1] != 1)
            return;
        std::string host;
        if (request[3] == 1) {
            unsigned char a[4];
            if (!read_exact(client, a, 4))
                return;
            host = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
                   std::to_string(a[3]);
        } else if (request[3] == 3) {
            unsigned char n = 0;
            if (!read_exact(client, &n, 1))
                return;
            // The length is a single byte, so a name has at most 255 characters.
            host.assign(n, '\0');
            if (!read_exact(client, host.data(), n))
                return;
            p.by_name = true;
        } else {
            return;
        }
        unsigned char port_bytes[2];
        if (!read_exact(client, port_bytes, 2))
            return;
        // The high byte comes first: 0x1F 0x90 is 31 * 256 + 144 = 8080.
        const int port = port_bytes[0] << 8 | port_bytes[1];
        p.target = host + ":" + std::to_string(port);
        // Noted before the connection is tried, so a target that refuses is in the log too.
        note(p);
        const int server = connect_to(port);
        if (server < 0) {
            // Ten bytes: version, result, a reserved byte, the address type, four of address and
            // two of port. Clients read the whole reply even on failure, so the address is sent as
            // zeros.
            send_all(client, std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
            return;
        }
        if (send_all(client, std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10)))
            relay(client, server);
        ::close(server);
    }
};
