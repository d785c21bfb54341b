#include "download_engine/download_engine.h"

#include "common/ascii_text.h"
#include "download_engine/file_io.h"
#include "download_engine/range_map.h"
#include "download_engine/saved_progress.h"
#include "http/http_client.h"
#include "http/system_proxy.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace download_engine {

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// Names held by downloads of this process (the working file's lock holds them against other
// processes). Never destroyed: connection threads may still run while the process exits.
struct Claims {
    std::mutex mutex;
    std::set<std::string> keys;
};
Claims& claims() {
    static auto* instance = new Claims;
    return *instance;
}

std::string key_of(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec);
    return fileio::from_path(((ec ? folder : absolute) / fileio::to_path(name)).lexically_normal());
}

bool claimed(const fs::path& folder, const std::string& name) {
    std::lock_guard lock(claims().mutex);
    return claims().keys.count(key_of(folder, name)) != 0;
}

// Holds one name (its target, working file and saved state) for the life of a download.
class NameClaim {
public:
    NameClaim() = default;
    ~NameClaim() { release(); }
    NameClaim(const NameClaim&) = delete;
    NameClaim& operator=(const NameClaim&) = delete;

    bool take(const fs::path& folder, const std::string& name) {
        release();
        const std::string key = key_of(folder, name);
        std::lock_guard lock(claims().mutex);
        if (!claims().keys.insert(key).second)
            return false;
        _key = key;
        return true;
    }
    void release() {
        if (_key.empty())
            return;
        std::lock_guard lock(claims().mutex);
        claims().keys.erase(_key);
        _key.clear();
    }

private:
    std::string _key;
};

bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() > suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Whether a download under `name` would write into another download's files: the name is held by
// a running download of this process, or its working file is there already (another download's,
// running in another process or unfinished: paused, failed, waiting for a restart; or something
// put there that is no working file of ours, such as a link), or it is the working file or saved
// state of one, or its own working file or saved state is a running download's target.
bool held_name(const fs::path& folder, const std::string& name) {
    const auto held = [&](const std::string& n) {
        return claimed(folder, n) || fileio::file_exists(working_path(folder, n));
    };
    if (held(name))
        return true;
    for (const std::string suffix : {WORKING_SUFFIX, STATE_SUFFIX}) {
        if (ends_with(name, suffix)) {
            const std::string owner = name.substr(0, name.size() - suffix.size());
            if (held(owner) || fileio::file_exists(state_path(folder, owner)))
                return true;
        }
        if (held(name + suffix))
            return true;
    }
    return false;
}

std::string http_status_text(long status) {
    return "The requested URL returned error: " + std::to_string(status);
}

std::string mb(std::int64_t bytes) {
    char text[48];
    std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1048576.0);
    return text;
}

bool strong_etag(const std::string& etag) {
    return !etag.empty() && etag.rfind("W/", 0) != 0;
}

// "bytes first-last/total" of a 206; false when it is not of that form.
bool parse_content_range(const std::string& value, std::int64_t& first, std::int64_t& last,
                         std::int64_t& total) {
    long long f = 0, l = 0, t = -1;
    char star = 0;
    if (std::sscanf(value.c_str(), "bytes %lld-%lld/%lld", &f, &l, &t) == 3) {
        first = f, last = l, total = t;
        return true;
    }
    if (std::sscanf(value.c_str(), "bytes %lld-%lld/%c", &f, &l, &star) == 3 && star == '*') {
        first = f, last = l, total = -1;
        return true;
    }
    return false;
}

// The size N of a 416's "bytes */N"; -1 when it names none.
std::int64_t unsatisfied_total(const std::string& value) {
    long long total = -1;
    char end = 0;
    if (std::sscanf(value.c_str(), "bytes */%lld%c", &total, &end) != 1 || total < 0)
        return -1;
    return total;
}

// Whether an answer's body is not the bytes as stored (compressed, say): a range of a file is only
// of use as its stored bytes, whatever the server chose to send.
bool encoded(const qlr_http::Response& r) {
    const std::string coding = ascii_lower(ascii_trim(r.get("content-encoding")));
    return !coding.empty() && coding != "identity";
}

// Saved bytes without a validator to vouch for them are compared with the server's in this many
// places, this many bytes each.
constexpr int SAMPLE_COUNT = 3;
constexpr std::int64_t SAMPLE_BYTES = 64 * 1024;

std::chrono::milliseconds as_ms(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d);
}

// Extra headers of the caller, without those the engine sets itself.
std::vector<std::string> usable_headers(const std::vector<std::string>& headers) {
    std::vector<std::string> out;
    for (const std::string& h : headers) {
        const auto colon = h.find(':');
        if (colon == std::string::npos || colon == 0 || h.find_first_of("\r\n") != std::string::npos)
            continue;
        std::string name = h.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "range" || name == "if-range" || name == "accept-encoding" || name == "host" ||
            name == "content-length")
            continue;
        out.push_back(h);
    }
    return out;
}

struct Probe {
    std::string server;
    std::string final_url;
    std::int64_t size = -1;
    bool ranged = false;
    std::string etag;
    std::string last_modified;
    std::string disposition;
    bool ranges_refused = false; // Accept-Ranges: none
};

// The state of one connection, shared with the monitor. Guarded by Transfer::_mutex unless atomic.
struct Connection {
    std::atomic<std::int64_t> bytes{0}; // accepted bytes, for its speed
    std::atomic<bool> retire{false};    // the monitor took its range away: stop and end
    int queued = 0;                     // blocks handed to the writer, not yet written
    bool receiving = false;             // data is flowing on it now
    bool ended = false;
    // Monitor only:
    std::int64_t seen = 0;
    double speed = 0; // bytes per second, smoothed
    double slow_for = 0;
    Clock::time_point receiving_since{};
};

