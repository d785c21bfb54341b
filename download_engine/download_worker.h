#pragma once
#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>

// A download's identity from the moment it is added until it is deleted; never reused within a run.
using DownloadId = quint64;

// What the download list sees of any running download, HTTP or video: the progress fields the
// window polls every 200 ms, the id of the download it works for, and its three events.
// Fields are atomics because the GUI thread reads or writes them while the worker runs.
class DownloadWorker : public QThread {
    Q_OBJECT
public:
    DownloadWorker(DownloadId download_id, const QString& download_path, QObject* parent = nullptr)
        : QThread(parent), download_id(download_id), download_path(download_path) {}

    const DownloadId download_id;
    const QString download_path;                   // the folder this worker writes into, fixed at its start
    std::atomic<std::int64_t> file_size{0};        // 0: no size reported yet
    std::atomic<std::int64_t> total_downloaded{0}; // bytes written, all parts together
    std::atomic<double> start_time{0.0};           // wall-clock seconds since the epoch; 0 until started
    std::atomic<bool> _cancelled{false};           // set when its download is deleted; it then sends nothing

    virtual void cancel() { _cancelled = true; }

signals:
    // Named apart from QThread's own started()/finished(). Each carries the worker's download id.
    void download_started(DownloadId id);
    void download_finished(DownloadId id, const QString& filename, qint64 size);
    void download_error(DownloadId id, const QString& message);
};
