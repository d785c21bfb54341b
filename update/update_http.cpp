#include "update/update_http.h"

#include "http/http_client.h"
#include "http/system_proxy.h"

// The update threads' Qt-side view of the shared HTTP boundary.
UpdateHttpResult update_http_perform(const UpdateHttpRequest& request) {
    qlr_http::Request r;
    r.url = request.url.toStdString();
    r.ca_file = request.ca_file.toStdString();
    r.https_only = request.https_only;
    r.timeout = request.timeout;
    r.connect_timeout = request.connect_timeout;
    r.stall_timeout = request.stall_timeout;
    r.fail_on_error_status = request.fail_on_error_status;
    for (const QByteArray& h : request.headers)
        r.headers.push_back(h.toStdString());
    if (request.post_body) {
        r.method = qlr_http::Request::Method::Post;
        r.post_body = request.post_body->toStdString();
    }
    r.should_abort = request.should_abort;
    // The update check and the ping go the way the user chose for the program.
    r.proxy = qlr_http::program_proxy(r.url);
    // The announced size reaches on_response just before the first block, as the callers expect.
    qint64 announced = -1;
    bool response_seen = false;
    r.on_response = [&](const qlr_http::Response& response) {
        announced = response.content_length;
        return true;
    };
    r.on_data = [&](const char* data, std::size_t size) {
        if (!response_seen) {
            response_seen = true;
            if (request.on_response)
                request.on_response(announced);
        }
        return !request.on_data || request.on_data(data, size);
    };

    const qlr_http::Result result = qlr_http::perform(r);
    UpdateHttpResult out;
    out.ok = result.ok;
    out.aborted = result.aborted;
    out.protocol_refused = result.protocol_refused;
    out.status = result.response.status;
    if (!result.ok)
        out.error = QString::fromStdString(result.error);
    return out;
}