// What a failed request left behind, for the retry decision and the final message.
struct Failure {
    Attempt attempt;
    std::int64_t retry_after_ms = -1;
    std::string text;
    FailureKind kind = FailureKind::Other;
};

// The one thread that writes the ranges' data into the working file. Writes from several threads
// into one file contend on its inode lock (measured: 8 writers spent most of their time spinning
// there); connections instead fill blocks from a small pool and go on receiving while this thread
// writes them in order and only then counts them as done.
class BlockWriter {
public:
    struct Block {
        // Not zero-filled: the pool is made for every download, and filling it cost more than a
        // small file's whole transfer; only the pages a download fills are ever touched.
        std::unique_ptr<char[]> data;
        std::size_t capacity = 0;
        std::size_t used = 0;
        std::int64_t offset = 0;
        std::size_t piece = 0;
        int connection = 0;
        Clock::time_point opened{};
    };
    // Runs on the writer thread after a block was written (ec empty) or could not be (ec set).
    using Written = std::function<void(const Block&, const std::error_code& ec)>;

    BlockWriter(fileio::WorkingFile& file, std::size_t blocks, std::size_t block_size, Written written)
        : _file(file), _written(std::move(written)) {
        _storage.resize(blocks);
        for (auto& b : _storage) {
            b.data.reset(new char[block_size]);
            b.capacity = block_size;
            _free.push_back(&b);
        }
        _thread = std::thread([this] { loop(); });
    }
    ~BlockWriter() {
        {
            std::lock_guard lock(_mutex);
            _closing = true;
        }
        _wake.notify_all();
        _thread.join();
    }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // A free block, waiting for one while all are queued; nothing when `stop` turns true first.
    Block* take(const std::function<bool()>& stop) {
        std::unique_lock lock(_mutex);
        while (_free.empty()) {
            if (stop())
                return nullptr;
            _room.wait_for(lock, std::chrono::milliseconds(50));
        }
        Block* b = _free.back();
        _free.pop_back();
        b->used = 0;
        b->opened = Clock::now();
        return b;
    }
    void submit(Block* b) {
        {
            std::lock_guard lock(_mutex);
            _queue.push_back(b);
        }
        _wake.notify_all();
    }
    void give_back(Block* b) {
        {
            std::lock_guard lock(_mutex);
            _free.push_back(b);
        }
        _room.notify_all();
    }
    std::size_t block_size() const { return _storage.front().capacity; }

private:
    void loop() {
        std::unique_lock lock(_mutex);
        for (;;) {
            _wake.wait(lock, [this] { return _closing || !_queue.empty(); });
            if (_queue.empty())
                return;
            Block* b = _queue.front();
            _queue.pop_front();
            lock.unlock();
            const std::error_code ec = _file.write_at(b->offset, b->data.get(), b->used);
            _written(*b, ec);
            lock.lock();
            _free.push_back(b);
            _room.notify_all();
        }
    }

    fileio::WorkingFile& _file;
    Written _written;
    std::vector<Block> _storage;
    std::mutex _mutex;
    std::condition_variable _wake, _room;
    std::vector<Block*> _free;
    std::deque<Block*> _queue;
    bool _closing = false;
    std::thread _thread;
};

