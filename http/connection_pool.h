#pragma once
#include <curl/curl.h>

#include <string>

namespace qlr_http {
struct Request;
}

namespace qlr_http::detail {

// Connections that ended sessions kept for later ones, each still in the libcurl handle that made
// it (a handle's connections cannot move to another handle without sharing its connection cache
// across threads, which libcurl does not support). Handles wait only while some user holds the
// pool, at most IDLE_LIMIT_S, and the oldest go when more than CAPACITY wait. libcurl itself
// checks at reuse that a connection is still alive and was made with the same TLS settings, so
// the key only picks the likely match.
class ConnectionPool {
public:
    static constexpr int IDLE_LIMIT_S = 30;
    static constexpr std::size_t CAPACITY = 64;

    static void hold();
    // The last holder gone, every waiting handle is closed.
    static void release();

    // What a request's connection depends on: scheme, host and port, trust, receive buffer, the
    // proxy and its login.
    static std::string key_of(const Request& request);

    // The handle most recently left with this key, or null.
    static CURL* take(const std::string& key);
    // Leaves `easy` for a later session; closes it when nobody holds the pool.
    static void put(CURL* easy, const std::string& key);
};

} // namespace qlr_http::detail
