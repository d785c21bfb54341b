#include "downloads/download_thread.h"

#include <QCoreApplication>
#include <QDateTime>
#include <set>

namespace engine = download_engine;

namespace {

double now_seconds() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Jobs still alive when the process exits are cancelled and joined before the libraries they use
// go away, so a window that quits without waiting for its transfers ends cleanly.
struct LiveJobs {
    std::mutex mutex;
    std::set<DownloadThread*> jobs;
    ~LiveJobs() {
        std::lock_guard lock(mutex);
        for (DownloadThread* job : jobs)
            job->cancel();
        for (DownloadThread* job : jobs)
            job->wait(5000);
    }
};
LiveJobs& live_jobs() {
    static LiveJobs instance;
    return instance;
}

} // namespace

DownloadThread::DownloadThread(const QString& url, DownloadId download_id, const QString& download_path,
                               int num_threads, QObject* parent)
    : ThreadedJob(download_id, download_path, parent), url(url), num_threads(num_threads) {
    {
        std::lock_guard lock(live_jobs().mutex);
        live_jobs().jobs.insert(this);
    }
    // Quitting ends the transfer with its progress saved, so the next start continues it.
    if (auto* app = QCoreApplication::instance())
        connect(
            app, &QCoreApplication::aboutToQuit, this, [this] { cancel(); }, Qt::DirectConnection);
}

DownloadThread::~DownloadThread() {
    {
        std::lock_guard lock(live_jobs().mutex);
        live_jobs().jobs.erase(this);
    }
    stop_thread();
}

void DownloadThread::cancel() {
    {
        // Under the lock, so a transfer about to sleep on the answer cannot miss it.
        std::lock_guard lock(_answer_mutex);
        _cancelled = true;
    }
    _answer_given.notify_all();
}

void DownloadThread::discard() {
    _discard = true;
    cancel();
}

void DownloadThread::set_phase(JobPhase phase) {
    _phase_since = now_seconds();
    _phase = phase;
}

void DownloadThread::resume() {
    _is_paused = false;
    // The connections were closed: nothing flows until the server answers again.
    if (_phase != JobPhase::Asking)
        set_phase(JobPhase::Connecting);
}

void DownloadThread::answer(OverwriteAction action) {
    if (action == Ask)
        return;
    {
        std::lock_guard lock(_answer_mutex);
        _answer = action;
    }
    _answer_given.notify_all();
}

OverwriteAction DownloadThread::wait_for_answer(const std::string& name) {
    {
        std::lock_guard lock(_answer_mutex);
        _answer.reset();
    }
    set_phase(JobPhase::Asking);
    emit file_exists(download_id, QString::fromStdString(name));
    std::unique_lock lock(_answer_mutex);
    _answer_given.wait(lock, [this] { return _answer || _cancelled; });
    if (_cancelled)
        throw engine::TransferCancelled();
    set_phase(JobPhase::Connecting);
    return *_answer;
}

void DownloadThread::set_global_speed_limit(std::int64_t bytes_per_second) {
    engine::global_limiter().set_rate(bytes_per_second);
}

int DownloadThread::remove_unfinished(const QString& url, const QString& download_path) {
    return engine::remove_unfinished(url.toStdString(), download_path.toStdString());
}

JobProgress DownloadThread::progress() const {
    JobProgress p{_total_downloaded.load(), _file_size.load(), _start_time.load()};
    p.phase = _phase.load();
    p.phase_since = _phase_since.load();
    if (p.phase == JobPhase::Retrying) {
        p.retry_at = _retry_at.load();
        p.attempt = _attempt.load();
        p.tries = _tries.load();
    }
    return p;
}

JobDetails DownloadThread::details() const {
    std::lock_guard lock(_details_mutex);
    return _details;
}

DownloadFailure DownloadThread::failure() const {
    std::lock_guard lock(_failure_mutex);
    return _failure;
}

void DownloadThread::run() {
    // The transfer's own thread from here; every event reaches the GUI thread queued.
    emit download_started(download_id);
    _start_time = now_seconds();
    set_phase(JobPhase::Connecting);
    const auto fail = [this](const DownloadFailure& failure) {
        {
            std::lock_guard lock(_failure_mutex);
            _failure = failure;
        }
        emit download_error(download_id, failure.technical);
    };
    try {
        engine::DownloadRequest request;
        request.url = url.toStdString();
        request.folder = download_path.toStdString();
        request.connections = num_threads;
        request.headers = request_headers;
        request.resume = resume_saved;
        request.continue_from = continue_from.toStdString();
        request.if_other_file = start_over_if_other ? engine::DownloadRequest::IfOtherFile::StartOver
                                                    : engine::DownloadRequest::IfOtherFile::Keep;
        request.fallback_filename = suggested_filename;
        request.proxy = proxy;
        request.login = login;
        request.ask = [this](const std::string& name) { return wait_for_answer(name); };

        engine::TransferOptions options = transfer_options;
        _limiter.set_clock(options.clock); // the job's own limit waits as its transfer does
        options.is_cancelled = [this] { return _cancelled.load(); };
        options.is_paused = [this] { return _is_paused.load(); };
        options.discard_on_cancel = [this] { return _discard.load(); };
        options.limiter = &_limiter;
        engine::Callbacks callbacks;
        // Runs on the connection threads: one atomic addition.
        callbacks.progress = [this](std::int64_t count) { _total_downloaded.fetch_add(count); };
        callbacks.size = [this](std::int64_t s) { _file_size = s; };
        callbacks.notice = [](const std::string& line) { qWarning("%s", line.c_str()); };
        // Run on the connection threads: a look at one atomic per block, a store on a change.
        callbacks.received = [this](std::int64_t) {
            if (_phase.load(std::memory_order_relaxed) != JobPhase::Transferring)
                set_phase(JobPhase::Transferring);
        };
        callbacks.retrying = [this](const engine::RetryWait& wait) {
            _retry_at = now_seconds() + double(wait.wait_ms) / 1000.0;
            _attempt = wait.attempt;
            _tries = wait.tries;
            set_phase(JobPhase::Retrying);
        };
        // On the transfer's threads; the GUI thread reads them through details().
        callbacks.info = [this](const engine::TransferInfo& info) {
            std::lock_guard lock(_details_mutex);
            _details.server = QString::fromStdString(info.server);
            _details.etag = QString::fromStdString(info.etag);
        };
        callbacks.connections = [this](const std::vector<double>& speeds) {
            std::lock_guard lock(_details_mutex);
            _details.connection_speeds = speeds;
        };
        if (!continue_from.isEmpty())
            callbacks.address_taken = [this](bool kept, const engine::AddressCheck& check) {
                emit address_taken(download_id,
                                   QString::fromStdString(qlr_http::split_url_login(url.toStdString()).url),
                                   kept, check);
            };

        const auto result = engine::start_download(request, callbacks, options);
        if (_cancelled)
            return;
        emit download_finished(download_id, QString::fromStdString(result.filename), result.size);
    } catch (const engine::TransferCancelled&) {
        // A deleted download or a quitting program: nobody waits for an answer.
    } catch (const engine::TransferError& e) {
        if (!_cancelled)
            fail(download_failure(e.failure()));
    } catch (const std::exception& e) {
        if (!_cancelled)
            fail(download_failure({.kind = engine::FailureKind::Other, .detail = e.what()}));
    }
}
