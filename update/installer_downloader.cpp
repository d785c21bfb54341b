#include "update/installer_downloader.h"

#include "update/signature_check.h"
#include "update/update_http.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <stdexcept>

#ifdef Q_OS_WIN
#include <QRandomGenerator>
#include <windows.h>

#include "common/private_acl.h"
#endif

namespace {

struct Cancelled {};

std::runtime_error failure(const QString& text) {
    return std::runtime_error(text.toStdString());
}

// A new file in the temporary folder that only this user can write: what lies in it is run once
// it has been checked. QTemporaryFile makes it 0600; on Windows it would take the folder's access
// list, which a TEMP moved to a shared folder opens to others, so it is made with the user's own.
QString create_installer_file() {
#ifdef Q_OS_WIN
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString path = QDir::tempPath() + QStringLiteral("/tmp") +
                             QString::number(QRandomGenerator::system()->generate64(), 16) +
                             QLatin1String(INSTALLER_FILE_SUFFIX);
        const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                                     GENERIC_WRITE, 0, private_acl::attributes(), CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return path;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    throw failure(QStringLiteral("Could not create a temporary file in ") +
                  QDir::toNativeSeparators(QDir::tempPath()));
#else
    QTemporaryFile temp(QDir::tempPath() + QStringLiteral("/tmpXXXXXX") +
                        QLatin1String(INSTALLER_FILE_SUFFIX));
    temp.setAutoRemove(false);
    if (!temp.open())
        throw failure(QStringLiteral("Could not create a temporary file: ") + temp.errorString());
    return temp.fileName();
#endif
}

} // namespace

InstallerDownloader::InstallerDownloader(QString url, qint64 max_bytes, QString ca_file,
                                         std::chrono::seconds stall_timeout, QObject* parent)
    : QThread(parent), _url(std::move(url)), _max_bytes(max_bytes), _ca_file(std::move(ca_file)),
      _stall_timeout(stall_timeout) {}

QString InstallerDownloader::file_path() const {
    QMutexLocker lock(&_path_mutex);
    return _path;
}

void InstallerDownloader::run() {
    // Runs on the downloader's own thread; every event is queued to the GUI thread.
    try {
        const QString path = _download();
        if (!_cancel) {
            emit download_finished(path);
            return;
        }
    } catch (const Cancelled&) {
    } catch (const std::exception& e) {
        if (!_cancel)
            emit failed(QString::fromStdString(e.what()));
    }
    // Failed or cancelled: what was written is of no use and would stay in the temporary folder.
    if (const QString path = file_path(); !path.isEmpty())
        QFile::remove(path);
}

QString InstallerDownloader::_download() {
    // The installer runs unattended, so it is only ever fetched over a verified connection.
    if (const QString problem = download_url_problem(_url); !problem.isEmpty())
        throw failure(problem);

    const QString path = create_installer_file();
    {
        QMutexLocker lock(&_path_mutex);
        _path = path;
    }
    if (_cancel)
        throw Cancelled{};
    if (_max_bytes <= 0)
        throw failure(QStringLiteral("The update names no installer size."));

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw failure(QStringLiteral("Could not open ") + path + QStringLiteral(": ") + file.errorString());

    qint64 written = 0;
    qint64 announced = 0; // the size the server announced; 0: none
    int last_percent = -1;
    QString write_error;
    bool too_large = false;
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
        // Never more than the update named: a larger answer ends here, not after filling the disk.
        if (announced > _max_bytes || written + qint64(size) > _max_bytes) {
            too_large = true;
            return false;
        }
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
    if (too_large)
        throw failure(
            QStringLiteral("The installer is larger than the %1 bytes the update names.").arg(_max_bytes));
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
