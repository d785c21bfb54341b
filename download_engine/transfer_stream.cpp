#include "download_engine/transfer.h"

namespace download_engine {

// The body as one stream into the working file, from its first byte or, after a drop, from where
// it got when the server serves ranges.
void Transfer::run_stream() {
    std::int64_t announced = _state.size;
    std::int64_t reached = _state.stream_done; // the furthest any try got: only beyond it is progress
    bool started_over = false;                 // after a 416 that did not say the file is complete
    Retries retries(_options.tries);
    retries.restart(announced >= 0 ? announced - reached : -1);
    // What is there no longer counts: the body is taken again from its first byte.
    const auto start_over = [&](std::int64_t& offset, const char* why) {
        if (why && _callbacks.notice)
            _callbacks.notice(why);
        _callbacks.progress(-offset);
        offset = 0;
        std::lock_guard lock(_mutex);
        _state.stream_done = 0;
    };
    for (;;) {
        check_cancelled();
        wait_while_paused();
        std::int64_t offset = _state.stream_done;
        qlr_http::Request r = make_request(_options.stream_timeout_s);
        r.receive_buffer = receive_buffer(1);
        if (offset > 0 && !_stream_ranges)
            start_over(offset, nullptr); // the server said it serves no ranges
        const bool from_middle = offset > 0;
        if (from_middle)
            ask_range(r, offset, -1, saved_validators(), true);
        long status = 0;
        bool other_bytes = false, unsatisfiable = false, partial = false;
        std::error_code disk_error;
        std::string partial_range;
        std::int64_t body_length = -1;
        std::int64_t real_size = -1; // what a 416 says the file's size is
        Clock::time_point first_data{}, last_data{};
        const auto stop = [&] { return cancelled() || paused(); };
        r.should_abort = stop;
        r.on_response = [&](const qlr_http::Response& resp) {
            status = resp.status;
            if (status == 416 && from_middle) {
                unsatisfiable = true;
                real_size = unsatisfied_total(resp.get("content-range"));
                return false;
            }
            if (status >= 400 || status < 200)
                return false;
            std::int64_t first = 0, last = 0, total = -1;
            const bool placed =
                status == 206 && parse_content_range(resp.get("content-range"), first, last, total);
            if (from_middle && status == 206) {
                if (judge_range(resp, offset, -1, -1) == RangeAnswer::Matches) {
                    if (total >= 0)
                        body_length = total - offset;
                    announce_resumed();
                    return true;
                }
                // Other bytes than the ones asked for, or not as stored: the next try takes the
                // body from the start.
                other_bytes = true;
                return false;
            }
            if (status == 206 && (!placed || first != 0)) {
                // A part of the file for a request that asked for all of it: it has no place to go.
                partial = true;
                partial_range = resp.get("content-range");
                return false;
            }
            if (offset > 0)
                start_over(offset, "the server sent the file from the start; starting over");
            body_length = status == 206 ? (total >= 0 ? total : last + 1) : resp.content_length;
            if (status == 200 && resp.has("content-encoding"))
                body_length = -1; // the length is of the encoded body
            if (body_length >= 0 && body_length != announced) {
                if (announced < 0 || body_length > announced)
                    announced = body_length;
                _callbacks.size(body_length);
            }
            return true;
        };
        r.on_data = [&](const char* data, std::size_t size) {
            _received += static_cast<std::int64_t>(size);
            last_data = steady_clock().now();
            if (first_data == Clock::time_point{})
                first_data = last_data;
            _callbacks.received(static_cast<std::int64_t>(size));
            const std::size_t block = block_size();
            while (size > 0) {
                const std::size_t take = std::min(size, block);
                if (!acquire(static_cast<std::int64_t>(take), stop))
                    return false;
                if (const std::error_code ec = _file.write_at(offset, data, take)) {
                    disk_error = ec;
                    return false;
                }
                offset += static_cast<std::int64_t>(take);
                {
                    std::lock_guard lock(_mutex);
                    _state.stream_done = offset;
                    _dirty = true;
                }
                _callbacks.progress(static_cast<std::int64_t>(take));
                data += take;
                size -= take;
            }
            if (save_due())
                save(false);
            return true;
        };
        const std::int64_t before = offset;
        const qlr_http::Result result = qlr_http::Session().perform(r);
        if (disk_error)
            fail_on_disk(FileStep::Write, {}, disk_error,
                         disk_error == std::errc::no_space_on_device ? FailureKind::DiskFull
                                                                     : FailureKind::WriteFailed);
        check_cancelled();
        if (partial)
            fail({.kind = FailureKind::RangeRefused, .host = _host, .detail = partial_range});
        if (unsatisfiable) {
            // Nothing left beyond the bytes there: the server's own size says whether that is all.
            if (real_size == offset) {
                _state.size = offset;
                return;
            }
            if (!started_over) {
                started_over = true;
                start_over(offset, "the file on the server is not what was saved; starting over");
                continue;
            }
        }
        if (other_bytes) {
            _stream_ranges = false;
            continue;
        }
        if (result.aborted && paused() && status < 400) {
            save();
            continue;
        }
        // Shorter than any size announced (the probe's or this answer's) is no complete file.
        const std::int64_t expected = std::max(
            announced,
            body_length >= 0 ? (from_middle && status == 206 ? body_length + before : body_length) : -1);
        const bool short_body = result.ok && expected >= 0 && offset < expected;
        if (result.ok && status >= 200 && status < 300 && !short_body) {
            _state.size = offset;
            return;
        }
        if (offset > reached) {
            retries.moved(offset - reached, as_ms(last_data - first_data),
                          expected >= 0 ? expected - offset : -1);
            reached = offset;
        }
        FailedTry failed = failed_try(result, status, short_body, -1);
        if (short_body) {
            failed.failure.received = offset;
            failed.failure.expected = expected;
        }
        save();
        retry_or_fail(retries, failed);
    }
}

} // namespace download_engine
