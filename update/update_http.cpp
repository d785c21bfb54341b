#include "update/update_http.h"

#include <curl/curl.h>
#include <mutex>

namespace {

struct CallState {
    const UpdateHttpRequest* request;
    CURL* curl;
    bool aborted = false;
    bool response_seen = false;
};

size_t write_cb(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<CallState*>(user);
    const size_t bytes = size * count;
    const auto& r = *state->request;
    if (r.should_abort && r.should_abort()) {
        state->aborted = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (!state->response_seen) {
        // libcurl hands over only the body of the response it stops at, not those of redirects.
        state->response_seen = true;
        curl_off_t length = -1;
        curl_easy_getinfo(state->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (r.on_response)
            r.on_response(static_cast<qint64>(length));
    }
    if (r.on_data && !r.on_data(data, bytes)) {
        state->aborted = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

int progress_cb(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* state = static_cast<CallState*>(user);
    if (state->request->should_abort && state->request->should_abort()) {
        state->aborted = true;
        return 1;
    }
    return 0;
}

} // namespace

UpdateHttpResult update_http_perform(const UpdateHttpRequest& request) {
    static std::once_flag global_init;
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    UpdateHttpResult result;
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.error = QStringLiteral("Could not start an HTTP request");
        return result;
    }
    CallState state{&request, curl};
    char error_buffer[CURL_ERROR_SIZE] = {};
    const QByteArray url = request.url.toUtf8();
    const QByteArray ca_file = request.ca_file.toLocal8Bit();
    const char* protocols = request.https_only ? "https" : "http,https";

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.constData());
#ifdef _WIN32
    // Verify against the system's certificate store, as the transfer engine does: no bundle file
    // ships with the program.
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, request.fail_on_error_status ? 1L : 0L);
    if (request.timeout.count() > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    if (request.connect_timeout.count() > 0)
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_timeout.count()));
    if (request.stall_timeout.count() > 0) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress_cb);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    curl_slist* headers = nullptr;
    for (const QByteArray& h : request.headers)
        headers = curl_slist_append(headers, h.constData());
    if (headers)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (request.post_body) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.post_body->constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.post_body->size()));
    }

    const CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    result.aborted = state.aborted;
    result.ok = code == CURLE_OK;
    result.protocol_refused = code == CURLE_UNSUPPORTED_PROTOCOL;
    if (!result.ok) {
        result.error = error_buffer[0] ? QString::fromUtf8(error_buffer).trimmed()
                                       : QString::fromUtf8(curl_easy_strerror(code));
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
}
