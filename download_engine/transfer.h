#pragma once
// One call of start_download, inside the engine: the probe, the choice of name and the saved
// progress (transfer.cpp, transfer_probe.cpp, transfer_resume.cpp), the ranged fetch over several
// connections (transfer_ranged.cpp) and the stream (transfer_stream.cpp). Not part of the
// engine's interface.
#include "download_engine/block_writer.h"
#include "download_engine/clock.h"
#include "download_engine/connection_scheduler.h"
#include "download_engine/download_engine.h"
#include "download_engine/file_io.h"
#include "download_engine/name_claims.h"
#include "download_engine/range_map.h"
#include "download_engine/response_rules.h"
#include "download_engine/retries.h"
#include "download_engine/saved_progress.h"
#include "http/http_client.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace download_engine {

struct Probe {
    std::string server; // its Server header, for the user to see
    std::string final_url;
    std::int64_t size = -1;
    bool ranged = false;
    std::string etag;
    std::string last_modified;
    std::string disposition;
    bool ranges_refused = false; // Accept-Ranges: none
};

// What a failed request left behind: the retry decision's input and the failure it would end in.
struct FailedTry {
    Attempt attempt;
    std::int64_t retry_after_ms = -1;
    Failure failure;
    bool on_disk = false; // the disk failed, not the request: the download ends at once
};

// The state of one connection shared with the others. Guarded by Transfer::_mutex unless atomic.
struct Connection {
    std::atomic<bool> retire{false}; // the scheduler took its range away: stop and end
    int queued = 0;                  // blocks handed to the writer, not yet written
};

class Transfer {
public:
    Transfer(const DownloadRequest& request, const Callbacks& callbacks, const TransferOptions& options);

    DownloadResult run();
    // The name and size the download would have, from the probe alone (look_up).
    FileFacts look_up();

private:
    // --- requests (transfer.cpp) ---------------------------------------------------------------
    // The way to the server for every request: the request's, else the system's.
    void choose_proxy();
    qlr_http::Request make_request(long timeout_s) const;
    bool cancelled() const { return _options.is_cancelled && _options.is_cancelled(); }
    bool paused() const { return _options.is_paused && _options.is_paused(); }
    void check_cancelled() const {
        if (cancelled())
            throw TransferCancelled();
    }
    // Waits `wait` on the transfer's clock, returning early on a cancel (which it throws) or a stop.
    void sleep_interruptibly(std::chrono::milliseconds wait) const;
    void wait_while_paused() const;
    // The rate limits that cover this download, in blocks the limits can pace.
    bool acquire(std::int64_t bytes, const std::function<bool()>& stop) const;
    // The receive buffer a new connection gets under the limits that apply now (0: none).
    std::size_t receive_buffer(int connections) const;
    std::size_t block_size() const;
    Validators saved_validators() const { return {_state.size, _state.etag, _state.last_modified}; }
    // Says "resuming" once the server has answered the first request that continues saved bytes,
    // so it is never said of a download that then starts over.
    void announce_resumed();
    // Whether progress is to be saved now: often while little is saved, so a kill soon after the
    // start costs little, then every save_interval_ms.
    bool save_due();
    std::int64_t now_ms() const;

    // What a failed request says, with the piece it fetched (-1: none).
    FailedTry failed_try(const qlr_http::Result& result, long status, bool short_body, int piece) const;
    // The one retry loop's step: a try that must not be repeated ends the download (throws);
    // otherwise waits the back-off (Retry) and returns what to do.
    Action retry_or_fail(Retries& retries, const FailedTry& failed) const;
    [[noreturn]] void fail(Failure failure) const { throw TransferError(std::move(failure)); }
    // A disk failure at `step` naming `path`, with the system's words.
    [[noreturn]] void fail_on_disk(FileStep step, const std::string& path, const std::error_code& ec,
                                   FailureKind kind = FailureKind::WriteFailed) const;

    // --- probe (transfer_probe.cpp) --------------------------------------------------------------
    Probe probe();
    void tell_info(const Probe& p);

    // --- names and saved progress (transfer.cpp) -------------------------------------------------
    void confirm_resumed_target();
    // The name the file would be saved under (the caller's, the server's, the browser's, the URL's).
    std::string planned_name(const Probe& probe) const;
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

    // --- continuing saved bytes (transfer_resume.cpp) -----------------------------------------
    bool try_resume();
    void drop_saved_bytes(const std::string& why);
    // Why the saved bytes cannot be continued against what the probe found; empty when they can.
    std::string resume_refusal(const Probe& p);
    // Whether a few samples of the saved bytes, fetched again by range, are still the server's.
    bool samples_match();
    // The saved bytes, as ranges of the file in offset order.
    std::vector<Span> saved_spans() const;
    // One sample of the saved bytes asked of the server again, with the tries any request has: how
    // the answer placed it (RangeAnswer), its bytes when it Matches, the file's size a 206 named
    // (-1: none), and the status of an answer of 400 or more that `final` takes as an answer
    // rather than a failed try.
    struct Sample {
        RangeAnswer answer = RangeAnswer::Unplaced;
        long status = 0;
        std::int64_t total = -1;
        std::string bytes;
    };
    Sample fetch_sample(qlr_http::Session& session, const Span& span, const std::function<bool(long)>& final);

    // --- a new address for the saved bytes (transfer_address.cpp) ------------------------------
    // Whether the new address serves the saved file; when it does not, fails (IfOtherFile::Keep,
    // nothing changed) or drops the saved bytes so the file starts over from it (always, when it
    // serves no parts). Runs before anything is saved, so a failure here leaves the saved
    // progress as it was.
    void check_new_address(Probe& p);
    AddressCheck compare_samples();

    // --- ranged (transfer_ranged.cpp) ------------------------------------------------------------
    enum class RangedEnd { Complete, RangesRefused, FileChanged };
    RangedEnd run_ranged();
    // How many ranges a new ranged download of `size` bytes starts with.
    int first_ranges(std::int64_t size) const;
    void connection(int index);
    // One request for `work`; true when the piece is done (or its end moved to where it got).
    bool fetch_range(int index, qlr_http::Session& session, std::size_t receive_buffer,
                     const RangeMap::Work& work, std::optional<FailedTry>& failed, std::int64_t& moved,
                     Clock::duration& flow);

    // --- stream (transfer_stream.cpp) ------------------------------------------------------------
    void run_stream();

    const DownloadRequest& _request;
    Callbacks _callbacks;
    const TransferOptions& _options;
    Clock& _clock;
    const std::filesystem::path _folder;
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
    // The saved progress is continue_from's: it takes this URL once the new address has been
    // checked (kept: with its bytes).
    bool _moving = false;
    AddressCheck _address_check; // what the new address was found to serve
    bool _address_announced = false;
    std::int64_t _resumed_from = 0;
    std::atomic<std::int64_t> _received{0};

    // Shared by the connections of a ranged transfer.
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::vector<std::unique_ptr<Connection>> _conns;
    std::unique_ptr<ConnectionScheduler> _scheduler;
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
    std::mutex _save_mutex;
    std::unique_ptr<BlockWriter> _writer;
    std::condition_variable _written;     // a connection's queued blocks are all written
    std::optional<Failure> _disk_failure; // the first write that failed
};

} // namespace download_engine
