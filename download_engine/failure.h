#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

// What went wrong in a transfer, as the caller sees it, and what the engine does about each kind
// of failure. The classification is one pure function so that a table can test it.
namespace download_engine {

enum class FailureKind {
    HttpStatus,        // the server answered with an error status (status holds it)
    HostNotFound,      // the name did not resolve (host holds it)
    ConnectFailed,     // no connection could be made
    TimedOut,          // setting up, or waiting for data, took too long
    ConnectionDropped, // the connection ended before the body did
    ShortBody,         // the server ended the body before the size it announced
    TlsError,          // the server's certificate or the secure connection failed
    BadUrl,            // not an http(s) URL the engine can fetch
    DiskFull,          // the disk has no room for the file
    DiskError,         // another failure of the file system
    FileChanged,       // the file on the server changed while it was being fetched
    RangeRefused,      // the server did not send the byte range asked for
    UserCancelled,     // the user answered "cancel" to the file-exists question
    ProxyLogin,        // the proxy refused its user name and password, or wants one (host: the proxy)
    ProxyFailed,       // the proxy could not be reached or could not reach the server (host: the proxy)
    Other,
};

// The stable key of a kind, for logs and for the window's texts.
const char* failure_kind_key(FailureKind kind);

// A failed transfer: the text the user sees (kept as it has always read: "Network error on part
// 3: ...") with the kind and its details beside it, so a caller can word it its own way.
class TransferError : public std::runtime_error {
public:
    explicit TransferError(const std::string& text, FailureKind kind = FailureKind::Other, long status = 0,
                           std::string host = {})
        : std::runtime_error(text), _kind(kind), _status(status), _host(std::move(host)) {}

    FailureKind kind() const { return _kind; }
    long status() const { return _status; }           // HttpStatus: the status code
    const std::string& host() const { return _host; } // HostNotFound and network kinds: the host

private:
    FailureKind _kind;
    long _status;
    std::string _host;
};

// The transfer was cancelled (a deleted row, a quitting program): nobody is told.
class TransferCancelled : public std::runtime_error {
public:
    TransferCancelled() : std::runtime_error("Download cancelled by user.") {}
};

// What one request of a connection ended with.
struct Attempt {
    int curl_code = 0;           // CURLcode; 0 when the request itself succeeded
    long status = 0;             // HTTP status of the final response; 0 when none came
    bool stalled = false;        // no data for the stall time-out
    bool short_body = false;     // the body ended before the announced length
    bool others_running = false; // other connections of the download are fetching data right now
    bool first_contact = false;  // the probe: the server has not answered this download yet
    bool proxy_failed = false;   // the proxy was not reached or turned the request away
    bool proxy_login = false;    // ... because of its login
};

enum class Action {
    Retry,            // try this connection again from where it is, after a back-off
    FewerConnections, // the server refuses one more connection: give this one's work to the others
    Fail,             // give up the download now
};

struct Classified {
    Action action;
    FailureKind kind;
};

// Network errors, stalls, short bodies, 408, 429 and 5xx are retried; 429 and 503 while other
// connections run mean fewer connections; other 4xx, bad URLs and certificate failures fail at once.
// A host that does not resolve or refuses the very first connection fails at once too: that is a
// wrong address or a server that is not there, and the user should hear it now, not in 30 s. The
// same for a proxy; a proxy that refuses its login fails at once, as trying again cannot mend it.
Classified classify(const Attempt& attempt);

// The back-off before try `tries` (1 for the first retry): 1, 2, 4, ... seconds, at most 30; a
// Retry-After of up to 60 s takes its place. Times in milliseconds; `unit_ms` is one second of
// the back-off (tests shorten it), never of a Retry-After.
std::int64_t backoff_ms(int tries, std::int64_t retry_after_ms, std::int64_t unit_ms = 1000);

// A Retry-After value (seconds, or an HTTP date relative to `now_unix`) in milliseconds; -1 when
// absent, unreadable or more than 60 s away.
std::int64_t parse_retry_after(const std::string& value, std::int64_t now_unix);

// Whether the tries of a connection start again: only real progress since the count last started
// earns that (64 KiB, a quarter of what was left to fetch then, or a second of data flowing), so a
// server that sends a few bytes and then nothing fails after its tries instead of never.
class ProgressGate {
public:
    static constexpr std::int64_t REAL_BYTES = 64 * 1024;
    static constexpr std::chrono::milliseconds REAL_FLOW{1000};

    // Counting starts again with `left` bytes to fetch (-1: unknown).
    void restart(std::int64_t left) {
        _left = left;
        _bytes = 0;
        _flow = {};
    }
    // A try moved `bytes` further while data flowed for `flow`; `left` is what remains now. True
    // when that makes real progress since the count started, and the count starts again.
    bool add(std::int64_t bytes, std::chrono::milliseconds flow, std::int64_t left) {
        _bytes += std::max<std::int64_t>(bytes, 0);
        if (bytes > 0)
            _flow += flow;
        const bool real =
            _bytes >= REAL_BYTES || (_left > 0 && _bytes * 4 >= _left) || (_bytes > 0 && _flow >= REAL_FLOW);
        if (real)
            restart(left);
        return real;
    }

private:
    std::int64_t _left = -1;
    std::int64_t _bytes = 0;
    std::chrono::milliseconds _flow{0};
};

} // namespace download_engine
