/*
 * Keeps libcurl handles of finished sessions, with their open connections, in one process-wide
 * list guarded by a mutex. put() appends a handle, take() removes the newest one with an equal
 * key, and both first weed out or then trim what is stale. Handles are collected under the lock
 * and closed after it, so a slow close never blocks other threads. Whoever wants connections kept
 * must call hold() first and release() once afterwards.
 */
#include "http/connection_pool.h"

#include "http/http_client.h"

#include <chrono>
#include <mutex>
#include <vector>

namespace qlr_http::detail {

namespace {

using Clock = std::chrono::steady_clock;

struct Waiting {
    CURL* easy = nullptr;
    std::string key;
    Clock::time_point since{};
};

struct Pool {
    std::mutex mutex;
    std::vector<Waiting> waiting; // oldest first
    // Calls of hold() not yet matched by release(). An unmatched release() would miss the zero
    // that empties the pool.
    int holders = 0;
};

// Never freed: sessions may end on other threads while the process ends.
Pool& pool() {
    static auto* p = new Pool;
    return *p;
}

// Under the pool's lock: moves the handles that waited too long (and the oldest beyond the
// capacity) to `gone`, to be cleaned up outside the lock (that may send a TLS close).
void drop_stale(Pool& p, std::vector<CURL*>& gone) {
    const auto limit = Clock::now() - std::chrono::seconds(ConnectionPool::IDLE_LIMIT_S);
    std::size_t keep_from = 0;
    // Entries are in order of time, so the scan stops at the first one to keep. With 66 fresh
    // handles and a capacity of 64, the two oldest go.
    while (keep_from < p.waiting.size() &&
           (p.waiting[keep_from].since < limit || p.waiting.size() - keep_from > ConnectionPool::CAPACITY))
        gone.push_back(p.waiting[keep_from++].easy);
    p.waiting.erase(p.waiting.begin(), p.waiting.begin() + static_cast<std::ptrdiff_t>(keep_from));
}

void clean_up(const std::vector<CURL*>& gone) {
    for (CURL* easy : gone)
        curl_easy_cleanup(easy);
}

} // namespace

std::string ConnectionPool::key_of(const Request& request) {
    std::string origin;
    if (CURLU* u = curl_url()) {
        if (curl_url_set(u, CURLUPART_URL, request.url.c_str(), 0) == CURLUE_OK) {
            for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
                char* text = nullptr;
                if (curl_url_get(u, part, &text, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) ==
                        CURLUE_OK &&
                    text) {
                    origin += text;
                    curl_free(text);
                }
                // Written even for a part that is absent, so fields cannot run into each other.
                origin += '\n';
            }
        }
        curl_url_cleanup(u);
    }
    return origin + request.ca_file + '\n' + std::to_string(request.receive_buffer) + '\n' +
           request.proxy.url + '\n' + request.proxy.user;
}

CURL* ConnectionPool::take(const std::string& key) {
    Pool& p = pool();
    std::vector<CURL*> gone;
    CURL* found = nullptr;
    {
        std::lock_guard lock(p.mutex);
        drop_stale(p, gone);
        for (auto it = p.waiting.rbegin(); it != p.waiting.rend(); ++it) {
            if (it->key == key) {
                found = it->easy;
                // A reverse iterator's base() is one element further on, hence the step before
                // erasing.
                p.waiting.erase(std::next(it).base());
                break;
            }
        }
    }
    clean_up(gone);
    return found;
}

void ConnectionPool::put(CURL* easy, const std::string& key) {
    Pool& p = pool();
    std::vector<CURL*> gone;
    {
        std::lock_guard lock(p.mutex);
        if (p.holders > 0)
            p.waiting.push_back({easy, key, Clock::now()});
        else
            gone.push_back(easy);
        drop_stale(p, gone);
    }
    clean_up(gone);
}

void ConnectionPool::hold() {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    ++p.holders;
}

void ConnectionPool::release() {
    Pool& p = pool();
    std::vector<CURL*> gone;
    {
        std::lock_guard lock(p.mutex);
        if (--p.holders == 0) {
            for (const Waiting& w : p.waiting)
                gone.push_back(w.easy);
            p.waiting.clear();
        }
    }
    clean_up(gone);
}

} // namespace qlr_http::detail
