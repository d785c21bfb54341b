#include "download_engine/download_thread.h"

#include <QCoreApplication>
#include <QDateTime>
#include <set>

namespace engine = download_engine;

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
    // Quitting ends the transfer with its progress saved, so the next start continues it.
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

void DownloadThread::set_global_speed_limit(std::int64_t bytes_per_second) {
    engine::global_limiter().set_rate(bytes_per_second);
}

void DownloadThread::discard_unfinished() {
    _discard = true;
    cancel();
}

int DownloadThread::remove_unfinished(const QString& url, const QString& download_path) {
    return engine::remove_unfinished(url.toStdString(), download_path.toStdString());
}

DownloadThread::Failure DownloadThread::failure() const {
    std::lock_guard lock(_failure_mutex);
    return _failure;
}

void DownloadThread::run() {
    emit download_started(download_id); // queued to the GUI thread, like every event below
    start_time = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    try {
        engine::DownloadRequest request;
        request.url = url.toStdString();
        request.folder = download_path.toStdString();
        request.connections = num_threads;
        request.headers = request_headers;
        request.resume = resume_saved;
        request.fallback_filename = suggested_filename;
        // Asked on this thread; the window answers through overwrite_action.
        request.ask = [this](const std::string& name) {
            overwrite_action = Ask;
            emit file_exists(download_id, QString::fromStdString(name));
            OverwriteAction answer = Ask;
            while ((answer = overwrite_action.load()) == Ask) {
                if (_cancelled)
                    throw engine::TransferCancelled();
                QThread::msleep(answer_poll_ms);
            }
            if (_cancelled)
                throw engine::TransferCancelled();
            return answer;
        };

        engine::TransferOptions options = transfer_options;
        options.is_cancelled = [this] { return _cancelled.load(); };
        options.is_paused = [this] { return _is_paused.load(); };
        options.discard_on_cancel = [this] { return _discard.load(); };
        options.limiter = &_limiter;
        engine::Callbacks callbacks;
        // Runs on the connection threads: one atomic addition.
        callbacks.progress = [this](std::int64_t count) { total_downloaded.fetch_add(count); };
        callbacks.size = [this](std::int64_t s) { file_size = s; };
        callbacks.notice = [](const std::string& line) { qWarning("%s", line.c_str()); };

        const auto result = engine::start_download(request, callbacks, options);
        if (_cancelled)
            return;
        emit download_finished(download_id, QString::fromStdString(result.filename), result.size);
    } catch (const engine::TransferCancelled&) {
        // A deleted download or a quitting program: nobody waits for an answer.
    } catch (const engine::TransferError& e) {
        if (_cancelled)
            return;
        {
            std::lock_guard lock(_failure_mutex);
            _failure = {e.kind(), e.status(), QString::fromStdString(e.host()), QString::fromUtf8(e.what())};
        }
        emit download_error(download_id, QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        if (_cancelled)
            return;
        {
            std::lock_guard lock(_failure_mutex);
            _failure = {engine::FailureKind::Other, 0, {}, QString::fromUtf8(e.what())};
        }
        emit download_error(download_id, QString::fromUtf8(e.what()));
    }
}
