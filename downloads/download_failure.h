#pragma once
#include "download_engine/failure.h"

#include <QString>

// One kind of failure from the HTTP boundary to the row: the engine's.
using FailureKind = download_engine::FailureKind;

// Why a download failed: the engine's failure value (for a video, what its tool's words were read
// as, once, where they arrived), with the text the row's tooltip shows below its own.
struct DownloadFailure : download_engine::Failure {
    QString technical; // in English: the engine's failure_text, or the video tool's own words
    QString cause;     // a video's Other: what its tool said went wrong (video_failure_cause)
    // A video: a newer copy of our own yt-dlp may mend it (none was found, or yt-dlp said so).
    bool tool_update_may_help = false;

    bool operator==(const DownloadFailure&) const = default;
};

// The failure an HTTP transfer ended with.
DownloadFailure download_failure(const download_engine::Failure& failure);

// The short readable text of a failure in a language ("The server has no file at this address
// (404)"), made from its kind and details; a kind without a text of its own gets the general one,
// followed by the cause when there is one.
QString failure_text(const DownloadFailure& failure, const QString& code);