class Transfer {
public:
    Transfer(const DownloadRequest& request, const Callbacks& callbacks, const TransferOptions& options)
        : _request(request), _callbacks(callbacks), _options(options),
          _folder(fileio::to_path(request.folder)), _given(qlr_http::split_url_login(request.url)),
          _url(encode_url(_given.url)), _connections(std::clamp(request.connections, 1, MAX_CONNECTIONS)) {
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

    DownloadResult run();

private:
    // --- requests ---------------------------------------------------------------------------
    qlr_http::Request make_request(long timeout_s) const {
        qlr_http::Request r;
        r.url = _url;
        r.headers = _headers;
        r.ca_file = _options.ca_file;
        // An https download stays https: a redirect to http would hand its cookies and its bytes
        // to anyone on the way.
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
    bool cancelled() const { return _options.is_cancelled && _options.is_cancelled(); }
    bool paused() const { return _options.is_paused && _options.is_paused(); }
    void check_cancelled() const {
        if (cancelled())
            throw TransferCancelled();
    }
    // Sleeps `ms`, returning early on a cancel (which it throws) or a pause.
    void sleep_interruptibly(std::int64_t ms) const {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < until && !_stop) {
            check_cancelled();
            std::this_thread::sleep_for(
                std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(50)));
        }
    }
    // The back-off before try `tries` + 1, told to the caller first.
    void back_off(int tries, std::int64_t retry_after_ms) const {
        const std::int64_t ms = backoff_ms(tries, retry_after_ms, _options.backoff_unit_ms);
        _callbacks.retrying(RetryWait{tries + 1, _options.tries, ms});
        sleep_interruptibly(ms);
    }
    void wait_while_paused() const {
        while (paused() && !_stop) {
            check_cancelled();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // The rate limits that cover this download, in blocks the limits can pace.
    bool acquire(std::int64_t bytes, const std::function<bool()>& stop) const {
        if (_options.limiter && !_options.limiter->acquire(bytes, stop))
            return false;
        return global_limiter().acquire(bytes, stop);
    }
    // The receive buffer a new connection gets under the limits that apply now (0: none).
    std::size_t receive_buffer(int connections) const {
        std::int64_t rate = global_limiter().rate();
        if (_options.limiter && _options.limiter->rate() > 0)
            rate = rate > 0 ? std::min(rate, _options.limiter->rate()) : _options.limiter->rate();
        if (rate <= 0)
            return 0;
        return static_cast<std::size_t>(
            std::clamp<std::int64_t>(rate / (4 * std::max(connections, 1)), 4096, 262144));
    }
    std::size_t block_size() const {
        std::size_t block = global_limiter().block_size(_options.io_buffer_size);
        if (_options.limiter)
            block = std::min(block, _options.limiter->block_size(_options.io_buffer_size));
        return std::max<std::size_t>(block, 1024);
    }

    // Range (last < 0: to the end), Accept-Encoding: identity, and with `validate` an If-Range
    // with the saved validator when there is one to trust. Returns whether If-Range was sent.
    bool add_range_headers(qlr_http::Request& r, std::int64_t first, std::int64_t last, bool validate) const {
        r.http_1_1 = true; // each range on its own connection, and the range answer HTTP/1.1 defines
        r.headers.push_back("Range: bytes=" + std::to_string(first) + "-" +
                            (last >= 0 ? std::to_string(last) : std::string()));
        r.headers.push_back("Accept-Encoding: identity");
        const bool if_range = validate && (strong_etag(_state.etag) || !_state.last_modified.empty());
        if (if_range)
            r.headers.push_back("If-Range: " +
                                (strong_etag(_state.etag) ? _state.etag : _state.last_modified));
        return if_range;
    }
    // Whether a whole-file answer to an If-Range names another file than the saved one (rather than
    // the same file from a server that ignores ranges).
    bool names_another_file(const qlr_http::Response& r) const {
        const std::string etag = r.get("etag"), date = r.get("last-modified");
        if (!etag.empty() && !_state.etag.empty())
            return etag != _state.etag;
        if (!date.empty() && !_state.last_modified.empty() && date != _state.last_modified)
            return true;
        return r.content_length >= 0 && r.content_length != _state.size;
    }
    // Says "resuming" once the server has answered the first request that continues saved bytes,
    // so it is never said of a download that then starts over.
    void announce_resumed() {
        if (_announce_resumed.exchange(false) && _callbacks.resumed)
            _callbacks.resumed(_resumed_from, _state.size);
    }
    // Whether progress is to be saved now: often while little is saved, so a kill soon after the
    // start costs little, then every save_interval_ms.
    bool save_due() const {
        const std::int64_t now = now_ms();
        const std::int64_t interval = std::min<std::int64_t>(
            _options.save_interval_ms, std::max<std::int64_t>(100, (now - _started_ms) / 2));
        return now - _last_save_ms >= interval;
    }

    Failure failure_of(const qlr_http::Result& result, long status, bool short_body,
                       const std::string& prefix);
    [[noreturn]] void fail(const Failure& f) const {
        throw TransferError(f.text, f.kind, f.kind == FailureKind::HttpStatus ? f.attempt.status : 0,
                            host_for(f.kind));
    }
    // A proxy's failure names the proxy, every other one the server.
    std::string host_for(FailureKind kind) const {
        return kind == FailureKind::ProxyLogin || kind == FailureKind::ProxyFailed
                   ? qlr_http::host_of(_proxy.url)
                   : _host;
    }

    Probe probe();

    // --- names and saved progress -----------------------------------------------------------
    bool try_resume();
    void confirm_resumed_target();
    void choose_name(const Probe& probe);
    // Creates the working file of `name`; false when something is there already.
    bool create_working(const std::string& name);
    // Opens this download's own leftover working file of `name` to start it over; false when it
    // cannot be (then the name is held).
    bool take_over_working(const std::string& name);
    void refuse_folder_target(const std::string& name) const;
    std::string shown(const std::string& name) const; // the path of `name` in the folder, for messages
    // durable: the working file's data reaches the disk before the record that claims it (pause,
    // stop, quit, failure). The saves while data flows only start that writeback: waiting for it
    // every second would hold a fast download to the disk's own speed.
    void save(bool durable = true);
    void reserve(std::int64_t size);
    DownloadResult finish(std::int64_t size);
    void drop_saved_bytes(const std::string& why);
    // Why the saved bytes cannot be continued against what the probe found; empty when they can.
    std::string resume_refusal(const Probe& p);
    // Whether a few samples of the saved bytes, fetched again by range, are still the server's.
    bool samples_match();

    // --- the two ways of fetching -----------------------------------------------------------
    enum class RangedEnd { Complete, RangesRefused, FileChanged };
    RangedEnd run_ranged();
    void connection(int index);
    bool fetch_range(int index, qlr_http::Session& session, std::size_t receive_buffer,
                     const RangeMap::Work& work, Failure& failure, std::int64_t& moved,
                     Clock::duration& flow);
    void monitor_speeds(double dt);
    void tell_info(const Probe& p);
    void run_stream();

    const DownloadRequest& _request;
    Callbacks _callbacks;
    const TransferOptions& _options;
    const fs::path _folder;
    const qlr_http::UrlLogin _given; // the URL without its login, and that login
    const std::string _url;
    const int _connections;
    std::vector<std::string> _headers;
    std::string _host;
    bool _https = false;
    qlr_http::Proxy _proxy;
    qlr_http::Login _login;

    NameClaim _claim;
    fileio::WorkingFile _file;
    SavedProgress _state;
    bool _replace = false; // the user agreed to replace the file that is at the target now
    bool _resumed = false;
    std::int64_t _resumed_from = 0;
    std::atomic<std::int64_t> _received{0};

    // Shared by the connections of a ranged transfer.
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::vector<std::unique_ptr<Connection>> _conns;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _failing{false}; // a range failed the download: no new work is taken
    std::exception_ptr _failure;
    bool _ranges_refused = false;
    bool _file_changed = false;
    bool _dirty = false;
    bool _use_validator = false;
    bool _stream_ranges = true; // a stream may continue with a range (the server did not say "none")
    std::atomic<std::int64_t> _last_save_ms{0};
    std::int64_t _started_ms = 0;               // when this attempt's transfer began
    std::int64_t _last_writeback_ms = 0;        // under _save_mutex
    std::atomic<bool> _announce_resumed{false}; // saved bytes not yet confirmed by the server
    static std::int64_t now_ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    }
    std::mutex _save_mutex;
    std::unique_ptr<BlockWriter> _writer;
    std::condition_variable _written; // a connection's queued blocks are all written
    std::string _disk_failure;        // the first write that failed, as its message
    FailureKind _disk_kind = FailureKind::DiskError;
};

Failure Transfer::failure_of(const qlr_http::Result& result, long status, bool short_body,
                             const std::string& prefix) {
    Failure f;
    f.attempt.curl_code = result.ok || (result.aborted && status >= 400) ? 0 : result.curl_code;
    f.attempt.status = status;
    f.attempt.stalled = result.stalled;
    f.attempt.short_body = short_body;
    f.attempt.proxy_failed = result.proxy_failed;
    f.attempt.proxy_login = result.proxy_login_refused;
    if (status == 429 || status == 503)
        f.retry_after_ms = parse_retry_after(result.response.get("retry-after"),
                                             static_cast<std::int64_t>(std::time(nullptr)));
    const Classified c = classify(f.attempt);
    f.kind = c.kind;
    std::string text;
    const std::string proxy = qlr_http::host_of(_proxy.url);
    if (result.proxy_login_refused)
        text = _proxy.user.empty() ? "The proxy " + proxy + " asks for a user name and password"
                                   : "The proxy " + proxy + " refused the user name or password";
    else if (result.proxy_failed)
        text = "Proxy " + proxy + ": " + (result.error.empty() ? http_status_text(status) : result.error);
    else if (status >= 400 && f.attempt.curl_code == 0)
        text = http_status_text(status);
    else if (short_body && result.ok)
        text = "the connection closed before the body was complete";
    else if (_https && result.protocol_refused)
        text = "Refused a redirect from a secure (https) address to an insecure one";
    else
        text = result.error.empty() ? "the request failed" : result.error;
    f.text = prefix + text;
    return f;
}

// --- probe ----------------------------------------------------------------------------------------

void Transfer::tell_info(const Probe& p) {
    if (_callbacks.info)
        _callbacks.info(TransferInfo{p.server, p.etag, p.final_url, p.ranged});
}

Probe Transfer::probe() {
    int tries = 0;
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
                throw TransferError("Invalid Content-Length: '" + bad_length + "'", FailureKind::Other);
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
            get.http_1_1 = true;
            get.headers.push_back("Range: bytes=0-");
            get.headers.push_back("Accept-Encoding: identity");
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
        Failure f = failure_of(result, status, false, "");
        f.attempt.first_contact = true;
        const Classified c = classify(f.attempt);
        if (c.action == Action::Fail || ++tries >= _options.tries)
            fail(f);
        back_off(tries, f.retry_after_ms);
    }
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
        throw TransferError("Cannot write " + shown(name + WORKING_SUFFIX) + ": " + ec.message(),
                            FailureKind::DiskError);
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
        throw TransferError(shown(name) + " is a folder; the download cannot replace it",
                            FailureKind::DiskError);
}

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

