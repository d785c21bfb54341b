#include "downloads/download_failure.h"

#include "translations/locale_format.h"
#include "translations/translations.h"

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

QString url_host(const QString& url) {
    return QUrl(url.trimmed()).host();
}

} // namespace

DownloadFailure failure_from_message(const QString& message, const QString& url) {
    DownloadFailure failure;
    failure.technical = message;
    QString text = message.trimmed();
    if (text == QLatin1String("Download cancelled by user.")) {
        failure.kind = FailureKind::Cancelled;
        return failure;
    }

    // The engine names the step before the cause; the cause decides, the step only tells a write
    // failure from a network one.
    static const QRegularExpression step(
        QStringLiteral("^(Network error on part \\d+|Disk write error on part \\d+|Error merging files): "));
    bool writing = false;
    if (const QRegularExpressionMatch m = step.match(text); m.hasMatch()) {
        writing = !m.captured(1).startsWith(QLatin1String("Network"));
        text = text.mid(m.capturedLength());
    }

    static const QRegularExpression resolve(QStringLiteral("Could not resolve host: ([^\\s;,]+)"), CI);
    static const QRegularExpression status(QStringLiteral("(?:returned error|HTTP error):? (\\d{3})\\b"), CI);
    if (const QRegularExpressionMatch m = resolve.match(text); m.hasMatch()) {
        failure.kind = FailureKind::HostNotFound;
        failure.host = m.captured(1);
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
        failure.kind = FailureKind::Timeout;
    } else if (contains_any(text,
                            {"Couldn't connect to server", "Connection refused", "Failed to connect to"})) {
        failure.kind = FailureKind::ConnectRefused;
        failure.host = url_host(url);
    } else if (contains_any(text, {"certificate", "SSL peer"})) {
        failure.kind = FailureKind::Tls;
    } else if (writing || contains_any(text, {"Failed writing", "Failure writing"})) {
        failure.kind = FailureKind::WriteFailed;
    } else if (contains_any(text, {"Failure when receiving data", "Recv failure", "Send failure",
                                   "Connection reset", "Connection was reset", "transfer closed with",
                                   "Empty reply from server", "Broken pipe", "unexpected eof",
                                   "the server sent"})) {
        failure.kind = FailureKind::ConnectionLost;
    }
    return failure;
}

DownloadFailure failure_from_transfer(const download_engine::FailureKind kind, long http_status,
                                      const QString& host, const QString& technical, const QString& url) {
    using Engine = download_engine::FailureKind;
    DownloadFailure failure;
    failure.technical = technical;
    // A proxy's failure names the proxy or nothing, never the server of the URL.
    const bool proxy = kind == Engine::ProxyLogin || kind == Engine::ProxyFailed;
    failure.host = host.isEmpty() && !proxy ? url_host(url) : host;
    switch (kind) {
    case Engine::HttpStatus:
        failure.kind = FailureKind::HttpStatus;
        failure.http_status = int(http_status);
        break;
    case Engine::HostNotFound:
        failure.kind = FailureKind::HostNotFound;
        break;
    case Engine::ConnectFailed:
        failure.kind = FailureKind::ConnectRefused;
        break;
    case Engine::TimedOut:
        failure.kind = FailureKind::Timeout;
        break;
    case Engine::ConnectionDropped:
    case Engine::ShortBody:
        failure.kind = FailureKind::ConnectionLost;
        break;
    case Engine::TlsError:
        failure.kind = FailureKind::Tls;
        break;
    case Engine::DiskFull: {
        // Known before the transfer ("... X MB needed, Y MB free"), or the disk filled up while writing.
        static const QRegularExpression space(QStringLiteral("([\\d.]+) MB needed, ([\\d.]+) MB free"));
        if (const QRegularExpressionMatch m = space.match(technical); m.hasMatch()) {
            failure.kind = FailureKind::NoSpace;
            failure.needed = qint64(m.captured(1).toDouble() * 1048576.0);
            failure.free = qint64(m.captured(2).toDouble() * 1048576.0);
        } else {
            failure.kind = FailureKind::DiskFull;
        }
        break;
    }
    case Engine::DiskError:
        failure.kind = FailureKind::WriteFailed;
        break;
    case Engine::FileChanged:
        failure.kind = FailureKind::FileChanged;
        break;
    case Engine::UserCancelled:
        failure.kind = FailureKind::Cancelled;
        break;
    case Engine::ProxyLogin:
        failure.kind = FailureKind::ProxyLogin;
        break;
    case Engine::ProxyFailed:
        failure.kind = FailureKind::ProxyFailed;
        break;
    case Engine::BadUrl:
    case Engine::RangeRefused:
    case Engine::Other:
        // The text may still name a cause the engine did not classify (a write failure, say).
        return failure_from_message(technical, url);
    }
    return failure;
}

QString failure_cause(const QString& technical) {
    const QStringList lines = technical.split(u'\n', Qt::SkipEmptyParts);
    QString line;
    for (const QString& l : lines)
        if (l.trimmed().startsWith(QLatin1String("ERROR:"))) {
            line = l.trimmed().mid(6).trimmed();
            // "[youtube] dQw4w9WgXcQ: Video unavailable": the site and the video's id say nothing new.
            static const QRegularExpression site(QStringLiteral("^\\[[^\\]]*\\]\\s*(?:[^\\s:]+:\\s+)?"));
            line.remove(site);
            break;
        }
    if (line.isEmpty() && !lines.isEmpty())
        line = lines.front().trimmed();
    return line;
}

QString failure_text(const DownloadFailure& f, const QString& code) {
    const auto text = [&](const char* key, const QVariantMap& values = {}) {
        return translate(code, QString::fromLatin1(key), values);
    };
    switch (f.kind) {
    case FailureKind::Cancelled:
        return text("err_cancelled");
    case FailureKind::HttpStatus:
        if (f.http_status == 404)
            return text("err_http_404");
        return text("err_http_status", {{QStringLiteral("status"), f.http_status}});
    case FailureKind::HostNotFound:
        if (f.host.isEmpty())
            break;
        return text("err_host_not_found", {{QStringLiteral("host"), f.host}});
    case FailureKind::ConnectRefused:
        if (f.host.isEmpty())
            break;
        return text("err_connect_refused", {{QStringLiteral("host"), f.host}});
    case FailureKind::Timeout:
        return text("err_timeout");
    case FailureKind::ConnectionLost:
        return text("err_connection_lost");
    case FailureKind::Tls:
        return text("err_tls");
    case FailureKind::DiskFull:
        return text("err_disk_full");
    case FailureKind::WriteFailed:
        return text("err_write_failed");
    case FailureKind::FileChanged:
        return text("err_file_changed");
    case FailureKind::NoSpace:
        return text("err_no_space", {{QStringLiteral("needed"), size_text(f.needed, code)},
                                     {QStringLiteral("free"), size_text(f.free, code)}});
    case FailureKind::ProxyLogin:
        return text("err_proxy_login", {{QStringLiteral("host"), f.host}});
    case FailureKind::ProxyFailed:
        if (f.host.isEmpty())
            return text("err_proxy_missing");
        return text("err_proxy_failed", {{QStringLiteral("host"), f.host}});
    case FailureKind::Other:
        if (!f.cause.isEmpty())
            return text("err_failed_cause", {{QStringLiteral("cause"), f.cause}});
        break;
    }
    return text("err_failed");
}
