#include "download_engine/transfer.h"

#include "common/ascii_text.h"
#include "http/system_proxy.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace download_engine {

Transfer::Transfer(const DownloadRequest& request, const Callbacks& callbacks, const TransferOptions& options)
    : _request(request), _callbacks(callbacks), _options(options),
      _clock(options.clock ? *options.clock : steady_clock()), _folder(fileio::to_path(request.folder)),
      _given(qlr_http::split_url_login(request.url)), _url(encode_url(_given.url)),
      _connections(std::clamp(request.connections, 1, MAX_CONNECTIONS)) {
    if (!_callbacks.progress)
        _callbacks.progress = [](std::int64_t) {};
    if (!_callbacks.size)
        _callbacks.size = [](std::int64_t) {};
    if (!_callbacks.received)
        _callbacks.received = [](std::int64_t) {};
    if (!_callbacks.retrying)
        _callbacks.retrying = [](const RetryWait&) {};
    _headers = usable_headers(request.headers);
    _host = qlr_http::host_of(_url);
    _https = ascii_lower(_url.substr(0, 8)) == "https://";
    _login = request.login;
    if (_login.empty() && !_given.user.empty())
        _login = {_given.user, _given.password};
}

// --- requests -------------------------------------------------------------------------------------

qlr_http::Request Transfer::make_request(long timeout_s) const {
    qlr_http::Request r;
    r.url = _url;
    r.headers = _headers;
    r.ca_file = _options.ca_file;
    // An https download stays https: a redirect to http would hand its cookies and its bytes to
    // anyone on the way.
    r.https_only = _https;
    r.fail_on_error_status = false;
    r.connect_timeout = std::chrono::milliseconds(
        _options.connect_timeout_ms > 0 ? _options.connect_timeout_ms : timeout_s * 1000);
    r.stall_timeout = std::chrono::seconds(timeout_s);
    r.buffer_size = _options.io_buffer_size;
    r.proxy = _proxy;
    r.login = _login;
    return r;
}

void Transfer::sleep_interruptibly(std::chrono::milliseconds wait) const {
    const auto until = _clock.now() + wait;
    while (!_stop) {
        check_cancelled();
        const auto now = _clock.now();
        if (now >= until)
            return;
        _clock.sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(50)));
    }
}

void Transfer::wait_while_paused() const {
    // A pause lasts as long as the user wants: its flag is polled, not timed.
    while (paused() && !_stop) {
        check_cancelled();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool Transfer::acquire(std::int64_t bytes, const std::function<bool()>& stop) const {
    if (_options.limiter && !_options.limiter->acquire(bytes, stop))
        return false;
    return global_limiter().acquire(bytes, stop);
}

std::size_t Transfer::receive_buffer(int connections) const {
    std::int64_t rate = global_limiter().rate();
    if (_options.limiter && _options.limiter->rate() > 0)
        rate = rate > 0 ? std::min(rate, _options.limiter->rate()) : _options.limiter->rate();
    if (rate <= 0)
        return 0;
    return static_cast<std::size_t>(
        std::clamp<std::int64_t>(rate / (4 * std::max(connections, 1)), 4096, 262144));
}

std::size_t Transfer::block_size() const {
    std::size_t block = global_limiter().block_size(_options.io_buffer_size);
    if (_options.limiter)
        block = std::min(block, _options.limiter->block_size(_options.io_buffer_size));
    return std::max<std::size_t>(block, 1024);
}

void Transfer::announce_resumed() {
    if (_announce_resumed.exchange(false) && _callbacks.resumed)
        _callbacks.resumed(_resumed_from, _state.size);
}

std::int64_t Transfer::now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock().now().time_since_epoch())
        .count();
}

bool Transfer::save_due() {
    const std::int64_t now = now_ms();
    const std::int64_t interval = std::min<std::int64_t>(
        _options.save_interval_ms, std::max<std::int64_t>(100, (now - _started_ms) / 2));
    return now - _last_save_ms >= interval;
}

