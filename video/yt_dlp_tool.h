#pragma once
#include <QString>

// The platform's name of the yt-dlp program; also the name of the release's program for it.
#ifdef Q_OS_WIN
inline const QString YT_DLP_EXE_NAME = QStringLiteral("yt-dlp.exe");
#else
inline const QString YT_DLP_EXE_NAME = QStringLiteral("yt-dlp");
#endif

// QLR's own copy, kept current by the updater: "tools" in the data folder.
QString own_yt_dlp_path();

// The yt-dlp to run: our own copy, else the one on PATH, else one beside the executable; empty
// when there is none. With use_system the order is PATH, beside the executable, our own copy.
QString find_yt_dlp(bool use_system = false);

// Whether a failure yt-dlp reported may go away with a newer yt-dlp: it says it is out of date,
// or a site's extractor failed unexpectedly (the note it then adds asks to confirm that it is
// the latest version).
bool yt_dlp_failure_suggests_update(const QString& message);
