#pragma once
#include "video/format_options.h"

#include <QString>
#include <QStringList>
#include <QThread>
#include <utility>
#include <vector>

// Installs FFmpeg with winget on its own thread, then looks for it where winget puts it.
class WingetInstaller : public QThread {
    Q_OBJECT
public:
    static constexpr int DEFAULT_TIMEOUT_MS = 300 * 1000;

    explicit WingetInstaller(int timeout_ms = DEFAULT_TIMEOUT_MS, QObject* parent = nullptr);

    const int timeout_ms;

    // The video downloads waiting for this installation, oldest first. GUI thread only: the
    // installer's own thread never reads it.
    std::vector<std::pair<QString, FormatChoice>> waiting;

    // "install <id> --accept-source-agreements --accept-package-agreements", in this order.
    static QStringList winget_arguments();
    // PATH; on Windows the system and the user registry Path values; the winget package folders
    // under LOCALAPPDATA. Empty when FFmpeg is nowhere.
    static QString _find_ffmpeg();
    // The first entry of a ";"-separated path list holding FFmpeg; entries are trimmed, not expanded.
    static QString _find_in_path_list(const QString& path_list);

signals:
    // Named apart from QThread::finished(). On success the text is FFmpeg's path, else the reason.
    void install_finished(bool success, const QString& result);

protected:
    void run() override;
};
