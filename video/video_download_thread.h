#pragma once
#include "download_engine/download_worker.h"

// Fetches one video through the yt-dlp child process in the chosen format.
class VideoDownloadThread : public DownloadWorker {
    Q_OBJECT
public:
    VideoDownloadThread(const QString& url, int row, const QString& download_path, const QString& format_expr,
                        bool is_audio_mp3 = false, const QString& ffmpeg_path = {}, QObject* parent = nullptr);
    const QString url;
    const QString format_expr;
    const bool is_audio_mp3;
    const QString ffmpeg_path;

protected:
    void run() override;
};
