#pragma once
#include "downloads/threaded_job.h"
#include "video/format_options.h"

#include <QStringList>
#include <atomic>
#include <mutex>

// Fetches one video through the yt-dlp child process in the chosen format, on a thread of its own.
// It has no pause and asks no question; its progress is what yt-dlp reports.
class VideoDownloadThread : public ThreadedJob {
    Q_OBJECT
public:
    VideoDownloadThread(const QString& url, DownloadId download_id, const QString& download_path,
                        const QString& format_expr, bool is_audio_mp3 = false,
                        const QString& ffmpeg_path = {}, QObject* parent = nullptr);
    // Cancels a run still going and waits for its (prompt) end.
    ~VideoDownloadThread() override;
    const QString url;
    const QString format_expr;
    const bool is_audio_mp3;
    const QString ffmpeg_path;

    // The format table belongs with the worker that understands its expressions.
    static const std::vector<FormatChoice>& FORMAT_OPTIONS;

    // Process id of the running yt-dlp child, 0 when none runs (read by tests and diagnostics).
    std::atomic<qint64> child_pid{0};
    // Set before start: the system's yt-dlp first instead of our own copy (find_yt_dlp).
    bool use_system_yt_dlp = false;
    // The yt-dlp command line for a download: only arguments, never a shell.
    static QStringList yt_dlp_arguments(const QString& url, const QString& download_path,
                                        const QString& format_expr, bool is_audio_mp3,
                                        const QString& ffmpeg_path);

    void cancel() override { _cancelled = true; } // looked at on each report and every 100 ms
    JobProgress progress() const override;
    DownloadFailure failure() const override;

private:
    void run() override;
    void _download();

    // Written by the job's thread, read by the GUI thread at any time.
    std::atomic<std::int64_t> _file_size{0};
    std::atomic<std::int64_t> _total_downloaded{0};
    std::atomic<double> _start_time{0.0};
    std::atomic<bool> _cancelled{false}; // written by the GUI thread
    // A newer yt-dlp of our own may do better: none was found, or it failed in a way it says an
    // update may mend. The job's thread only; told in the failure.
    bool _tool_update_may_help = false;
    mutable std::mutex _failure_mutex;
    DownloadFailure _failure;
};
