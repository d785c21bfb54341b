#pragma once
// An HTTP server on 127.0.0.1 at a free port, serving from its own thread for the lifetime of the
// object. Register handlers on server() before start(); the destructor stops and joins it.
//
//   HttpFixture http;
//   http.server().Get("/a", [](const httplib::Request&, httplib::Response& res) { ... });
//   http.start();
//   QString url = http.url("/a");
//
// Handlers that wait (stalls, slow bodies) should poll stopping() so the fixture can shut down.
#include <httplib.h>

#include <QString>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

// Server is httplib::Server, or httplib::SSLServer where CPPHTTPLIB_OPENSSL_SUPPORT is defined;
// the constructor's arguments go to it (an SSL server takes its certificate and key files).
template <class Server> class BasicHttpFixture {
public:
    // Enough handler threads for a few transfers of many parts at once, even on a 2-core machine.
    template <class... Args>
    explicit BasicHttpFixture(Args&&... args) : _server(std::forward<Args>(args)...) {
        _server.new_task_queue = [] { return new httplib::ThreadPool(48); };
    }
    BasicHttpFixture(const BasicHttpFixture&) = delete;
    BasicHttpFixture& operator=(const BasicHttpFixture&) = delete;
    ~BasicHttpFixture() { stop(); }

    Server& server() { return _server; }

    // httplib trims bodies to the request's Range by itself; a fixture that wants to answer ranges
    // its own way (or ignore them) calls this before start(). Handlers still see the Range header.
    void disable_auto_ranges() {
        _server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
            const_cast<httplib::Request&>(req).ranges.clear();
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }

    // On a free port, or on `port` where a program under test expects its server.
    void start(int port = 0) {
        if (!_server.is_valid())
            throw std::runtime_error("HttpFixture: server not usable (certificate not accepted?)");
        if (port > 0)
            _port = _server.bind_to_port("127.0.0.1", port) ? port : -1;
        else
            _port = _server.bind_to_any_port("127.0.0.1");
        if (_port <= 0)
            throw std::runtime_error("HttpFixture: cannot bind 127.0.0.1");
        // The server loop runs on its own thread until stop().
        _thread = std::thread([this] { _server.listen_after_bind(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!_server.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void stop() {
        _stopping = true;
        if (_thread.joinable()) {
            _server.stop();
            _thread.join();
        }
    }

    bool stopping() const { return _stopping; }
    int port() const { return _port; }
    std::string base() const {
        const char* scheme = std::is_same_v<Server, httplib::Server> ? "http" : "https";
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(_port);
    }
    QString url(const std::string& path) const { return QString::fromStdString(base() + path); }
    QString url(const QString& path) const { return QString::fromStdString(base()) + path; }
    QString url(const char* path) const { return url(std::string(path)); }
    std::string url_std(const std::string& path) const { return base() + path; }

    // Sleeps up to `total`, returning early once the fixture is stopping.
    void wait_or_stop(std::chrono::milliseconds total) const {
        const auto deadline = std::chrono::steady_clock::now() + total;
        while (!_stopping && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

private:
    Server _server;
    std::thread _thread;
    std::atomic<bool> _stopping{false};
    int _port = -1;
};

using HttpFixture = BasicHttpFixture<httplib::Server>;
