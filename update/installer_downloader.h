#pragma once
#include <QMutex>
#include <QString>
#include <QThread>
#include <atomic>
#include <chrono>

// How the name of every installer file ends.
inline constexpr const char* INSTALLER_FILE_SUFFIX = "_QLR_Update.exe";

// Fetches an update installer over https into a new temporary file "...<INSTALLER_FILE_SUFFIX>" on
// its own thread, never more than max_bytes of it (the size the update names). After a failure or
// a cancel the file is deleted: nothing half-fetched stays in the temporary folder.
class InstallerDownloader : public QThread {
    Q_OBJECT
public:
    explicit InstallerDownloader(QString url, qint64 max_bytes, QString ca_file = {},
                                 std::chrono::seconds stall_timeout = std::chrono::seconds(60),
                                 QObject* parent = nullptr);

    // Any thread. The transfer ends at its next progress report and no event follows.
    void cancel() { _cancel = true; }
    bool is_cancelled() const { return _cancel; }
    // The temporary file once created, empty before.
    QString file_path() const;

signals:
    void progress(int percent); // whole percent, only when the server announced a size
    // Named apart from QThread::finished().
    void download_finished(const QString& path);
    void failed(const QString& message);

protected:
    void run() override;

private:
    QString _download(); // the file's path; throws std::runtime_error with the failure's text

    const QString _url;
    const qint64 _max_bytes;
    const QString _ca_file;
    const std::chrono::seconds _stall_timeout;
    std::atomic<bool> _cancel{false};
    mutable QMutex _path_mutex;
    QString _path;
};
