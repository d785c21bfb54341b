#pragma once
#include "download_engine/download_worker.h"
#include "video/format_options.h"

#include <QStringList>

// Fetches one video through the yt-dlp child process in the chosen format.
class VideoDownloadThread : public DownloadWorker {
    Q_OBJECT
public:
    VideoDownloadThread(const QString& url, DownloadId download_id, const QString& download_path,
                        const QString& format_expr, bool is_audio_mp3 = false,
                        const QString& ffmpeg_path = {}, QObject* parent = nullptr);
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
    // Set before the error event when a newer yt-dlp may do better: none was found, or it failed
    // in a way it says an update may mend.
    std::atomic<bool> tool_update_may_help{false};
    // The yt-dlp command line for a download: only arguments, never a shell.
    static QStringList yt_dlp_arguments(const QString& url, const QString& download_path,
                                        const QString& format_expr, bool is_audio_mp3,
                                        const QString& ffmpeg_path);

protected:
    void run() override;

private:
    void _download();
};