void Transfer::confirm_resumed_target() {
    // Whether an existing target may be replaced is this call's answer, never a saved one.
    _replace = false;
    if (!fileio::file_exists(_folder / fileio::to_path(_state.name)))
        return; // a file that appears meanwhile is moved around, not replaced
    OverwriteAction action = _request.if_exists;
    if (action == OverwriteAction::Ask)
        action = _request.ask ? _request.ask(_state.name) : OverwriteAction::Cancel;
    if (action == OverwriteAction::Cancel || action == OverwriteAction::Ask)
        throw TransferError("Download cancelled by user.", FailureKind::UserCancelled);
    _replace = action == OverwriteAction::Overwrite;
    if (_replace)
        refuse_folder_target(_state.name);
}

void Transfer::choose_name(const Probe& probe) {
    std::string name;
    if (!_request.base_filename.empty())
        name = clean_name(_request.base_filename);
    else if (const std::string suggested = name_from_content_disposition(probe.disposition);
             !suggested.empty())
        name = clean_name(suggested);
    else if (!_request.fallback_filename.empty())
        name = clean_name(_request.fallback_filename);
    else
        name = sanitize_filename({}, probe.final_url.empty() ? _url : probe.final_url);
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
        throw TransferError("Download cancelled by user.", FailureKind::UserCancelled);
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
        throw TransferError("The download folder " + fileio::from_path(_folder) + " is gone: " + ec.message(),
                            FailureKind::DiskError);
}

void Transfer::reserve(std::int64_t size) {
    const std::int64_t free = fileio::free_space(_folder);
    std::error_code ec;
    const std::int64_t have = _file.size(ec);
    const std::int64_t needed = size - std::max<std::int64_t>(have, 0);
    const std::string text = "Not enough disk space for " + _state.name + ": " + mb(size) + " needed, " +
                             mb(std::max<std::int64_t>(free, 0)) + " free";
    if (free >= 0 && needed > free)
        throw TransferError(text, FailureKind::DiskFull);
    bool supported = true;
    ec = _file.reserve(size, supported);
    if (ec == std::errc::no_space_on_device || ec == std::errc::file_too_large)
        throw TransferError(text, FailureKind::DiskFull);
    if (ec)
        throw TransferError(ec.message(), FailureKind::DiskError);
}

void Transfer::drop_saved_bytes(const std::string& why) {
    if (_callbacks.notice)
        _callbacks.notice(why);
    _state.map = RangeMap();
    _state.stream_done = 0;
    _resumed = false;
}

DownloadResult Transfer::finish(std::int64_t size) {
    std::error_code ec;
    const std::int64_t on_disk = _file.size(ec);
    if (!ec && on_disk != size)
        ec = _file.resize(size);
    if (ec)
        throw TransferError(ec.message(), FailureKind::DiskError);
    const fs::path working = working_path(_folder, _state.name);
    // What is renamed into place is the file that was written, never a link put there meanwhile.
    if (!_file.still_at(working))
        throw TransferError(shown(_state.name + WORKING_SUFFIX) + " was replaced during the download",
                            FailureKind::DiskError);
    ec = _file.close();
    if (ec)
        throw TransferError(ec.message(), FailureKind::DiskError);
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
        throw TransferError("Cannot move the download to " + shown(name) + ": " + ec.message(),
                            FailureKind::DiskError);
    fileio::remove_file(state_path(_folder, _state.name));
    DownloadResult result;
    result.filename = name;
    result.size = size;
    result.ranged = _state.ranged;
    result.resumed_from = _resumed_from;
    result.received = _received;
    return result;
}

