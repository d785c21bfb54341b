#include "downloads/threaded_job.h"

#include <QThread>

ThreadedJob::~ThreadedJob() {
    // The job's own destructor has stopped it already (cancel() is no longer the job's here).
    if (_thread)
        _thread->wait();
    delete _thread;
}

void ThreadedJob::start() {
    if (_thread)
        return; // started once, never again
    _thread = QThread::create([this] { run(); });
    // Emitted by the ending thread, handled where this job lives.
    connect(_thread, &QThread::finished, this, &DownloadJob::job_ended);
    _thread->start();
}

bool ThreadedJob::is_running() const {
    return _thread && _thread->isRunning();
}

bool ThreadedJob::wait(int timeout_ms) {
    return !_thread || _thread->wait(QDeadlineTimer(timeout_ms));
}

void ThreadedJob::stop_thread() {
    if (_thread && !_thread->isFinished()) {
        cancel();
        _thread->wait();
    }
}
