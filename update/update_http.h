#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

// One request of the update threads over the shared HTTP boundary (http/http_client.h):
// certificates always verified, only http(s) (or https alone), redirects followed, one attempt.
// Blocking; call it from a worker thread.
struct UpdateHttpRequest {
    QString url;
    QString ca_file;                         // extra trust anchor file; empty: the system store
    bool https_only = false;                 // also for every redirect
    std::chrono::milliseconds timeout{0};    // whole request; 0: no limit
    std::chrono::seconds connect_timeout{0}; // 0: libcurl's default
    std::chrono::seconds stall_timeout{0};   // ends a transfer with no data for this long; 0: never
    bool fail_on_error_status = true;        // a status of 400 or more is a failure
    QList<QByteArray> headers;               // "Name: value"
    std::optional<QByteArray> post_body;
    // Called once before the first block of the final response, with its announced size (-1: none).
    std::function<void(qint64 content_length)> on_response;
    // Receives the body in blocks; false ends the transfer as a failure. None: the body is dropped.
    std::function<bool(const char* data, size_t size)> on_data;
    // Asked at every progress report; true ends the transfer.
    std::function<bool()> should_abort;
};

struct UpdateHttpResult {
    bool ok = false;
    bool aborted = false;          // ended by should_abort or by on_data
    bool protocol_refused = false; // the address or a redirect used a protocol not allowed
    long status = 0;
    QString error; // the failure's text when !ok
};

UpdateHttpResult update_http_perform(const UpdateHttpRequest& request);