// --- ranged -----------------------------------------------------------------------------------

bool Transfer::fetch_range(int index, qlr_http::Session& session, std::size_t receive_buffer,
                           const RangeMap::Work& work, Failure& failure, std::int64_t& moved,
                           Clock::duration& flow) {
    Connection& me = *_conns[static_cast<std::size_t>(index)];
    // Parts are named by their piece: the first N are the ranges of the initial split.
    const std::string prefix = "Network error on part " + std::to_string(work.index) + ": ";
    qlr_http::Request r = make_request(_options.range_timeout_s);
    r.receive_buffer = receive_buffer;
    const bool if_range = add_range_headers(r, work.first, work.end - 1, _use_validator);
    long status = 0;
    bool refused = false, changed = false, disk_failed = false, piece_ended = false;
    std::string disk_text;
    std::int64_t offset = work.first;
    const auto stop = [&] { return _stop.load() || cancelled() || paused() || me.retire.load(); };
    r.should_abort = stop;
    r.on_response = [&](const qlr_http::Response& resp) {
        status = resp.status;
        if (status == 416) {
            // No such range: a file of another size than the one being fetched.
            const std::int64_t total = unsatisfied_total(resp.get("content-range"));
            if (total >= 0 && total != _state.size) {
                changed = true;
                return false;
            }
        }
        if (status >= 400 || status < 200)
            return false;
        if (status == 200) {
            // The whole file instead of a range: with If-Range that says it changed, unless the
            // answer names the same file (the server just ignores ranges).
            (if_range && names_another_file(resp) ? changed : refused) = true;
            return false;
        }
        std::int64_t first = 0, last = 0, total = -1;
        if (status != 206 || !parse_content_range(resp.get("content-range"), first, last, total) ||
            first != work.first || last != work.end - 1 || encoded(resp)) {
            refused = true;
            return false;
        }
        if (total >= 0 && total != _state.size) {
            changed = true;
            return false;
        }
        announce_resumed();
        std::lock_guard lock(_mutex);
        if (!me.receiving) {
            me.receiving = true;
            me.receiving_since = Clock::now();
        }
        return true;
    };
    BlockWriter::Block* block = nullptr;
    const auto flush = [&] {
        if (!block)
            return;
        if (block->used == 0) {
            _writer->give_back(block);
        } else {
            {
                std::lock_guard lock(_mutex);
                ++me.queued;
            }
            _writer->submit(block);
        }
        block = nullptr;
    };
    Clock::time_point first_data{}, last_data{};
    r.on_data = [&](const char* data, std::size_t size) {
        last_data = Clock::now();
        if (first_data == Clock::time_point{})
            first_data = last_data;
        {
            std::lock_guard lock(_mutex);
            if (!me.receiving) {
                me.receiving = true;
                me.receiving_since = Clock::now();
            }
            if (!_disk_failure.empty())
                return false;
        }
        _received += static_cast<std::int64_t>(size);
        _callbacks.received(static_cast<std::int64_t>(size));
        const std::size_t step = block_size();
        while (size > 0) {
            const std::size_t take = std::min(size, step);
            if (!acquire(static_cast<std::int64_t>(take), stop))
                return false;
            std::int64_t end = 0;
            {
                std::lock_guard lock(_mutex);
                end = _state.map.end_of(work.index);
            }
            std::size_t allowed = static_cast<std::size_t>(
                std::clamp<std::int64_t>(end - offset, 0, static_cast<std::int64_t>(take)));
            const char* from = data;
            while (allowed > 0) {
                if (!block) {
                    block = _writer->take(stop);
                    if (!block)
                        return false;
                    block->offset = offset;
                    block->piece = work.index;
                    block->connection = index;
                }
                const std::size_t n = std::min(allowed, block->capacity - block->used);
                std::memcpy(block->data.get() + block->used, from, n);
                block->used += n;
                from += n;
                allowed -= n;
                offset += static_cast<std::int64_t>(n);
                if (block->used == block->capacity)
                    flush();
            }
            data += take;
            size -= take;
            // Another connection took over the rest of this range: stop at its new end.
            if (offset >= end && end < work.end) {
                piece_ended = true;
                return false;
            }
        }
        // A slow connection still shows its progress within a fraction of a second.
        if (block && Clock::now() - block->opened > std::chrono::milliseconds(100))
            flush();
        return true;
    };
    // Bytes of a connection that has gone quiet still count soon.
    r.on_tick = [&] {
        if (block && Clock::now() - block->opened > std::chrono::milliseconds(100))
            flush();
    };
    const qlr_http::Result result = session.perform(r);
    flush();
    moved = offset - work.first;
    flow = last_data - first_data;
    {
        std::unique_lock lock(_mutex);
        me.receiving = false;
        // Until its blocks are written the piece's progress is not what the next request starts from.
        _written.wait(lock, [&] { return me.queued == 0; });
        if (!_disk_failure.empty()) {
            disk_failed = true;
            disk_text = _disk_failure;
        }
    }
    if (disk_failed) {
        failure.text = disk_text;
        failure.kind = _disk_kind;
        failure.attempt = {};
        failure.attempt.status = -1; // marks a disk failure for the caller
        return false;
    }
    if (refused || changed) {
        std::lock_guard lock(_mutex);
        (refused ? _ranges_refused : _file_changed) = true;
        _stop = true;
        _wake.notify_all();
        return false;
    }
    std::int64_t end = 0;
    {
        std::lock_guard lock(_mutex);
        end = _state.map.end_of(work.index);
    }
    if (piece_ended || offset >= end)
        return true;
    if (result.aborted && stop() && status < 400)
        return false; // paused, stopped or cancelled: not a failure
    failure = failure_of(result, status, result.ok, prefix);
    return false;
}

