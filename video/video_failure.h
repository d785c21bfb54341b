#pragma once
#include "downloads/download_failure.h"

#include <QString>

// A video download's failure from what its tool wrote: yt-dlp reports in words only, so they are
// read here, once, where they arrive, into the kind and details every other failure carries.
// `url` supplies the host where the words name none.
DownloadFailure video_failure(const QString& message, const QString& url);

// What the tool's words say went wrong: its first error line without the "ERROR:" and
// "[site] id:" prefix ("Video unavailable"), or the first line of any other text; empty when
// there is none. For a failure no kind describes, so its row can still name the cause.
QString video_failure_cause(const QString& message);
