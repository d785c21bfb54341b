#pragma once
#include <curl/curl.h>

namespace qlr_http::detail {

// What every handle of the process shares for TLS. Sessions: a new connection to a server resumes
// the session of an earlier one (a moved range, the ranges after the probe) instead of a full
// handshake. The system's trust store: with OpenSSL libcurl reads and parses the whole bundle for
// every connection, which cost more CPU than the transfer itself; here it is parsed once and
// every connection's chain is checked against that one copy, with the same anchors and flags.
class SharedTls {
public:
    // Joins `easy` to the process-wide session cache; once per handle. Sessions are only resumed
    // for the same host, port and trust settings, so a request that trusts another CA never rides
    // on a session that was verified against a different one.
    static void join(CURL* easy);

    // For one request that trusts the system's store: hands `easy` the shared copy until this
    // object ends (construct before the transfer, keep it until after). Without OpenSSL, or when
    // the store cannot be read, nothing changes and libcurl reads the store itself as before (with
    // its own error when that fails).
    class SystemStore {
    public:
        explicit SystemStore(CURL* easy);
        ~SystemStore();
        SystemStore(const SystemStore&) = delete;
        SystemStore& operator=(const SystemStore&) = delete;

    private:
        CURL* _easy = nullptr;
        void* _store = nullptr; // X509_STORE, one reference held
    };
};

} // namespace qlr_http::detail
