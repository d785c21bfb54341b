#include "update/installer_downloader.h"

#include "update/signature_check.h"
#include "update/update_http.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <stdexcept>

namespace {

struct Cancelled {};

std::runtime_error failure(const QString& text) {
    return std::runtime_error(text.toStdString());
}

} // namespace

InstallerDownloader::InstallerDownloader(QString url, QString ca_file, std::chrono::seconds stall_timeout,
                                         QObject* parent)
    : QThread(parent), _url(std::move(url)), _ca_file(std::move(ca_file)), _stall_timeout(stall_timeout) {}

QString InstallerDownloader::file_path() const {
    QMutexLocker lock(&_path_mutex);
    return _path;
}

void InstallerDownloader::run() {
    // Runs on the downloader's own thread; every event is queued to the GUI thread.
    try {
        const QString path = _download();
        if (!_cancel)
            emit download_finished(path);
    } catch (const Cancelled&) {
    } catch (const std::exception& e) {
        if (!_cancel)
            emit failed(QString::fromStdString(e.what()));
    }
}

QString InstallerDownloader::_download() {
    // The installer runs unattended, so it is only ever fetched over a verified connection.
    if (const QString problem = download_url_problem(_url); !problem.isEmpty())
        throw failure(problem);

    QString path;
    {
        QTemporaryFile temp(QDir::tempPath() + QStringLiteral("/tmpXXXXXX_QLR_Update.exe"));
        temp.setAutoRemove(false);
        if (!temp.open())
            throw failure(QStringLiteral("Could not create a temporary file: ") + temp.errorString());
        path = temp.fileName();
    }
    {
        QMutexLocker lock(&_path_mutex);
        _path = path;
    }
    if (_cancel)
        throw Cancelled{};

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw failure(QStringLiteral("Could not open ") + path + QStringLiteral(": ") + file.errorString());

    qint64 written = 0;
    qint64 announced = 0; // the size the server announced; 0: none
    int last_percent = -1;
    QString write_error;
    auto report = [&] {
        if (announced <= 0)
            return;
        const int percent = static_cast<int>(std::min<qint64>(100, written * 100 / announced));
        if (percent != last_percent) {
            last_percent = percent;
            emit progress(percent);
        }
    };

    UpdateHttpRequest request;
    request.url = _url;
    request.ca_file = _ca_file;
    request.https_only = true;
    request.connect_timeout = std::chrono::seconds(30);
    request.stall_timeout = _stall_timeout;
    request.should_abort = [this] { return _cancel.load(); };
    request.on_response = [&](qint64 content_length) {
        announced = std::max<qint64>(content_length, 0);
        report();
    };
    request.on_data = [&](const char* data, size_t size) {
        if (file.write(data, static_cast<qint64>(size)) != static_cast<qint64>(size)) {
            write_error = file.errorString();
            return false;
        }
        written += static_cast<qint64>(size);
        report();
        return true;
    };
    const UpdateHttpResult result = update_http_perform(request);
    file.close();
    if (_cancel)
        throw Cancelled{};
    if (!write_error.isEmpty())
        throw failure(QStringLiteral("Could not write the installer file: ") + write_error);
    if (result.protocol_refused)
        throw failure(QStringLiteral("The update was redirected away from a secure (https) connection."));
    if (!result.ok)
        throw failure(result.error);
    if (file.error() != QFileDevice::NoError)
        throw failure(QStringLiteral("Could not write the installer file: ") + file.errorString());
    if (announced > 0 && written < announced)
        throw failure(
            QStringLiteral("retrieval incomplete: got only %1 out of %2 bytes").arg(written).arg(announced));
    return path;
}