FailedTry Transfer::failed_try(const qlr_http::Result& result, long status, bool short_body,
                               int piece) const {
    FailedTry f;
    // An answer turned away for its status is judged by the status, not by the abort.
    f.attempt.error =
        result.ok || (result.aborted && status >= 400) ? qlr_http::ErrorKind::None : result.kind;
    f.attempt.status = status;
    f.attempt.short_body = short_body;
    f.attempt.https_only = _https;
    f.attempt.proxy_failed = result.proxy_failed;
    f.attempt.proxy_login = result.proxy_login_refused;
    if (status == 429 || status == 503)
        f.retry_after_ms = retry_after_ms(result.retry_after_s);
    Failure& failure = f.failure;
    failure.kind = classify(f.attempt).kind;
    failure.piece = piece;
    failure.http_status = status;
    // A proxy's failure names the proxy, every other one the server.
    const bool proxy = failure.kind == FailureKind::ProxyLogin || failure.kind == FailureKind::ProxyFailed;
    failure.host = proxy ? qlr_http::host_of(_proxy.url) : _host;
    failure.login_given = !_proxy.user.empty();
    // A body cut short of its length after a complete request has no lower layer's words.
    if (!(short_body && result.ok))
        failure.detail = result.error;
    return f;
}

Action Transfer::retry_or_fail(Retries& retries, const FailedTry& failed) const {
    const Retries::Next next = failed.on_disk
                                   ? Retries::Next{Action::Fail}
                                   : retries.after(classify(failed.attempt), failed.retry_after_ms);
    if (next.action == Action::Fail)
        fail(failed.failure);
    if (next.action == Action::Retry) {
        _callbacks.retrying(RetryWait{next.attempt, _options.tries, next.wait.count()});
        sleep_interruptibly(next.wait);
    }
    return next.action;
}

void Transfer::fail_on_disk(FileStep step, const std::string& path, const std::error_code& ec,
                            FailureKind kind) const {
    Failure f;
    f.kind = kind;
    f.step = step;
    f.path = path;
    if (ec)
        f.detail = ec.message();
    fail(std::move(f));
}

// --- names and saved progress -----------------------------------------------------------------

std::string Transfer::shown(const std::string& name) const {
    return fileio::from_path(_folder / fileio::to_path(name));
}

bool Transfer::create_working(const std::string& name) {
    const std::error_code ec = _file.create(working_path(_folder, name));
    if (ec == std::errc::file_exists || ec == std::errc::operation_would_block)
        return false; // something is there already, or another process just took it
    if (ec)
        fail_on_disk(FileStep::Create, shown(name + WORKING_SUFFIX), ec);
    _state.file_id = _file.identity();
    return true;
}

bool Transfer::take_over_working(const std::string& name) {
    bool busy = false;
    if (_file.open_existing(working_path(_folder, name), busy))
        return false; // missing, held by another process, or no plain file of this user
    if (_file.resize(0)) {
        _file.close();
        return false;
    }
    _state.file_id = _file.identity();
    return true;
}

void Transfer::refuse_folder_target(const std::string& name) const {
    if (fileio::is_real_folder(_folder / fileio::to_path(name)))
        fail_on_disk(FileStep::FolderAtTarget, shown(name), {});
}

void Transfer::confirm_resumed_target() {
    // Whether an existing target may be replaced is this call's answer, never a saved one.
    _replace = false;
    if (!fileio::file_exists(_folder / fileio::to_path(_state.name)))
        return; // a file that appears meanwhile is moved around, not replaced
    OverwriteAction action = _request.if_exists;
    if (action == OverwriteAction::Ask)
        action = _request.ask ? _request.ask(_state.name) : OverwriteAction::Cancel;
    if (action == OverwriteAction::Cancel || action == OverwriteAction::Ask)
        fail({.kind = FailureKind::Cancelled, .path = shown(_state.name)});
    _replace = action == OverwriteAction::Overwrite;
    if (_replace)
        refuse_folder_target(_state.name);
}

std::string Transfer::planned_name(const Probe& probe) const {
    if (!_request.base_filename.empty())
        return clean_name(_request.base_filename);
    if (const std::string suggested = name_from_content_disposition(probe.disposition); !suggested.empty())
        return clean_name(suggested);
    if (!_request.fallback_filename.empty())
        return clean_name(_request.fallback_filename);
    return sanitize_filename({}, probe.final_url.empty() ? _url : probe.final_url);
}

