#pragma once
#include "download_engine/failure.h"
#include "http/http_client.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

// What the engine does about a failed request, decided once for every request of a download (the
// probe, a range, the stream, a sample of saved bytes): the classification is one pure function
// and the tries are counted in one place, so a table can test both.
namespace download_engine {

// What one request of a connection ended with.
struct Attempt {
    qlr_http::ErrorKind error = qlr_http::ErrorKind::None; // None when the request itself succeeded
    long status = 0;             // HTTP status of the final response; 0 when none came
    bool short_body = false;     // the body ended before the announced length
    bool others_running = false; // other connections of the download are fetching data right now
    bool first_contact = false;  // the probe: the server has not answered this download yet
    bool https_only = false;     // an https download, which refuses any other protocol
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
// Retry-After of up to 60 s takes its place. Milliseconds.
std::int64_t backoff_ms(int tries, std::int64_t retry_after_ms);

// A Retry-After of `seconds` ahead (-1: none) as the wait it asks for; -1 when there is none or it
// is more than 60 s away (the back-off holds then).
std::int64_t retry_after_ms(std::int64_t seconds);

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

// The tries of one sequence of requests: how many failed in a row without real progress, and
// what the next failure leads to.
class Retries {
public:
    explicit Retries(int max_tries) : _max(std::max(max_tries, 1)) {}

    // A new sequence with `left` bytes to fetch (-1: unknown): no try used yet.
    void restart(std::int64_t left) {
        _tries = 0;
        _gate.restart(left);
    }
    // A request succeeded: the count starts again.
    void succeeded() { _tries = 0; }
    // A failed try moved `bytes` further while data flowed for `flow`; real progress earns the
    // tries back (see ProgressGate).
    void moved(std::int64_t bytes, std::chrono::milliseconds flow, std::int64_t left) {
        if (_gate.add(bytes, flow, left))
            _tries = 0;
    }

    struct Next {
        Action action;
        std::chrono::milliseconds wait{0}; // Retry: the back-off before the next try...
        int attempt = 0;                   // ...which is this one, counted from 1
    };
    // After a failed try classified `c`: give the work to the other connections, fail when it says
    // so or the tries are used up, or try again after the back-off.
    Next after(const Classified& c, std::int64_t retry_after_ms) {
        if (c.action == Action::FewerConnections)
            return {Action::FewerConnections}; // no try of this connection's used up
        if (c.action == Action::Fail || ++_tries >= _max)
            return {Action::Fail};
        return {Action::Retry, std::chrono::milliseconds(backoff_ms(_tries, retry_after_ms)), _tries + 1};
    }

private:
    int _max;
    int _tries = 0;
    ProgressGate _gate;
};

} // namespace download_engine
