#include "download_engine/transfer.h"

#include <algorithm>

namespace download_engine {

namespace {

// Saved bytes without a validator to vouch for them are compared with the server's in this many
// places, this many bytes each.
constexpr int SAMPLE_COUNT = 3;
constexpr std::int64_t SAMPLE_BYTES = 64 * 1024;

} // namespace

bool Transfer::try_resume() {
    if (!_request.resume)
        return false;
    for (SavedProgress& state : find_saved(_folder, _given.url)) {
        if (!_claim.take(_folder, state.name))
            continue;
        // Only the very working file the state was written for, a plain file of this user: a link
        // or any other file put in its place is never written through.
        bool busy = false;
        if (_file.open_existing(working_path(_folder, state.name), busy) ||
            _file.identity() != state.file_id) {
            _file.close();
            _claim.release();
            continue;
        }
        std::error_code ec;
        const std::int64_t on_disk = _file.size(ec);
        const bool fits = !ec && (state.ranged ? on_disk == state.size : on_disk >= state.stream_done);
        if (!fits) {
            // The working file is not what the record describes: keep the name, not the bytes.
            state.map = RangeMap();
            state.ranged = false;
            state.stream_done = 0;
        }
        _state = std::move(state);
        if (_headers.empty())
            _headers = usable_headers(_state.headers);
        _resumed = fits && _state.done() > 0;
        return true;
    }
    return false;
}

void Transfer::drop_saved_bytes(const std::string& why) {
    if (_callbacks.notice)
        _callbacks.notice(why);
    _state.map = RangeMap();
    _state.stream_done = 0;
    _resumed = false;
}

std::string Transfer::resume_refusal(const Probe& p) {
    const bool same_size = _state.size == p.size;
    const bool same_tag = _state.etag.empty() || p.etag.empty() || _state.etag == p.etag;
    const bool same_date = !_state.etag.empty() || _state.last_modified.empty() || p.last_modified.empty() ||
                           _state.last_modified == p.last_modified;
    if (!same_size || !same_tag || !same_date)
        return "the file changed on the server; starting over";
    if (_state.ranged != p.ranged)
        return p.ranged ? "the server now serves byte ranges; starting over"
                        : "the server no longer serves byte ranges; starting over";
    // A strong ETag or a date that both the saved record and the server name vouches for the bytes;
    // without one, only the bytes themselves can.
    const bool validated = (strong_etag(_state.etag) && _state.etag == p.etag) ||
                           (!_state.last_modified.empty() && _state.last_modified == p.last_modified);
    if (validated || (!_state.ranged && !_stream_ranges))
        return {}; // a stream the server will not continue starts over by itself
    if (!samples_match())
        return "the file on the server is not the one saved; starting over";
    return {};
}

bool Transfer::samples_match() {
    std::vector<Span> done;
    if (_state.ranged) {
        for (const auto& piece : _state.map.pieces())
            if (piece.done > 0)
                done.push_back({piece.begin, piece.next()});
        std::sort(done.begin(), done.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
    } else {
        done.push_back({0, _state.stream_done});
    }
    qlr_http::Session session;
    for (const Span& sample : spread_samples(done, SAMPLE_COUNT, SAMPLE_BYTES)) {
        const auto length = static_cast<std::size_t>(sample.end - sample.first);
        std::string on_disk;
        if (_file.read_at(sample.first, length, on_disk))
            return false;
        Retries retries(_options.tries);
        for (;;) {
            check_cancelled();
            qlr_http::Request r = make_request(_options.range_timeout_s);
            ask_range(r, sample.first, sample.end - 1);
            long status = 0;
            bool other = false;
            std::string got;
            r.should_abort = [this] { return cancelled(); };
            r.on_response = [&](const qlr_http::Response& resp) {
                status = resp.status;
                if (status >= 400)
                    return false;
                other = judge_range(resp, sample.first, sample.end - 1, _state.size) != RangeAnswer::Matches;
                return !other;
            };
            r.on_data = [&](const char* data, std::size_t size) {
                got.append(data, std::min(size, length + 1 - got.size()));
                return got.size() <= length;
            };
            const qlr_http::Result result = session.perform(r);
            check_cancelled();
            if (other || got.size() > length)
                return false;
            if (result.ok && status == 206 && got.size() == length) {
                if (got != on_disk)
                    return false;
                break;
            }
            // No answer to judge by: tried again like any request, and the saved bytes stay.
            retry_or_fail(retries, failed_try(result, status, result.ok, -1));
        }
    }
    return true;
}

} // namespace download_engine
