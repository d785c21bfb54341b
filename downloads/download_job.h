#pragma once
#include "download_engine/file_naming.h"
#include "downloads/download_failure.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <vector>

// A download's identity from the moment it is added until it is deleted; never reused within a run.
using DownloadId = quint64;

// The answer to the question whether an existing file may be replaced.
using OverwriteAction = download_engine::OverwriteAction;

// What a running job is doing besides moving data, as far as it knows.
enum class JobPhase {
    Transferring, // data flows, or the job does not tell
    Connecting,   // no byte has come since the start, the answer, a resume or a back-off
    Asking,       // it waits for the answer to its file-exists question
    Retrying,     // it waits before trying again after a failed request
};

// What a running job has done, in raw numbers; the window turns them into texts.
struct JobProgress {
    std::int64_t done = 0; // bytes written so far
    std::int64_t size = 0; // the expected size; 0: not known yet
    double start_time = 0; // wall-clock seconds at which the run began; 0: not begun
    JobPhase phase = JobPhase::Transferring;
    double phase_since = 0; // wall-clock seconds at which the phase began; 0: not known
    double retry_at = 0;    // Retrying: wall-clock seconds at which the next try begins
    int attempt = 0;        // Retrying: that try, counted from 1, of `tries`
    int tries = 0;
    bool operator==(const JobProgress&) const = default;
};

// What a running job knows of its transfer beyond the numbers, for the details the window shows:
// the server's answer and the speed of each connection. Empty where a job knows none of it.
struct JobDetails {
    QString server;                        // the server's Server header
    QString etag;                          // the file's ETag
    std::vector<double> connection_speeds; // bytes per second of each connection receiving now
};

// One run of one download, HTTP or video, as the download manager sees it: started once, it
// reports through its signals, which reach the GUI thread queued, and ends with download_finished,
// download_error or (cancelled) with nothing; job_ended follows in every case. Every member is
// called on the GUI thread.
class DownloadJob : public QObject {
    Q_OBJECT
public:
    DownloadJob(DownloadId download_id, const QString& download_path, QObject* parent = nullptr)
        : QObject(parent), download_id(download_id), download_path(download_path) {}

    const DownloadId download_id;
    const QString download_path; // the folder this job writes into

    virtual void start() = 0;
    virtual bool is_running() const = 0;
    // Blocks until the job has ended; false when it still runs after `timeout_ms` (quit, tests).
    virtual bool wait(int timeout_ms) = 0;
    // Ends the job; it reports nothing more.
    virtual void cancel() = 0;
    // Ends it as cancel() does and removes what the unfinished download keeps on the disk.
    virtual void discard() { cancel(); }

    // An HTTP transfer: it pauses, takes a limit of its own, and keeps a working file and saved
    // progress until it finishes, from which a later job continues. A video job does none of it.
    virtual bool resumable() const { return false; }
    virtual void pause() {}
    virtual void resume() {}
    virtual bool is_paused() const { return false; }
    // Its own limit in bytes per second (0: none); may change while it runs.
    virtual void set_speed_limit(std::int64_t /*bytes_per_second*/) {}
    virtual std::int64_t speed_limit() const { return 0; }
    // The answer to its file_exists question; the job waits for it.
    virtual void answer(OverwriteAction /*action*/) {}

    virtual JobProgress progress() const = 0;
    virtual JobDetails details() const { return {}; }
    // Why it failed: valid once download_error has been sent.
    virtual DownloadFailure failure() const = 0;

signals:
    // Named apart from QThread's started()/finished(). Each carries the job's download id.
    void download_started(DownloadId id);
    void file_exists(DownloadId id, const QString& filename);
    void download_finished(DownloadId id, const QString& filename, qint64 size);
    void download_error(DownloadId id, const QString& message);
    // Continuing under a new address, the transfer now holds its saved bytes under `url` (the new
    // address without a login): the download's record takes it. `kept`: the bytes went on from
    // there; otherwise the file starts over, `check` saying why.
    void address_taken(DownloadId id, const QString& url, bool kept,
                       const download_engine::AddressCheck& check);
    // Nothing more comes from it; is_running() is false by now.
    void job_ended();
};
