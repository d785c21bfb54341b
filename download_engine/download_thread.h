#pragma once
#include "download_engine/download_engine.h"
#include "download_engine/download_worker.h"

#include <QString>
#include <mutex>
#include <string>
#include <vector>

// The HTTP transfer worker: runs the engine for one download, answers its file-exists question
// through the window, and keeps the progress fields the window polls. Pausing closes the
// connections and saves progress; resuming reconnects from the saved offsets, however long the
// pause. A worker started for a URL and folder whose download did not finish (a restart, a retry)
// continues from its saved progress. Destroying it while it runs cancels the transfer and waits
// for its (prompt) end; quitting the application cancels it too, and its progress stays saved.
class DownloadThread : public DownloadWorker {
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
    std::atomic<OverwriteAction> overwrite_action{Ask}; // the answer to file_exists; Ask until answered
    std::atomic<bool> _is_paused{false};

    void toggle_pause() { _is_paused = !_is_paused; }
    bool is_paused() const { return _is_paused; }

    // Set before start(): extra request headers ("Name: value": cookies, referrer, user agent),
    // sent with every request of this download and kept in its saved progress. Never logged.
    std::vector<std::string> request_headers;
    // Set before start(): false starts afresh even when saved progress of this URL is there.
    bool resume_saved = true;
    // Set before start(): the name to save under when the server names none (the browser's
    // suggestion); empty: the URL's last segment.
    std::string suggested_filename;

    // This download's own limit in bytes per second (0: none); may change while it runs.
    void set_speed_limit(std::int64_t bytes_per_second) { _limiter.set_rate(bytes_per_second); }
    std::int64_t speed_limit() const { return _limiter.rate(); }
    // The limit shared by every download of the process (0: none); may change at any time.
    static void set_global_speed_limit(std::int64_t bytes_per_second);

    // Ends the download (as cancel() does) and removes its working file and saved progress: the
    // window calls this when an unfinished download is deleted.
    void discard_unfinished();
    // The same for a download that has no running worker (a row restored at start).
    static int remove_unfinished(const QString& url, const QString& download_path);

    // Why the download failed, beside the text of download_error: valid once that event is sent.
    struct Failure {
        download_engine::FailureKind kind = download_engine::FailureKind::Other;
        long http_status = 0; // for HttpStatus
        QString host;         // the server's host name
        QString text;         // the technical text, as sent with download_error
    };
    Failure failure() const;

    // Set before start(): time-outs and buffer size of the engine (tests shorten the time-outs).
    download_engine::TransferOptions transfer_options;
    // How often the answer to file_exists is looked at.
    unsigned long answer_poll_ms = 100;

signals:
    void file_exists(DownloadId id, const QString& filename);

protected:
    void run() override;

private:
    download_engine::RateLimiter _limiter;
    std::atomic<bool> _discard{false};
    mutable std::mutex _failure_mutex;
    Failure _failure;
};
