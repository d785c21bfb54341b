#pragma once
#include <QString>

// The platform's name of the FFmpeg executable.
#ifdef Q_OS_WIN
inline const QString FFMPEG_EXE_NAME = QStringLiteral("ffmpeg.exe");
#else
inline const QString FFMPEG_EXE_NAME = QStringLiteral("ffmpeg");
#endif

// Process-wide; GUI thread only. Set by a successful search or installation, never saved.
extern QString _cached_ffmpeg_path;

// Full path of FFmpeg (PATH, then beside the executable), or empty; cached after the first find.
QString get_ffmpeg_path();