void Transfer::choose_name(const Probe& probe) {
    const std::string name = planned_name(probe);
    const auto on_disk = [&](const std::string& n) {
        return fileio::file_exists(_folder / fileio::to_path(n));
    };
    // This URL's own leftovers under its name that could not be continued (an earlier version's
    // record, a working file moved to another disk): it starts over in place rather than leaving
    // them behind and taking a name of its own.
    if (!on_disk(name) && is_leftover(_folder, _given.url, name) && _claim.take(_folder, name)) {
        if (take_over_working(name)) {
            _state.name = name;
            _replace = false;
            return;
        }
        _claim.release();
    }
    const auto held = [&](const std::string& n) { return held_name(_folder, n); };
    TargetChoice choice = resolve_target(name, _request.if_exists, _request.ask, on_disk, held);
    if (choice.name.empty())
        fail({.kind = FailureKind::Cancelled, .path = shown(name)});
    if (choice.existed)
        refuse_folder_target(choice.name);
    // Another download may take the name between the look and the claim: then the next free one.
    while (!_claim.take(_folder, choice.name) || !create_working(choice.name)) {
        _claim.release();
        choice.name = next_free_name(name, [&](const std::string& n) { return on_disk(n) || held(n); });
        choice.existed = false;
    }
    _state.name = choice.name;
    _replace = choice.existed;
}

void Transfer::save(bool durable) {
    std::lock_guard save_lock(_save_mutex);
    SavedProgress snapshot;
    {
        std::lock_guard lock(_mutex);
        snapshot = _state;
        _dirty = false;
    }
    snapshot.headers = _headers;
    if (durable) {
        _file.sync();
    } else if (now_ms() - _last_writeback_ms >= _options.save_interval_ms) {
        // At most once an interval, however often the record is saved: pushing the data out is
        // work of this process, and a kill (unlike a power cut) loses nothing of what was written.
        _file.start_writeback(0, std::max<std::int64_t>(snapshot.size, 0));
        _last_writeback_ms = now_ms();
    }
    const std::error_code ec =
        fileio::write_private_file(state_path(_folder, snapshot.name), snapshot.to_json());
    _last_save_ms = now_ms();
    // A download folder removed (or replaced by a file) under a running download: every byte from
    // here on would be lost with the working file, so stop now rather than at the end.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        fail_on_disk(FileStep::FolderGone, fileio::from_path(_folder), ec);
}

void Transfer::reserve(std::int64_t size) {
    const std::int64_t free = fileio::free_space(_folder);
    std::error_code ec;
    const std::int64_t have = _file.size(ec);
    const std::int64_t needed = size - std::max<std::int64_t>(have, 0);
    Failure full{.kind = FailureKind::DiskFull, .step = FileStep::Reserve, .path = _state.name};
    // Named as the whole file's size, which is what the user knows of it.
    full.needed = size;
    full.free = std::max<std::int64_t>(free, 0);
    if (free >= 0 && needed > free)
        fail(full);
    bool supported = true;
    ec = _file.reserve(size, supported);
    if (ec == std::errc::no_space_on_device || ec == std::errc::file_too_large)
        fail(full);
    if (ec)
        fail_on_disk(FileStep::Write, {}, ec);
}

DownloadResult Transfer::finish(std::int64_t size) {
    std::error_code ec;
    const std::int64_t on_disk = _file.size(ec);
    if (!ec && on_disk != size)
        ec = _file.resize(size);
    if (ec)
        fail_on_disk(FileStep::Write, {}, ec);
    const fs::path working = working_path(_folder, _state.name);
    // What is renamed into place is the file that was written, never a link put there meanwhile.
    if (!_file.still_at(working))
        fail_on_disk(FileStep::Replaced, shown(_state.name + WORKING_SUFFIX), {});
    ec = _file.close();
    if (ec)
        fail_on_disk(FileStep::Write, {}, ec);
    std::string name = _state.name;
    const auto on_disk_name = [&](const std::string& n) {
        return fileio::file_exists(_folder / fileio::to_path(n));
    };
    // A file that appeared under the name meanwhile is replaced only when the user said so.
    if (!_replace && on_disk_name(name))
        name = next_free_name(name,
                              [&](const std::string& n) { return on_disk_name(n) || claimed(_folder, n); });
    ec = fileio::replace_file(working, _folder / fileio::to_path(name));
    if (ec)
        fail_on_disk(FileStep::Move, shown(name), ec);
    fileio::remove_file(state_path(_folder, _state.name));
    DownloadResult result;
    result.filename = name;
    result.size = size;
    result.ranged = _state.ranged;
    result.resumed_from = _resumed_from;
    result.received = _received;
    return result;
}

// --- the whole download -------------------------------------------------------------------------

int Transfer::first_ranges(std::int64_t size) const {
    // A small file is one request, not one per connection, each a round trip (and a handshake)
    // for a few KiB; the connections left idle still take over part of a range that turns out
    // slow.
    const std::int64_t smallest = std::max<std::int64_t>(_options.min_first_range, 1);
    return static_cast<int>(std::clamp<std::int64_t>(size / smallest, 1, _connections));
}