void Transfer::connection(int index) {
    Connection& me = *_conns[static_cast<std::size_t>(index)];
    std::unique_ptr<qlr_http::Session> session;
    std::size_t session_receive = 0;
    int tries = 0;
    ProgressGate gate;
    std::optional<std::size_t> gate_piece; // the piece whose tries the gate counts
    const auto end_here = [&] {
        std::lock_guard lock(_mutex);
        _state.map.release(index);
        me.ended = true;
        _wake.notify_all();
    };
    try {
        for (;;) {
            std::optional<RangeMap::Work> work;
            {
                std::unique_lock lock(_mutex);
                for (;;) {
                    if (_stop || cancelled() || me.retire)
                        break;
                    if (paused()) {
                        _state.map.release(index);
                        if (session) {
                            lock.unlock();
                            session.reset(); // a pause closes the connection
                            lock.lock();
                            continue;
                        }
                        _wake.wait_for(lock, std::chrono::milliseconds(50));
                        continue;
                    }
                    if (_state.map.complete())
                        break;
                    // A retry goes on with its own range, from the byte it reached.
                    if (const auto own = _state.map.owned_by(index)) {
                        const auto& piece = _state.map.pieces()[*own];
                        if (piece.remaining() > 0)
                            work = RangeMap::Work{*own, piece.next(), piece.end};
                        else
                            _state.map.release(index);
                    }
                    // Once one range has failed the download, the others run to their own ends (their
                    // bytes stay for a retry) but nobody takes on new work.
                    const bool failing = _failing.load();
                    if (!work && failing)
                        break;
                    if (!work)
                        work = _state.map.take_free(index, static_cast<std::size_t>(index));
                    if (!work) {
                        // Take over half of the largest range still being fetched, but only where
                        // that saves time: a range whose owner will be done within a second is
                        // mostly in flight already. Near the end smaller pieces are taken too.
                        const auto& all = _state.map.pieces();
                        const auto largest =
                            std::max_element(all.begin(), all.end(), [&](const auto& x, const auto& y) {
                                const auto rx = x.owner >= 0 && x.owner != index ? x.remaining() : -1;
                                const auto ry = y.owner >= 0 && y.owner != index ? y.remaining() : -1;
                                return rx < ry;
                            });
                        if (largest != all.end() && largest->owner >= 0 && largest->owner != index) {
                            const double owner_speed =
                                _conns[static_cast<std::size_t>(largest->owner)]->speed;
                            const double left_s = owner_speed > 0 ? largest->remaining() / owner_speed : 0;
                            if (left_s >= 1.0) {
                                work = _state.map.steal(index, _options.min_piece);
                                if (!work)
                                    work = _state.map.steal(
                                        index, std::max<std::int64_t>(_options.min_piece / 16, 1));
                            }
                        }
                    }
                    if (work)
                        break;
                    _wake.wait_for(lock, std::chrono::milliseconds(100));
                }
            }
            if (!work) {
                // Every byte is in: the connection may serve the next download from this server.
                std::lock_guard lock(_mutex);
                if (session && _state.map.complete())
                    session->keep_connection();
                break;
            }
            // A connection made under another limit is made again (its receive buffer is fixed).
            const std::size_t receive = receive_buffer(_connections);
            if (session && session_receive != receive)
                session.reset();
            if (!session) {
                session = std::make_unique<qlr_http::Session>();
                session_receive = receive;
            }
            if (gate_piece != work->index) {
                gate.restart(work->end - work->first);
                gate_piece = work->index;
            }
            Failure failure;
            std::int64_t moved = 0;
            Clock::duration flow{};
            if (fetch_range(index, *session, receive, *work, failure, moved, flow)) {
                tries = 0;
                gate_piece.reset();
                continue;
            }
            if (failure.text.empty()) {
                std::lock_guard lock(_mutex);
                _state.map.release(index);
                continue; // paused or stopping
            }
            if (gate.add(moved, as_ms(flow), work->end - work->first - moved))
                tries = 0;
            bool others = false;
            {
                std::lock_guard lock(_mutex);
                for (std::size_t k = 0; k < _conns.size(); ++k)
                    if (static_cast<int>(k) != index && _conns[k]->receiving)
                        others = true;
            }
            failure.attempt.others_running = others;
            const Classified c = failure.attempt.status == -1 ? Classified{Action::Fail, failure.kind}
                                                              : classify(failure.attempt);
            if (c.action == Action::FewerConnections)
                break; // the others take over this connection's range (released on the way out)
            if (c.action == Action::Fail || ++tries >= _options.tries) {
                throw TransferError(failure.text, failure.kind,
                                    failure.kind == FailureKind::HttpStatus ? failure.attempt.status : 0,
                                    host_for(failure.kind));
            }
            session.reset(); // a fresh connection for the next try
            back_off(tries, failure.retry_after_ms);
        }
    } catch (const TransferCancelled&) {
    } catch (...) {
        std::lock_guard lock(_mutex);
        if (!_failure)
            _failure = std::current_exception();
        // A full or failing disk ends everything at once; a range that failed lets the others end.
        if (!_disk_failure.empty())
            _stop = true;
        _failing = true;
    }
    end_here();
}

