#include "download_engine/download_thread.h"

#include "download_engine/download_engine.h"
#include "download_engine/file_join.h"
#include "download_engine/file_naming.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>

namespace {

// Workers still alive when the process exits are cancelled and joined before the libraries they
// use go away, so a window that quits without waiting for its transfers ends cleanly.
struct LiveWorkers {
    std::mutex mutex;
    std::set<DownloadThread*> workers;
    ~LiveWorkers() {
        std::lock_guard lock(mutex);
        for (DownloadThread* w : workers)
            w->cancel();
        for (DownloadThread* w : workers)
            w->wait(QDeadlineTimer(5000));
    }
};
LiveWorkers& live_workers() {
    static LiveWorkers instance;
    return instance;
}

} // namespace

DownloadThread::DownloadThread(const QString& url, DownloadId download_id, const QString& download_path,
                               int num_threads, QObject* parent)
    : DownloadWorker(download_id, download_path, parent), url(url), num_threads(num_threads) {
    {
        std::lock_guard lock(live_workers().mutex);
        live_workers().workers.insert(this);
    }
    // Quitting abandons the transfer: end it at its next block or progress tick.
    if (auto* app = QCoreApplication::instance())
        connect(
            app, &QCoreApplication::aboutToQuit, this, [this] { cancel(); }, Qt::DirectConnection);
}

DownloadThread::~DownloadThread() {
    {
        std::lock_guard lock(live_workers().mutex);
        live_workers().workers.erase(this);
    }
    if (isRunning()) {
        cancel();
        wait();
    }
}

void DownloadThread::run() {
    emit download_started(download_id); // queued to the GUI thread, like every event below
    start_time = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    try {
        const std::string url_text = url.toStdString();
        const std::string name = download_engine::sanitize_filename({}, url_text);
        const QString qname = QString::fromStdString(name);
        std::string action = "ask";
        std::error_code ec;
        const auto target = download_engine::detail::to_path(download_path.toStdString()) /
                            download_engine::detail::to_path(name);
        if (std::filesystem::exists(target, ec)) {
            emit file_exists(download_id, qname);
            int answer = Ask;
            while ((answer = overwrite_action.load()) == Ask) {
                if (_cancelled)
                    return;
                QThread::msleep(answer_poll_ms);
            }
            if (_cancelled)
                return;
            if (answer == Cancel) {
                emit download_error(download_id, QStringLiteral("Download cancelled by user."));
                return;
            }
            action = answer == Rename ? "rename" : "overwrite";
        }

        download_engine::TransferOptions options = transfer_options;
        options.is_cancelled = [this] { return _cancelled.load(); };
        // Runs on the range threads: one flag test and one atomic addition unless paused.
        auto progress = [this](std::int64_t count) {
            while (_is_paused && !_cancelled)
                QThread::msleep(100);
            if (_cancelled)
                throw download_engine::TransferCancelled();
            total_downloaded.fetch_add(count);
        };
        auto size = [this](std::int64_t s) { file_size = s; };

        const auto result = download_engine::start_download(
            url_text, download_path.toStdString(), num_threads, progress, action, name, size, options);
        if (_cancelled)
            return;
        emit download_finished(download_id, QString::fromStdString(result.filename), result.size);
    } catch (const download_engine::TransferCancelled&) {
        // A deleted download or a quitting program: nobody waits for an answer.
    } catch (const std::exception& e) {
        if (!_cancelled)
            emit download_error(download_id, QString::fromUtf8(e.what()));
    }
}