void Transfer::choose_proxy() {
    // Asked once, here on the download's own thread: a PAC script may take a while.
    _proxy = _request.proxy ? *_request.proxy : qlr_http::system_proxy(_url);
    // A proxy chosen without its host is no reason to go directly: the user wanted a proxy.
    if (!_proxy.url.empty() && qlr_http::host_of(_proxy.url).empty())
        fail({.kind = FailureKind::ProxyFailed, .detail = "No proxy host is set"});
}

FileFacts Transfer::look_up() {
    choose_proxy();
    const Probe p = probe();
    return {planned_name(p), p.size};
}

DownloadResult Transfer::run() {
    choose_proxy();
    const bool resuming = try_resume();
    Probe p = probe();
    check_cancelled();
    tell_info(p);
    _stream_ranges = !p.ranges_refused;
    // Before anything is written: a new address refused (or failing) leaves the saved progress of
    // the earlier one exactly as it was, for another try.
    if (_moving && _resumed)
        check_new_address(p);
    if (!resuming)
        choose_name(p);
    // From here on a cancel or a failure leaves the saved progress behind for the next run.
    struct OnExit {
        Transfer& t;
        bool done = false;
        ~OnExit() {
            if (done)
                return;
            try {
                // With no byte done there is nothing to continue from: leave no files behind.
                if ((t._options.discard_on_cancel && t._options.discard_on_cancel()) ||
                    t._state.done() == 0) {
                    t._file.close();
                    fileio::remove_file(working_path(t._folder, t._state.name));
                    fileio::remove_file(state_path(t._folder, t._state.name));
                } else if (t._file.is_open()) {
                    t.save();
                }
            } catch (...) {
                // Saving is best effort on the way out; the failure that brought us here wins.
            }
        }
    } on_exit{*this};

    if (resuming)
        confirm_resumed_target();
    if (_resumed && !_moving)
        if (const std::string why = resume_refusal(p); !why.empty())
            drop_saved_bytes(why);
    _state.url = _given.url;
    _state.final_url = p.final_url;
    _state.etag = p.etag;
    _state.last_modified = p.last_modified;
    for (int attempt = 0;; ++attempt) {
        if (!_resumed) {
            _state.size = p.size;
            _state.ranged = p.ranged;
            _state.map = p.ranged ? RangeMap(p.size, first_ranges(p.size)) : RangeMap();
            _state.stream_done = 0;
        } else {
            _resumed_from = _state.done();
            _announce_resumed = true;
            _callbacks.progress(_resumed_from);
        }
        if (_state.size >= 0)
            _callbacks.size(_state.size);
        if (_state.size > 0)
            reserve(_state.size);
        save();
        // The saved progress names the new address from here on (also when nothing of the earlier
        // one was there to take up: the download is the new address's all the same).
        if (!_request.continue_from.empty() && !std::exchange(_address_announced, true) &&
            _callbacks.address_taken)
            _callbacks.address_taken(_resumed, _address_check);
        _started_ms = _last_writeback_ms = now_ms();
        if (_state.ranged) {
            // Validators guard every range once any byte was fetched by another request.
            _use_validator = true;
            const RangedEnd end = run_ranged();
            if (end == RangedEnd::Complete) {
                on_exit.done = true;
                return finish(_state.size);
            }
            check_cancelled();
            _announce_resumed = false;
            const std::int64_t done = _state.done();
            if (done > 0)
                _callbacks.progress(-done);
            _resumed = false;
            if (end == RangedEnd::RangesRefused && done > 0 && _callbacks.notice)
                _callbacks.notice("the server does not serve byte ranges as it said; starting over");
            if (end == RangedEnd::FileChanged && attempt == 0) {
                if (_callbacks.notice)
                    _callbacks.notice("the file changed on the server; starting over");
                p = probe();
                tell_info(p);
                _state.final_url = p.final_url;
                _state.etag = p.etag;
                _state.last_modified = p.last_modified;
                continue;
            }
            // The server does not serve ranges as announced: take the body as one stream, so the
            // file is exact either way.
            p.ranged = false;
            _state.ranged = false;
            _state.size = p.size;
            _state.map = RangeMap();
            _state.stream_done = 0;
            _resumed = false;
            _file.resize(0);
            save();
        }
        run_stream();
        on_exit.done = true;
        return finish(_state.size);
    }
}

} // namespace download_engine
