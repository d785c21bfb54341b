#include "http/shared_tls.h"

#include <array>
#include <mutex>

#ifndef _WIN32
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <string>
#endif

namespace qlr_http::detail {

namespace {

// One mutex per kind of data libcurl shares; handles on many threads use the share at once.
std::array<std::mutex, CURL_LOCK_DATA_LAST>& share_locks() {
    static auto* locks = new std::array<std::mutex, CURL_LOCK_DATA_LAST>;
    return *locks;
}

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void*) {
    share_locks()[static_cast<std::size_t>(data)].lock();
}

void unlock_share(CURL*, curl_lock_data data, void*) {
    share_locks()[static_cast<std::size_t>(data)].unlock();
}

// Never cleaned up: handles may still be alive on other threads when the process ends.
CURLSH* session_share() {
    static CURLSH* share = [] {
        CURLSH* s = curl_share_init();
        if (s) {
            curl_share_setopt(s, CURLSHOPT_LOCKFUNC, lock_share);
            curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, unlock_share);
            curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
        return s;
    }();
    return share;
}

#ifndef _WIN32
// A store is read again after this long, so a CA added to or removed from the system reaches a
// program that runs for days (libcurl's own CA cache uses the same age).
constexpr auto STORE_MAX_AGE = std::chrono::hours(24);

// Only when libcurl speaks TLS through the very OpenSSL this program links: its SSL_CTX is handed
// to our calls.
bool same_openssl() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info && info->ssl_version &&
           std::string(info->ssl_version) ==
               std::string("OpenSSL/") + OpenSSL_version(OPENSSL_VERSION_STRING);
}

// The store libcurl builds for a connection that trusts the system: its CA bundle and its CA
// folder as compiled in, with the flags it sets (trusted certificates first, intermediates in the
// store accepted as anchors). Null when libcurl would not load it either.
X509_STORE* load_system_store() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!info || (!info->cainfo && !info->capath))
        return nullptr;
    X509_STORE* store = X509_STORE_new();
    if (!store)
        return nullptr;
    if ((info->cainfo && !X509_STORE_load_file(store, info->cainfo)) ||
        (info->capath && !X509_STORE_load_path(store, info->capath))) {
        X509_STORE_free(store);
        return nullptr;
    }
    X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

// A new reference to the process's copy of the system store, or null.
X509_STORE* system_store() {
    struct Held {
        std::mutex mutex;
        X509_STORE* store = nullptr;
        std::chrono::steady_clock::time_point made{};
    };
    static Held* held = new Held; // never freed, like the share
    static const bool usable = same_openssl();
    if (!usable)
        return nullptr;
    // Connections that start together wait for one load instead of each making their own.
    std::lock_guard lock(held->mutex);
    const auto now = std::chrono::steady_clock::now();
    if (!held->store || now - held->made >= STORE_MAX_AGE) {
        if (held->store)
            X509_STORE_free(held->store);
        held->store = load_system_store();
        held->made = now;
    }
    if (held->store && !X509_STORE_up_ref(held->store))
        return nullptr;
    return held->store;
}

// Runs for each new connection before its handshake. The verify store takes precedence over the
// context's own store when OpenSSL checks the server's chain; libcurl keeps setting up that own
// store, empty now and unused.
CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* store) {
    return SSL_CTX_set1_verify_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store))
               ? CURLE_OK
               : CURLE_SSL_CACERT_BADFILE;
}
#endif

} // namespace

void SharedTls::join(CURL* easy) {
    if (CURLSH* share = session_share())
        curl_easy_setopt(easy, CURLOPT_SHARE, share);
}

SharedTls::SystemStore::SystemStore(CURL* easy) {
#ifndef _WIN32
    X509_STORE* store = system_store();
    if (!store)
        return;
    if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, store) != CURLE_OK) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, nullptr);
        X509_STORE_free(store);
        return;
    }
    // libcurl reads nothing itself now; its default bundle and folder are what the copy holds.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    _easy = easy;
    _store = store;
#else
    (void)easy; // Schannel reads the Windows store itself, which keeps its own cache.
#endif
}

SharedTls::SystemStore::~SystemStore() {
#ifndef _WIN32
    if (!_store)
        return;
    curl_easy_setopt(_easy, CURLOPT_SSL_CTX_FUNCTION, nullptr);
    curl_easy_setopt(_easy, CURLOPT_SSL_CTX_DATA, nullptr);
    X509_STORE_free(static_cast<X509_STORE*>(_store));
#endif
}

} // namespace qlr_http::detail