void Transfer::monitor_speeds(double dt) {
    // Under _mutex.
    std::vector<double> speeds;
    for (auto& c : _conns) {
        const std::int64_t now = c->bytes.load();
        const double instant = dt > 0 ? static_cast<double>(now - c->seen) / dt : 0;
        c->seen = now;
        c->speed = c->speed == 0 ? instant : 0.7 * c->speed + 0.3 * instant;
        if (c->receiving && !c->ended)
            speeds.push_back(c->speed);
    }
    if (_callbacks.connections)
        _callbacks.connections(speeds);
    if (speeds.size() < 2)
        return;
    std::sort(speeds.begin(), speeds.end());
    for (std::size_t i = 0; i < _conns.size(); ++i) {
        Connection& c = *_conns[i];
        if (!c.receiving || c.ended || c.retire) {
            c.slow_for = 0;
            continue;
        }
        // The median of the others: take this one's speed out once.
        std::vector<double> others = speeds;
        others.erase(std::find(others.begin(), others.end(), c.speed) == others.end()
                         ? others.begin()
                         : std::find(others.begin(), others.end(), c.speed));
        const double median = others[others.size() / 2];
        const bool slow = Clock::now() - c.receiving_since > std::chrono::seconds(1) &&
                          c.speed < _options.slow_ratio * median;
        c.slow_for = slow ? c.slow_for + dt : 0;
        const auto owned = _state.map.owned_by(static_cast<int>(i));
        if (c.slow_for >= _options.slow_seconds && owned &&
            _state.map.pieces()[*owned].remaining() >= _options.min_piece) {
            _state.map.give_up(static_cast<int>(i));
            c.retire = true;
            _wake.notify_all();
        }
    }
}

Transfer::RangedEnd Transfer::run_ranged() {
    // Written blocks count as done only now, on the writer thread.
    _writer = std::make_unique<BlockWriter>(
        _file, static_cast<std::size_t>(std::max(16, 2 * _connections)), _options.io_buffer_size,
        [this](const BlockWriter::Block& b, const std::error_code& ec) {
            std::int64_t got = 0;
            {
                std::lock_guard lock(_mutex);
                Connection& c = *_conns[static_cast<std::size_t>(b.connection)];
                if (ec && _disk_failure.empty()) {
                    _disk_failure =
                        "Disk write error on part " + std::to_string(b.piece) + ": " + ec.message();
                    _disk_kind =
                        ec == std::errc::no_space_on_device ? FailureKind::DiskFull : FailureKind::DiskError;
                } else if (!ec && _disk_failure.empty()) {
                    got = _state.map.accept(b.piece, static_cast<std::int64_t>(b.used));
                    _dirty = true;
                    c.bytes += got;
                }
                --c.queued;
            }
            _written.notify_all();
            if (got > 0)
                _callbacks.progress(got);
        });
    struct WriterEnd {
        std::unique_ptr<BlockWriter>& writer;
        ~WriterEnd() { writer.reset(); }
    } writer_end{_writer};
    _stop = false;
    _failing = false;
    _ranges_refused = _file_changed = false;
    _conns.clear();
    for (int i = 0; i < _connections; ++i)
        _conns.push_back(std::make_unique<Connection>());
    std::vector<std::thread> threads;
    struct Joiner {
        std::vector<std::thread>& threads;
        std::atomic<bool>& stop;
        ~Joiner() {
            stop = true;
            for (auto& t : threads)
                if (t.joinable())
                    t.join();
        }
    } joiner{threads, _stop};
    // Each connection runs on a thread of its own; this thread watches speeds and saves progress.
    for (int i = 0; i < _connections; ++i)
        threads.emplace_back([this, i] { connection(i); });
    auto last_tick = Clock::now();
    bool saved_paused = false;
    for (;;) {
        bool all_ended = true, any_receiving = false;
        {
            std::unique_lock lock(_mutex);
            _wake.wait_for(lock, std::chrono::milliseconds(100));
            for (const auto& c : _conns) {
                all_ended = all_ended && c->ended;
                any_receiving = any_receiving || c->receiving;
            }
            const auto now = Clock::now();
            const double dt = std::chrono::duration<double>(now - last_tick).count();
            if (dt >= 0.25) {
                monitor_speeds(dt);
                last_tick = now;
            }
            // Every connection refused (fewer and fewer, down to none) but bytes are missing.
            if (all_ended && !_failure && !_stop && !cancelled() && !_state.map.complete() && !paused()) {
                lock.unlock();
                for (auto& t : threads)
                    t.join();
                threads.clear();
                // Start over with one connection after a back-off: the server allows that much.
                sleep_interruptibly(backoff_ms(1, -1, _options.backoff_unit_ms));
                lock.lock();
                for (auto& c : _conns) {
                    c->ended = false;
                    c->retire = false;
                }
                _conns[0]->ended = false;
                for (std::size_t k = 1; k < _conns.size(); ++k)
                    _conns[k]->ended = true;
                threads.emplace_back([this] { connection(0); });
                continue;
            }
        }
        if (all_ended)
            break;
        if (paused()) {
            if (!saved_paused && !any_receiving) {
                save();
                saved_paused = true;
            }
        } else {
            saved_paused = false;
            bool due = false;
            {
                std::lock_guard lock(_mutex);
                due = _dirty && save_due();
            }
            if (due)
                save(false);
        }
    }
    for (auto& t : threads)
        t.join();
    threads.clear();
    if (_ranges_refused)
        return RangedEnd::RangesRefused;
    if (_file_changed)
        return RangedEnd::FileChanged;
    if (_failure) {
        save();
        std::rethrow_exception(_failure);
    }
    if (cancelled())
        throw TransferCancelled();
    return RangedEnd::Complete;
}

// --- stream -----------------------------------------------------------------------------------

