#pragma once
#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>

// What the download list sees of any running download, HTTP or video: the progress fields the
// window polls every 200 ms, the row it currently stands in, and its three events.
// Fields are atomics because the GUI thread reads or writes them while the worker runs.
class DownloadWorker : public QThread {
    Q_OBJECT
public:
    DownloadWorker(int row, const QString& download_path, QObject* parent = nullptr)
        : QThread(parent), row(row), download_path(download_path) {}

    std::atomic<int> row;
    const QString download_path; // the folder this worker writes into, fixed at its start
    std::atomic<std::int64_t> file_size{0};        // 0: no size reported yet
    std::atomic<std::int64_t> total_downloaded{0}; // bytes written, all parts together
    std::atomic<double> start_time{0.0};           // wall-clock seconds since the epoch; 0 until started
    std::atomic<bool> _cancelled{false};           // set when the row is deleted; the worker then sends nothing

    virtual void cancel() { _cancelled = true; }

signals:
    // Named apart from QThread's own started()/finished().
    void download_started(int row);
    void download_finished(int row, const QString& filename, qint64 size);
    void download_error(int row, const QString& message);
};
