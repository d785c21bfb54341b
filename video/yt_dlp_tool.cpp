/*
 * Picks the yt-dlp program to run and judges from a failure's words whether a newer one might
 * help. Each lookup checks the disk afresh, so a copy that appears later is found by the next
 * call.
 */
#include "video/yt_dlp_tool.h"

#include "prefs/app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString own_yt_dlp_path() {
    return QDir(app_data_path()).filePath(QStringLiteral("tools/") + YT_DLP_EXE_NAME);
}

QString find_yt_dlp(bool use_system) {
    const QString own = own_yt_dlp_path();
    if (!use_system && QFileInfo(own).isFile())
        return own;
    const QString on_path = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    if (!on_path.isEmpty())
        return on_path;
    const QString local = QDir(executable_dir()).filePath(YT_DLP_EXE_NAME);
    if (QFileInfo(local).isFile())
        return local;
    // With use_system this is the first look at our own copy; without it, the copy was already
    // missing above, so the result is normally empty.
    return QFileInfo(own).isFile() ? own : QString();
}

bool yt_dlp_failure_suggests_update(const QString& message) {
    // yt-dlp's own words: the note of an unexpected extractor failure, and its outdated warnings.
    static const char* const HINTS[] = {
        "confirm you are on the latest version",
        "please report this issue on",
        "outdated version",
    };
    for (const char* hint : HINTS)
        if (message.contains(QLatin1String(hint), Qt::CaseInsensitive))
            return true;
    return false;
}
