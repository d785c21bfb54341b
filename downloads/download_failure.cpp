#include "downloads/download_failure.h"

#include "translations/locale_format.h"
#include "translations/translations.h"

DownloadFailure download_failure(const download_engine::Failure& failure) {
    DownloadFailure f;
    static_cast<download_engine::Failure&>(f) = failure;
    f.technical = QString::fromStdString(download_engine::failure_text(failure));
    return f;
}

namespace {

// Why a new address was not taken for the saved file.
QString other_file_text(const download_engine::AddressCheck& check, const QString& code) {
    using download_engine::SameFile;
    const auto text = [&](const char* key, const QVariantMap& values = {}) {
        return translate(code, QString::fromLatin1(key), values);
    };
    switch (check.verdict) {
    case SameFile::SizeUnknown:
        return text("err_other_size_unknown");
    case SameFile::SizeDiffers:
        return text("err_other_size", {{QStringLiteral("new"), count_text(check.new_size, code)},
                                       {QStringLiteral("saved"), count_text(check.saved_size, code)}});
    case SameFile::TagDiffers:
        return text("err_other_version");
    case SameFile::RangesIgnored:
        return text("err_other_no_ranges");
    case SameFile::RangeUnsatisfiable:
        return text("err_other_range_refused");
    case SameFile::BytesDiffer:
        return text("err_other_bytes");
    case SameFile::Yes:
        break;
    }
    return text("err_failed");
}

} // namespace

QString failure_text(const DownloadFailure& f, const QString& code) {
    const auto text = [&](const char* key, const QVariantMap& values = {}) {
        return translate(code, QString::fromLatin1(key), values);
    };
    const QString host = QString::fromStdString(f.host);
    switch (f.kind) {
    case FailureKind::Cancelled:
        return text("err_cancelled");
    case FailureKind::HttpStatus:
        if (f.http_status == 404)
            return text("err_http_404");
        return text("err_http_status", {{QStringLiteral("status"), int(f.http_status)}});
    case FailureKind::HostNotFound:
        if (host.isEmpty())
            break;
        return text("err_host_not_found", {{QStringLiteral("host"), host}});
    case FailureKind::ConnectFailed:
        if (host.isEmpty())
            break;
        return text("err_connect_refused", {{QStringLiteral("host"), host}});
    case FailureKind::TimedOut:
        return text("err_timeout");
    case FailureKind::ConnectionLost:
        return text("err_connection_lost");
    case FailureKind::Tls:
        return text("err_tls");
    case FailureKind::DiskFull:
        // Known before the transfer: how much the file needs and how much is free.
        if (f.needed >= 0)
            return text("err_no_space",
                        {{QStringLiteral("needed"), size_text(f.needed, code)},
                         {QStringLiteral("free"), size_text(std::max<qint64>(f.free, 0), code)}});
        return text("err_disk_full");
    case FailureKind::WriteFailed:
        return text("err_write_failed");
    case FailureKind::ProxyLogin:
        return text("err_proxy_login", {{QStringLiteral("host"), host}});
    case FailureKind::ProxyFailed:
        // A proxy chosen without its host.
        if (host.isEmpty())
            return text("err_proxy_missing");
        return text("err_proxy_failed", {{QStringLiteral("host"), host}});
    case FailureKind::OtherFile:
        return other_file_text(f.address, code);
    case FailureKind::Other:
        if (!f.cause.isEmpty())
            return text("err_failed_cause", {{QStringLiteral("cause"), f.cause}});
        break;
    case FailureKind::BadUrl:
    case FailureKind::InsecureRedirect:
    case FailureKind::BadLength:
    case FailureKind::RangeRefused:
        break;
    }
    return text("err_failed");
}
