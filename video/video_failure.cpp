/*
 * Turns the text of a failed yt-dlp run into a DownloadFailure. video_failure keeps the whole
 * message as the technical detail, then tries groups of known phrases in a fixed order; the first
 * that matches sets the kind and, for some kinds, the host or status. Text that matches none goes
 * through video_failure_cause, which picks out one readable line.
 */
#include "video/video_failure.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

constexpr auto CI = QRegularExpression::CaseInsensitiveOption;

bool contains_any(const QString& text, std::initializer_list<const char*> phrases) {
    for (const char* phrase : phrases)
        if (text.contains(QLatin1String(phrase), Qt::CaseInsensitive))
            return true;
    return false;
}

// Empty when the URL has no host part: "example.com/a" without a scheme parses as a path alone.
std::string url_host(const QString& url) {
    return QUrl(url.trimmed()).host().toStdString();
}

} // namespace

DownloadFailure video_failure(const QString& message, const QString& url) {
    DownloadFailure failure;
    failure.technical = message;
    const QString text = message.trimmed();
    // The words of yt-dlp, of the Python library under it and of libcurl, which it may fetch through.
    static const QRegularExpression resolve(QStringLiteral("Could not resolve host: ([^\\s;,]+)"), CI);
    // Takes both wordings: "HTTP Error 404: Not Found" gives 404, "returned error: 503" gives 503.
    static const QRegularExpression status(QStringLiteral("(?:returned error|HTTP error):? (\\d{3})\\b"), CI);
    // The order decides when a message holds several phrases: with both "HTTP Error 503" and
    // "timed out" it is a status, not a timeout. The host is taken from the text here, since it
    // may differ from the one in the URL.
    if (const QRegularExpressionMatch m = resolve.match(text); m.hasMatch()) {
        failure.kind = FailureKind::HostNotFound;
        failure.host = m.captured(1).toStdString();
    } else if (contains_any(text, {"Couldn't resolve host", "Name or service not known",
                                   "nodename nor servname", "No address associated with hostname"})) {
        failure.kind = FailureKind::HostNotFound;
        failure.host = url_host(url);
    } else if (const QRegularExpressionMatch m = status.match(text); m.hasMatch()) {
        failure.kind = FailureKind::HttpStatus;
        failure.http_status = m.captured(1).toInt();
    } else if (contains_any(text, {"No space left on device", "not enough space on the disk"})) {
        failure.kind = FailureKind::DiskFull;
    } else if (contains_any(text, {"timed out", "Timeout was reached"})) {
        failure.kind = FailureKind::TimedOut;
    } else if (contains_any(text,
                            {"Couldn't connect to server", "Connection refused", "Failed to connect to"})) {
        failure.kind = FailureKind::ConnectFailed;
        failure.host = url_host(url);
    } else if (contains_any(text, {"certificate", "SSL peer"})) {
        failure.kind = FailureKind::Tls;
    } else if (contains_any(text, {"Failed writing", "Failure writing"})) {
        failure.kind = FailureKind::WriteFailed;
    } else if (contains_any(text, {"Failure when receiving data", "Recv failure", "Send failure",
                                   "Connection reset", "Connection was reset", "transfer closed with",
                                   "Empty reply from server", "Broken pipe", "unexpected eof"})) {
        failure.kind = FailureKind::ConnectionLost;
    } else {
        // No kind of ours fits: the row says what the tool said went wrong.
        failure.cause = video_failure_cause(message);
    }
    return failure;
}

QString video_failure_cause(const QString& message) {
    const QStringList lines = message.split(u'\n', Qt::SkipEmptyParts);
    QString line;
    for (const QString& l : lines)
        if (l.trimmed().startsWith(QLatin1String("ERROR:"))) {
            line = l.trimmed().mid(6).trimmed();
            // "[youtube] dQw4w9WgXcQ: Video unavailable": the site and the video's id say nothing new.
            static const QRegularExpression site(QStringLiteral("^\\[[^\\]]*\\]\\s*(?:[^\\s:]+:\\s+)?"));
            // The id goes only if a colon follows it directly: "[generic] Unable to download"
            // loses just the bracket and keeps "Unable".
            line.remove(site);
            break;
        }
    // Reached with no error line, or with one that has nothing left after its prefixes.
    if (line.isEmpty() && !lines.isEmpty())
        line = lines.front().trimmed();
    return line;
}
