#pragma once
#include "download_engine/download_engine.h"
#include "download_engine/download_worker.h"

// The HTTP transfer worker: names the target, asks about an existing file, runs the engine.
// Destroying it while it runs cancels the transfer and waits for its (prompt) end; quitting the
// application cancels it too, so a window may leave running workers behind at exit.
class DownloadThread : public DownloadWorker {
    Q_OBJECT
public:
    enum OverwriteAction : int { Ask = 0, Overwrite = 1, Rename = 2, Cancel = 3 };

    DownloadThread(const QString& url, DownloadId download_id, const QString& download_path,
                   int num_threads = 8, QObject* parent = nullptr);
    ~DownloadThread() override;

    const QString url;
    const int num_threads;
    std::atomic<int> overwrite_action{Ask}; // the answer to file_exists; Ask until the user answers
    std::atomic<bool> _is_paused{false};

    void toggle_pause() { _is_paused = !_is_paused; }
    bool is_paused() const { return _is_paused; }

    // Set before start(): time-outs and buffer size of the engine (tests shorten the time-outs).
    download_engine::TransferOptions transfer_options;
    // How often the answer to file_exists is looked at.
    unsigned long answer_poll_ms = 100;

signals:
    void file_exists(DownloadId id, const QString& filename);

protected:
    void run() override;
};
