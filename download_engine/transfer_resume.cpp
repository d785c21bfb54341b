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
    // A new address takes up the earlier one's saved progress first (checked before it is used).
    const std::string earlier = qlr_http::split_url_login(_request.continue_from).url;
    std::vector<SavedProgress> found;
    if (!earlier.empty())
        found = find_saved(_folder, earlier);
    _moving = !found.empty();
    if (!_moving)
        found = find_saved(_folder, _given.url);
    for (SavedProgress& state : found) {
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
        // A session (cookies above all) goes to its own site only, never to a new address elsewhere.
        if (_headers.empty() &&
            (!_moving || qlr_http::origin_of(_state.url) == qlr_http::origin_of(_given.url)))
            _headers = usable_headers(_state.headers);
        _resumed = fits && _state.done() > 0;
        return true;
    }
    _moving = false;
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

std::vector<Span> Transfer::saved_spans() const {
    std::vector<Span> done;
    if (_state.ranged) {
        for (const auto& piece : _state.map.pieces())
            if (piece.done > 0)
                done.push_back({piece.begin, piece.next()});
        std::sort(done.begin(), done.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
    } else if (_state.stream_done > 0) {
        done.push_back({0, _state.stream_done});
    }
    return done;
}

Transfer::Sample Transfer::fetch_sample(qlr_http::Session& session, const Span& span,
                                        const std::function<bool(long)>& final) {
    const auto length = static_cast<std::size_t>(span.end - span.first);
    Retries retries(_options.tries);
    for (;;) {
        check_cancelled();
        qlr_http::Request r = make_request(_options.range_timeout_s);
        ask_range(r, span.first, span.end - 1);
        Sample sample;
        bool placed = false;
        r.should_abort = [this] { return cancelled(); };
        r.on_response = [&](const qlr_http::Response& resp) {
            sample.status = resp.status;
            if (resp.status >= 400)
                return false;
            sample.answer = judge_range(resp, span.first, span.end - 1, _state.size);
            std::int64_t first = 0, last = 0;
            if (resp.status == 206)
                parse_content_range(resp.get("content-range"), first, last, sample.total);
            placed = true;
            return sample.answer == RangeAnswer::Matches;
        };
        r.on_data = [&](const char* data, std::size_t size) {
            sample.bytes.append(data, std::min(size, length + 1 - sample.bytes.size()));
            return sample.bytes.size() <= length;
        };
        const qlr_http::Result result = session.perform(r);
        check_cancelled();
        if (placed && sample.answer != RangeAnswer::Matches)
            return sample;
        if (sample.bytes.size() > length) {
            sample.answer = RangeAnswer::Unplaced; // more than the range holds
            return sample;
        }
        if (result.ok && sample.status == 206 && sample.bytes.size() == length)
            return sample;
        if (sample.status >= 400 && final(sample.status))
            return sample;
        // No answer to judge by: tried again like any request, and the saved bytes stay.
        retry_or_fail(retries, failed_try(result, sample.status, result.ok, -1));
    }
}

bool Transfer::samples_match() {
    qlr_http::Session session;
    for (const Span& span : spread_samples(saved_spans(), SAMPLE_COUNT, SAMPLE_BYTES)) {
        std::string on_disk;
        if (_file.read_at(span.first, static_cast<std::size_t>(span.end - span.first), on_disk))
            return false;
        const Sample sample = fetch_sample(session, span, [](long) { return false; });
        if (sample.answer != RangeAnswer::Matches || sample.bytes != on_disk)
            return false;
    }
    return true;
}

} // namespace download_engine
