#include "download_engine/transfer.h"

namespace download_engine {

// What the server says of the file before any byte is fetched: its size, whether it serves byte
// ranges, its validators and name. A HEAD, and where HEAD is refused a GET read only as far as
// its headers.
void Transfer::tell_info(const Probe& p) {
    if (_callbacks.info)
        _callbacks.info(TransferInfo{p.server, p.etag, p.final_url, p.ranged});
}

Probe Transfer::probe() {
    Retries retries(_options.tries);
    for (;;) {
        check_cancelled();
        wait_while_paused();
        qlr_http::Session session;
        Probe p;
        long status = 0;
        std::string bad_length;
        auto take = [&](const qlr_http::Response& r) {
            status = r.status;
            p.final_url = r.effective_url;
            p.server = r.get("server");
            p.etag = r.get("etag");
            p.last_modified = r.get("last-modified");
            p.disposition = r.get("content-disposition");
            if (r.has("content-length") && !r.get("content-length").empty() && r.content_length < 0)
                bad_length = r.get("content-length");
        };
        qlr_http::Request head = make_request(_options.head_timeout_s);
        head.method = qlr_http::Request::Method::Head;
        head.should_abort = [this] { return cancelled(); };
        qlr_http::Response head_response;
        head.on_response = [&](const qlr_http::Response& r) {
            take(r);
            head_response = r;
            return true;
        };
        qlr_http::Result result = session.perform(head);
        check_cancelled();
        if (result.ok && status >= 200 && status < 300) {
            if (!bad_length.empty())
                fail({.kind = FailureKind::BadLength, .host = _host, .detail = bad_length});
            p.size = head_response.content_length;
            p.ranged = p.size > 0 && head_response.get("accept-ranges") == "bytes";
            p.ranges_refused = head_response.get("accept-ranges") == "none";
            session.keep_connection(); // for the first range
            return p;
        }
        const bool busy = status == 408 || status == 429 || status == 503; // retried below, not refused
        if (result.ok && !busy && !result.proxy_failed) {
            // HEAD refused (signed URLs sign the method; some servers know no HEAD): ask with a GET
            // and read only its headers.
            qlr_http::Request get = make_request(_options.head_timeout_s);
            ask_range(get, 0, -1);
            get.should_abort = [this] { return cancelled(); };
            qlr_http::Response got;
            get.on_response = [&](const qlr_http::Response& r) {
                take(r);
                got = r;
                return false; // the headers are all the probe wants
            };
            result = session.perform(get);
            check_cancelled();
            if (status >= 200 && status < 300) {
                std::int64_t first = 0, last = 0, total = -1;
                if (status == 206 && parse_content_range(got.get("content-range"), first, last, total) &&
                    first == 0 && total > 0) {
                    p.size = total;
                    p.ranged = true;
                } else {
                    p.size = status == 200 ? got.content_length : -1;
                    p.ranged = false;
                }
                return p;
            }
        }
        FailedTry failed = failed_try(result, status, false, -1);
        failed.attempt.first_contact = true;
        retry_or_fail(retries, failed);
    }
}

} // namespace download_engine