void Transfer::run_stream() {
    int tries = 0;
    std::int64_t announced = _state.size;
    std::int64_t reached = _state.stream_done; // the furthest any try got: only beyond it is progress
    bool started_over = false;                 // after a 416 that did not say the file is complete
    ProgressGate gate;
    gate.restart(announced >= 0 ? announced - reached : -1);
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
            add_range_headers(r, offset, -1, true);
        long status = 0;
        bool disk_failed = false, other_bytes = false, unsatisfiable = false, partial = false;
        std::string disk_text, partial_range;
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
                if (placed && first == offset && !encoded(resp)) {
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
            last_data = Clock::now();
            if (first_data == Clock::time_point{})
                first_data = last_data;
            _callbacks.received(static_cast<std::int64_t>(size));
            const std::size_t block = block_size();
            while (size > 0) {
                const std::size_t take = std::min(size, block);
                if (!acquire(static_cast<std::int64_t>(take), stop))
                    return false;
                if (const std::error_code ec = _file.write_at(offset, data, take)) {
                    disk_failed = true;
                    disk_text = ec.message();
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
        if (disk_failed)
            throw TransferError(disk_text,
                                disk_text == std::make_error_code(std::errc::no_space_on_device).message()
                                    ? FailureKind::DiskFull
                                    : FailureKind::DiskError);
        check_cancelled();
        if (partial)
            throw TransferError("The server sent a part of the file (" +
                                    (partial_range.empty() ? std::string("no range named") : partial_range) +
                                    ") when asked for all of it",
                                FailureKind::RangeRefused);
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
            if (gate.add(offset - reached, as_ms(last_data - first_data),
                         expected >= 0 ? expected - offset : -1))
                tries = 0;
            reached = offset;
        }
        Failure f = failure_of(result, status, short_body, "");
        if (short_body)
            f.text =
                "The server sent " + std::to_string(offset) + " of " + std::to_string(expected) + " bytes";
        save();
        const Classified c = classify(f.attempt);
        if (c.action == Action::Fail || ++tries >= _options.tries)
            fail(f);
        back_off(tries, f.retry_after_ms);
    }
}

// --- continuing saved bytes -----------------------------------------------------------------------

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
        for (int tries = 0;;) {
            check_cancelled();
            qlr_http::Request r = make_request(_options.range_timeout_s);
            add_range_headers(r, sample.first, sample.end - 1, false);
            long status = 0;
            bool other = false;
            std::string got;
            r.should_abort = [this] { return cancelled(); };
            r.on_response = [&](const qlr_http::Response& resp) {
                status = resp.status;
                if (status >= 400)
                    return false;
                std::int64_t first = 0, last = 0, total = -1;
                other = status != 206 ||
                        !parse_content_range(resp.get("content-range"), first, last, total) ||
                        first != sample.first || last != sample.end - 1 || encoded(resp) ||
                        (total >= 0 && _state.size >= 0 && total != _state.size);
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
            Failure f = failure_of(result, status, result.ok, "");
            const Classified c = classify(f.attempt);
            if (c.action == Action::Fail || ++tries >= _options.tries)
                fail(f);
            back_off(tries, f.retry_after_ms);
        }
    }
    return true;
}

// --- the whole download -------------------------------------------------------------------------

DownloadResult Transfer::run() {
    // Asked once, here on the download's own thread: a PAC script may take a while.
    _proxy = _request.proxy ? *_request.proxy : qlr_http::system_proxy(_url);
    // A proxy chosen without its host is no reason to go directly: the user wanted a proxy.
    if (!_proxy.url.empty() && qlr_http::host_of(_proxy.url).empty())
        throw TransferError("No proxy host is set", FailureKind::ProxyFailed);
    const bool resuming = try_resume();
    Probe p = probe();
    check_cancelled();
    tell_info(p);
    _stream_ranges = !p.ranges_refused;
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
    if (_resumed)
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
            _state.map = p.ranged ? RangeMap(p.size, _connections) : RangeMap();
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
        _started_ms = _last_writeback_ms = now_ms();
        if (_state.ranged) {
            // Validators guard every range once any byte was fetched by another request.
            _use_validator = true;
            const RangedEnd end = run_ranged();
            if (end == RangedEnd::Complete) {
                on_exit.done = true;
                DownloadResult result = finish(_state.size);
                return result;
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

bool remove_named(const fs::path& folder, const std::string& name) {
    NameClaim claim;
    if (!claim.take(folder, name))
        return false;
    fileio::WorkingFile file;
    bool busy = false;
    const fs::path working = working_path(folder, name);
    if (fileio::file_exists(working)) {
        // Held by another process: that download goes on. Anything else there (a link included)
        // is removed itself, never what it points to.
        file.open_existing(working, busy);
        if (busy)
            return false;
        file.close();
        fileio::remove_file(working);
    }
    fileio::remove_file(state_path(folder, name));
    return true;
}

} // namespace

DownloadResult start_download(const DownloadRequest& request, const Callbacks& callbacks,
                              const TransferOptions& options) {
    // Connections this download leaves may serve the next one while downloads run.
    const qlr_http::ConnectionReuse reuse;
    Transfer transfer(request, callbacks, options);
    return transfer.run();
}

int remove_unfinished(const std::string& url, const std::string& folder) {
    const fs::path dir = fileio::to_path(folder);
    int removed = 0;
    for (const std::string& name : find_leftovers(dir, qlr_http::split_url_login(url).url))
        if (remove_named(dir, name))
            ++removed;
    return removed;
}

bool remove_unfinished_named(const std::string& folder, const std::string& name) {
    return remove_named(fileio::to_path(folder), name);
}

std::vector<SavedDownload> saved_downloads(const std::string& folder) {
    const fs::path dir = fileio::to_path(folder);
    std::vector<SavedDownload> found;
    for (const SavedProgress& state : find_saved(dir)) {
        // As a resume takes them: bytes count only in the very working file the state was written
        // for, holding what the state says.
        fileio::WorkingFile working;
        bool busy = false;
        std::error_code ec;
        const bool bound = !working.open_existing(working_path(dir, state.name), busy) &&
                           working.identity() == state.file_id;
        const std::int64_t on_disk = bound ? working.size(ec) : -1;
        const bool fits =
            bound && !ec && (state.ranged ? on_disk == state.size : on_disk >= state.stream_done);
        found.push_back({state.url, fits ? state.done() : 0, state.size});
    }
    return found;
}

} // namespace download_engine
