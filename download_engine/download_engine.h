#pragma once
#include "download_engine/clock.h"
#include "download_engine/failure.h"
#include "download_engine/file_naming.h"
#include "download_engine/rate_limiter.h"
#include "http/http_client.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The transfer engine: fetches one URL over HTTP(S) into one working file beside the target,
// over several connections whose byte ranges move between them as they finish, and renames it
// onto the final name once every byte is there. Progress is saved beside the working file, so a
// later call for the same URL and folder continues where this one stopped (paused, cancelled,
// failed or killed). Plain C++ over the shared HTTP boundary; failures are TransferError (with
// their kind and details), a cancellation is TransferCancelled.
namespace download_engine {

inline constexpr int MAX_CONNECTIONS = 32;

// Called after bytes have been written, with their count, on the thread that wrote them (any
// connection, concurrently). A negative count takes back bytes that no longer count (the file
// changed on the server, or a server without ranges sent it again from the start), so the sum of
// all counts is always what the working file holds.
using ProgressCallback = std::function<void(std::int64_t count)>;
// Called whenever the expected size becomes known.
using SizeCallback = std::function<void(std::int64_t size)>;

// A back-off after a failed request (the probe's, a connection's or the stream's): try `attempt`
// of `tries` begins after `wait_ms`.
struct RetryWait {
    int attempt = 0;
    int tries = 0;
    std::int64_t wait_ms = 0;
};

// What the server said of the file when it was asked (after each probe), for a user who wants to
// know: shown, never acted on here.
struct TransferInfo {
    std::string server;    // its Server header, as sent
    std::string etag;      // its ETag, as sent
    std::string final_url; // after redirects
    bool ranged = false;   // served in byte ranges
};

struct Callbacks {
    ProgressCallback progress;
    SizeCallback size;
    // Continuing from saved progress: `done` of `size` bytes (-1: unknown) are there already.
    std::function<void(std::int64_t done, std::int64_t size)> resumed;
    // A line for the console ("the file changed on the server; starting over").
    std::function<void(const std::string& line)> notice;
    // Bytes came from the server, before they are written (saved bytes never pass here); on the
    // thread that received them. The first ones after a start or a back-off say data flows.
    std::function<void(std::int64_t count)> received;
    // A back-off begins; on the thread that waits (with several connections, any of them).
    std::function<void(const RetryWait& wait)> retrying;
    // The server's answer to the probe.
    std::function<void(const TransferInfo& info)> info;
    // The speed of each connection receiving now, in bytes per second, about four times a second
    // while ranges are fetched (on the monitor's thread).
    std::function<void(const std::vector<double>& speeds)> connections;
    // Continuing from another address (DownloadRequest::continue_from): the saved progress names
    // the new URL from now on, its bytes kept, or with `kept` false started over in their place;
    // `check` says why (Yes: nothing was saved to keep). Once, before any byte is fetched.
    std::function<void(bool kept, const AddressCheck& check)> address_taken;
};

// Knobs a caller rarely changes; tests shorten the time-outs and pass a clock that skips the waits.
struct TransferOptions {
    // Each request's time-out limits setting up its connection and every wait for data alike.
    long connect_timeout_ms = 0;             // setting up a connection; 0: the request's own time-out
    long head_timeout_s = 10;                // the probe
    long range_timeout_s = 20;               // a range: no data for this long is a stall
    long stream_timeout_s = 10;              // the whole body as one stream
    int tries = 5;                           // per connection, without progress, before the download fails
    std::size_t io_buffer_size = 512 * 1024; // bytes per read from the network
    std::int64_t min_piece = 1 << 20;        // a range is split no smaller than this
    std::int64_t min_first_range = 1 << 20;  // the first split makes no range smaller than this
    // A connection below this share of the others' median speed for slow_seconds gives up its range.
    double slow_ratio = 0.25;
    double slow_seconds = 5;
    long save_interval_ms = 1000; // saved progress is written at most this often while data flows
    std::string ca_file;          // an extra trust anchor; certificates are always verified
    // Polled while the transfer runs; a cancel saves progress (or, with discard_on_cancel, removes
    // the working file and the saved state) and ends it with TransferCancelled.
    std::function<bool()> is_cancelled;
    std::function<bool()> discard_on_cancel;
    // While true every connection is closed and progress saved; the transfer continues from the
    // saved offsets when it turns false again.
    std::function<bool()> is_paused;
    RateLimiter* limiter = nullptr; // this download's own limit, besides the global one
    // What the waits the engine chooses run on: the back-off between tries, a server's Retry-After
    // (nullptr: the steady clock). Speeds and the progress saves are measured on the steady clock.
    Clock* clock = nullptr;
};

struct DownloadRequest {
    // As the user gave it; spaces and non-ASCII are encoded before it is sent. A user name and
    // password in it are taken out first and used as `login` when that is empty: the saved
    // progress and every text hold the URL without them.
    std::string url;
    std::string folder;  // the download folder
    int connections = 8; // 1 to MAX_CONNECTIONS
    // Extra request headers ("Name: value": cookies, referrer, user agent) sent with every request
    // of this download; kept in the saved progress, never printed.
    std::vector<std::string> headers;
    std::string base_filename; // empty: from the server's Content-Disposition, else the URL
    // The name to use when the server names none (no Content-Disposition), before the URL's last
    // segment: a browser's suggested name. Cleaned like every other name.
    std::string fallback_filename;
    // The answer for a target that exists; Ask calls `ask` (no `ask`: Cancel).
    OverwriteAction if_exists = OverwriteAction::Ask;
    std::function<OverwriteAction(const std::string& name)> ask;
    bool resume = true; // continue from saved progress of the same URL in the same folder
    // The way to the server for every request of this download (probe, ranges, retries, the
    // resumed run): nothing takes the system's proxy (qlr_http::system_proxy, asked once per
    // call), an empty url goes directly. Like `login`, never saved: a later run is given it again.
    std::optional<qlr_http::Proxy> proxy;
    qlr_http::Login login;
    // A new address for an unfinished download: the saved progress of this earlier URL in the
    // folder is taken up (its name and working file), and its bytes are kept only when `url`
    // serves the same file (address_check.h). When there is none, `url` is fetched as usual.
    std::string continue_from;
    // What a new address that serves another file (or cannot show that it serves the same) does:
    // Keep fails with FailureKind::OtherFile and leaves the saved progress exactly as it was;
    // StartOver fetches `url` from its first byte into the same working file, under the same name.
    // One that serves no parts of the file (RangesIgnored, RangeUnsatisfiable) starts over either
    // way: nothing can be continued from it.
    enum class IfOtherFile { Keep, StartOver };
    IfOtherFile if_other_file = IfOtherFile::Keep;
};

struct DownloadResult {
    std::string filename; // final bare name, without folder
    std::int64_t size = 0;
    bool ranged = false;
    std::int64_t resumed_from = 0; // bytes that were there from saved progress
    std::int64_t received = 0;     // bytes received from the network by this call
};

DownloadResult start_download(const DownloadRequest& request, const Callbacks& callbacks = {},
                              const TransferOptions& options = {});

// What a download of `request` would fetch, from one probe of its server (with its tries): the
// name it would be saved under, before any question about a file of that name, and the size (-1:
// not announced). Nothing is written; fails as start_download would.
struct FileFacts {
    std::string name;
    std::int64_t size = -1;
};
FileFacts look_up(const DownloadRequest& request, const TransferOptions& options = {});

// Removes the working files and saved states of unfinished downloads of `url` in `folder` that no
// running download holds. Returns how many it removed.
int remove_unfinished(const std::string& url, const std::string& folder);

// Removes the working file and saved state of the unfinished download `name` in `folder`, unless
// a running download holds it.
bool remove_unfinished_named(const std::string& folder, const std::string& name);

// An unfinished download in a folder as its saved progress tells it: what a later run of its URL
// continues from.
struct SavedDownload {
    std::string url;
    std::int64_t done = 0;
    std::int64_t size = -1; // -1: not announced (a stream)
    std::string name;       // the file's name in the folder
};
// Every unfinished download in `folder` whose saved progress matches its working file, in name
// order; one look at the folder, whatever the number of downloads.
std::vector<SavedDownload> saved_downloads(const std::string& folder);

} // namespace download_engine
