#pragma once
#include "download_engine/failure.h"

#include <QString>
#include <QtGlobal>

// What kind of failure ended a download; the readable text on its row is chosen by it.
enum class FailureKind {
    Other,          // no cause recognised: a general sentence, the technical text in the tooltip
    Cancelled,      // the user said no at the file-exists question: not an error at all
    HttpStatus,     // the server answered with an error status (http_status)
    HostNotFound,   // the server's name did not resolve (host)
    ConnectRefused, // nothing took the connection (host)
    Timeout,        // the server stopped answering
    ConnectionLost, // the connection dropped, or the body ended short
    Tls,            // the server's certificate could not be verified
    DiskFull,       // the disk filled up while writing
    WriteFailed,    // any other write failure in the download folder
    FileChanged,    // the file changed on the server while it was being fetched
    NoSpace,        // known before the transfer: the file cannot fit (needed, free)
    ProxyLogin,     // the proxy refused its login or wants one (host: the proxy)
    ProxyFailed,    // the proxy could not be reached or could not reach the server (host: the proxy)
};

// Why a download failed: the kind and its details, next to the worker's own technical text, which
// stays available for the tooltip.
struct DownloadFailure {
    FailureKind kind = FailureKind::Other;
    int http_status = 0; // HttpStatus
    QString host;        // HostNotFound, ConnectRefused
    qint64 needed = 0;   // NoSpace, bytes
    qint64 free = 0;     // NoSpace, bytes
    QString technical;   // the worker's message as it came
    QString cause;       // Other: what the worker's own words say went wrong (failure_cause)
    // A video: a newer copy of our own yt-dlp may mend it (none was found, or yt-dlp said so).
    bool tool_update_may_help = false;

    bool operator==(const DownloadFailure&) const = default;
};

// The failure a worker's message describes. Workers report a text today, so the kind is read from
// the wording libcurl, the engine and the video worker use; `url` supplies the host where the text
// names none. The one place that turns a worker's report into a failure.
DownloadFailure failure_from_message(const QString& message, const QString& url);

// The failure an HTTP transfer reported with its kind, status and host; `url` supplies the host
// where the transfer names none.
DownloadFailure failure_from_transfer(const download_engine::FailureKind kind, long http_status,
                                      const QString& host, const QString& technical, const QString& url);

// What a video download's own words say went wrong: the video tool's first error line without
// its "ERROR:" and "[site] id:" prefix ("Video unavailable"), or the first line of any other text;
// empty when there is none. For a failure no kind describes, so its row can still name the cause.
QString failure_cause(const QString& technical);

// The short readable text of a failure in a language ("The server has no file at this address
// (404)"); a kind without a text of its own gets the general one, followed by the cause when
// there is one.
QString failure_text(const DownloadFailure& failure, const QString& code);
