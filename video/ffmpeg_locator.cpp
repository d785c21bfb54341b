#include "video/ffmpeg_locator.h"

#include "prefs/app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString _cached_ffmpeg_path;

QString get_ffmpeg_path() {
    if (!_cached_ffmpeg_path.isEmpty() && QFileInfo(_cached_ffmpeg_path).isFile())
        return _cached_ffmpeg_path;
    // A cached file that has gone stays cached but is skipped, so every call searches again.
    const QString on_path = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (!on_path.isEmpty()) {
        _cached_ffmpeg_path = on_path;
        return on_path;
    }
    const QString local = QDir(executable_dir()).filePath(FFMPEG_EXE_NAME);
    if (QFileInfo(local).isFile()) {
        _cached_ffmpeg_path = local;
        return local;
    }
    return {};
}
