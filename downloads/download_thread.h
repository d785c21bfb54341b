#pragma once
#include "download_engine/download_engine.h"
#include "downloads/threaded_job.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The HTTP transfer job: runs the engine for one download on a thread of its own, asks whether an
// existing file may be replaced, and keeps the progress the window reads. Pausing closes the
// connections and saves progress; resuming reconnects from the saved offsets, however long the
// pause. A job started for a URL and folder whose download did not finish (a restart, a retry)
// continues from its saved progress. Destroying it while it runs cancels the transfer and waits
// for its (prompt) end; quitting the application cancels it too, and its progress stays saved.
class DownloadThread : public ThreadedJob {
    Q_OBJECT
public:
    using OverwriteAction = download_engine::OverwriteAction;
    static constexpr OverwriteAction Ask = OverwriteAction::Ask;
    static constexpr OverwriteAction Overwrite = OverwriteAction::Overwrite;
    static constexpr OverwriteAction Rename = OverwriteAction::Rename;
    static constexpr OverwriteAction Cancel = OverwriteAction::Cancel;

    DownloadThread(const QString& url, DownloadId download_id, const QString& download_path,
                   int num_threads = 8, QObject* parent = nullptr);
    ~DownloadThread() override;

    const QString url;
    const int num_threads;

    // Set before start(): extra request headers ("Name: value": cookies, referrer, user agent),
    // sent with every request of this download and kept in its saved progress. Never logged.
    std::vector<std::string> request_headers;
    // Set before start(): false starts afresh even when saved progress of this URL is there.
    bool resume_saved = true;
    // Set before start(): the download's earlier address, whose saved progress `url` continues
    // when it serves the same file; with start_over_if_other, a new address that does not starts
    // the file over in its place instead of failing with the saved bytes left as they were.
    QString continue_from;
    bool start_over_if_other = false;
    // Set before start(): the name to save under when the server names none (the browser's
    // suggestion); empty: the URL's last segment.
    std::string suggested_filename;
    // Set before start(): the way to the server (none: the system's proxy) and the server's login,
    // for every request of the transfer. Never saved, never logged.
    std::optional<qlr_http::Proxy> proxy;
    qlr_http::Login login;
    // Set before start(): time-outs, tries and buffer size of the engine (tests shorten the time-outs).
    download_engine::TransferOptions transfer_options;

    void cancel() override;
    // Also removes the working file and saved progress: the window deletes an unfinished download.
    void discard() override;

    bool resumable() const override { return true; }
    void pause() override { _is_paused = true; }
    void resume() override;
    bool is_paused() const override { return _is_paused; }
    void toggle_pause() {
        if (_is_paused)
            resume();
        else
            pause();
    }
    void set_speed_limit(std::int64_t bytes_per_second) override { _limiter.set_rate(bytes_per_second); }
    std::int64_t speed_limit() const override { return _limiter.rate(); }
    void answer(OverwriteAction action) override;

    JobProgress progress() const override;
    JobDetails details() const override;
    DownloadFailure failure() const override;

    // The limit shared by every download of the process (0: none); may change at any time.
    static void set_global_speed_limit(std::int64_t bytes_per_second);
    // Removes what an unfinished download of `url` left in `download_path` (no job runs for it).
    static int remove_unfinished(const QString& url, const QString& download_path);

private:
    void run() override;
    OverwriteAction wait_for_answer(const std::string& name);

    // Written by the transfer's threads, read by the GUI thread at any time.
    mutable std::mutex _details_mutex;
    JobDetails _details;
    std::atomic<std::int64_t> _file_size{0};
    std::atomic<std::int64_t> _total_downloaded{0};
    std::atomic<double> _start_time{0.0};
    // What the transfer is doing: written by its threads (and by a resume), read by the GUI thread.
    // A reading may mix two moments, which only affects one refresh's text.
    void set_phase(JobPhase phase);
    std::atomic<JobPhase> _phase{JobPhase::Connecting};
    std::atomic<double> _phase_since{0.0};
    std::atomic<double> _retry_at{0.0};
    std::atomic<int> _attempt{0};
    std::atomic<int> _tries{0};
    // Written by the GUI thread, read by the transfer's threads.
    std::atomic<bool> _cancelled{false};
    std::atomic<bool> _is_paused{false};
    std::atomic<bool> _discard{false};
    download_engine::RateLimiter _limiter;

    // The file-exists answer: the transfer's thread sleeps until it is given or the job is cancelled.
    std::mutex _answer_mutex;
    std::condition_variable _answer_given;
    std::optional<OverwriteAction> _answer;

    mutable std::mutex _failure_mutex;
    DownloadFailure _failure;
};
