#pragma once
#include "downloads/download_job.h"

class QThread;

// A job whose run() goes on a thread of its own, started once. job_ended follows the end of the
// thread, on the GUI thread.
class ThreadedJob : public DownloadJob {
    Q_OBJECT
public:
    using DownloadJob::DownloadJob;
    ~ThreadedJob() override;

    void start() override;
    bool is_running() const override;
    bool wait(int timeout_ms) override;

protected:
    // The job's work, on its own thread; every event it sends reaches the GUI thread queued.
    virtual void run() = 0;
    // For a job's destructor: cancels a run still going and waits for its end, before the members
    // it uses go.
    void stop_thread();

private:
    QThread* _thread = nullptr;
};
