#pragma once
#include "downloads/download_failure.h"
#include "downloads/download_job.h"
#include "downloads/download_record.h"
#include "downloads/download_status.h"
#include "downloads/transfer_meter.h"
#include "http/http_client.h"
#include "prefs/connection_choice.h"

#include <QObject>
#include <QString>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// What the progress cells of a download show: the bar, the bytes done of the total, and the speed
// and time-left texts the last refresh wrote (with their values, which the table sorts by).
struct ProgressState {
    bool busy = false; // no size known yet: the bar runs with the range 0 to 0
    int value = 0;     // percent, 0 to 100 (100 only once completed)
    std::int64_t done = 0;
    std::int64_t total = 0; // 0: no size known
    QString speed = QStringLiteral("--");
    QString time_left = QStringLiteral("--");
    double speed_value = 0;   // bytes per second, 0 while nothing flows
    double seconds_left = -1; // -1: not known
    // What a running download's job is doing besides moving data, in whole seconds: Connecting,
    // how long so far; Retrying, how long until try `attempt` of `tries`. Only the refresh sets it.
    JobPhase phase = JobPhase::Transferring;
    int phase_seconds = -1; // -1: not known
    int attempt = 0;
    int tries = 0;
    bool operator==(const ProgressState&) const = default;
    // The part the status badge and the line under the name show.
    bool same_activity(const ProgressState& o) const {
        return phase == o.phase && phase_seconds == o.phase_seconds && attempt == o.attempt &&
               tries == o.tries;
    }
};

// What a download's run in this session leaves: the meter of its transfer (the smoothed speed and
// the transfer time) and why it failed. Kept apart from the entry, made when it first runs, so the
// many entries of a long history stay small. Not saved.
struct DownloadRun {
    TransferMeter meter;
    std::optional<DownloadFailure> failure;
};

// A video download's format choice, so a retry fetches the same again: its label, its
// format-selection expression and whether it becomes MP3.
struct VideoFormat {
    QString label;
    QString format_expr;
    bool is_audio_mp3 = false;
    bool operator==(const VideoFormat&) const = default;
};

// A new address the user gave for an unfinished download's file ("Change address..."), tried from
// its next start: the saved bytes of the record's URL go on from it only when it serves the same
// file, and it becomes the record's URL once the transfer takes it. Memory only.
struct AddressChange {
    QString url;             // without a login
    bool start_over = false; // one that serves another file starts the file over instead of asking
    // The download as it was, for the answer that keeps it so.
    DownloadStatus status = DownloadStatus::Paused;
    std::optional<DownloadFailure> failure;
    std::vector<std::string> request_headers;
    qlr_http::Login login;
};

// How a download is fetched, beside its record. The folder is fixed at its first start, so every
// later job (a resume, a retry, the next start of the program) finds its saved progress there.
// The request headers are the browser's session, cookies above all: kept in memory only, never in
// the history, never printed.
struct TransferSetup {
    QString folder;                           // empty until the download first starts
    std::vector<std::string> request_headers; // "Name: value"
    std::string suggested_filename;           // the browser's, used when the server names none
    std::int64_t speed_limit = 0;             // this download's own, in bytes per second; 0: none
    // Its own way to the server ("Connection..."), kept in the notes; none: the Network page's.
    std::optional<ConnectionChoice> connection;
    // The server's login for this run: typed in the login box, taken out of the typed URL, or
    // remembered for the site. Memory only.
    qlr_http::Login login;
    std::optional<VideoFormat> video;         // a video download's format
    QString ffmpeg_path;                      // a video's FFmpeg as found at its start; empty: none yet
    std::optional<AddressChange> new_address; // not yet taken by a transfer
};

// One download: its record (the history file's object, unknown members and their order kept), the
// job last started for it (the download manager owns it), what its progress cells show, and its
// run in this session.
struct DownloadEntry {
    DownloadId id = 0;
    DownloadRecord record;
    std::optional<DownloadStatus> status; // the record's "status" when it is one of the keys
    DownloadJob* job = nullptr;           // stays after it has ended, for the start time
    ProgressState progress;
    TransferSetup transfer;

    std::unique_ptr<DownloadRun> run; // none before it runs in this session

    // Why it failed in this session; null when it did not.
    const DownloadFailure* failure() const { return run && run->failure ? &*run->failure : nullptr; }
};

// Every download of the window by id, newest at row 0, with the queue and the downloads that run.
// Ids count up from 1 and are never reused; rows are only where the table shows an entry now.
// Each change is announced (about_to_*, then the change, then the signal after it) so a table
// model can follow; GUI thread only.
class DownloadList : public QObject {
    Q_OBJECT
public:
    // What a change touched: Activity is progress that also changes what the badge says.
    enum class Change { Status, Record, Progress, Activity };
    Q_ENUM(Change)

    explicit DownloadList(QObject* parent = nullptr);

    // Replaces the whole list with a loaded history (newest first); nothing may be running.
    void load(DownloadHistory records);

    std::size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }

    // A new entry at row 0; every other row moves down one.
    DownloadId add(DownloadRecord record, TransferSetup transfer = {});
    // New entries at rows 0 to n - 1, announced as one change: the list ends as after adding them
    // one by one in the order given (the last at row 0). Their ids, in that order.
    struct NewEntry {
        DownloadRecord record;
        TransferSetup transfer;
    };
    std::vector<DownloadId> add_all(std::vector<NewEntry> entries);
    const DownloadEntry* find(DownloadId id) const;
    // -1 for an id that is not (or no longer) in the list.
    int row_of(DownloadId id) const;
    // 0 for a row outside the list.
    DownloadId id_at(int row) const;
    // The entry at a row inside the list.
    const DownloadEntry& at(int row) const { return _entries[index_of_row(row)]; }

    // The queue, oldest first, and the downloads that count as running, in start order.
    const std::deque<DownloadId>& queue() const { return _queue; }
    const std::vector<DownloadId>& active() const { return _active; }
    void enqueue(DownloadId id);
    // Takes the oldest queued id while fewer than `limit` downloads run (video ones included). A
    // limit below 1 counts as 1, so a hand-edited 0 cannot stall the queue for good. Where `ready`
    // is given, the oldest it accepts: the others keep their places.
    std::optional<DownloadId> take_next_start(int limit, const std::function<bool(DownloadId)>& ready = {});
    // Registers the job and counts the entry as running; a queued one becomes "Waiting...".
    void start(DownloadId id, DownloadJob* job);
    // Loaded entries that were queued, starting or running when the program ended: those that
    // `resumable` accepts become "Queued" and join the queue (the ones that were running first,
    // each group oldest first, the order returned); the others become "Error".
    std::vector<DownloadId> requeue_interrupted(const std::function<bool(const DownloadEntry&)>& resumable);

    // The folder a download's jobs write into, fixed at its first start.
    bool set_folder(DownloadId id, const QString& folder);
    // This download's own limit (bytes per second, 0: none), kept for every later job.
    bool set_speed_limit(DownloadId id, std::int64_t bytes_per_second);
    // Its own connection (none: the Network page's) and the login of this run, for later jobs.
    bool set_connection(DownloadId id, std::optional<ConnectionChoice> choice);
    bool set_login(DownloadId id, qlr_http::Login login);
    // A video download's format (restored from an earlier run).
    bool set_video_format(DownloadId id, const VideoFormat& format);
    // The browser's session sent with every request of the download's later jobs.
    bool set_request_headers(DownloadId id, std::vector<std::string> headers);
    // A new address for its next start, or none to drop one not yet taken.
    bool set_address_change(DownloadId id, std::optional<AddressChange> change);
    // The transfer took the new address: the record shows `url` from now on.
    bool take_address(DownloadId id, const QString& url);

    // Status changes; each returns false and changes nothing where the entry does not allow it.
    // "Waiting..." -> "Downloading" (the job's started event).
    bool mark_started(DownloadId id);
    // A running entry ("Waiting...", "Downloading", "Paused") becomes "Paused" or "Downloading", as
    // its job now is.
    bool set_paused(DownloadId id, bool paused);
    // A "Paused" entry without a running job (paused in an earlier run) becomes "Queued" and joins
    // the queue, so a new job continues from its saved progress.
    bool requeue_paused(DownloadId id);
    // A failed entry, or one paused in an earlier run, with no running job starts again in its own
    // row: "Queued" and in the queue, or (a video, never queued) "Downloading" for the job the
    // caller starts. Its failure goes; its progress cells stay until the new job reports.
    bool retry(DownloadId id, bool queued);
    // A running entry ("Waiting...", "Downloading", "Paused") ends "Completed" with its final
    // name, size, path and duration, or "Error"; either way it stops counting as running.
    bool complete(DownloadId id, const QString& filename, qint64 size, const QString& filepath,
                  const QString& duration);
    // A failure keeps the bar's value, stops its busy animation and keeps the reason.
    bool fail(DownloadId id, DownloadFailure failure = {});
    // The reason of a failed entry loaded from the history (kept beside it from an earlier run).
    bool restore_failure(DownloadId id, DownloadFailure failure);
    // A running entry stops "Paused" without a slot, as one paused in an earlier run: it resumes
    // through the queue.
    bool hold_paused(DownloadId id);

    // True when the cells change.
    bool set_progress(DownloadId id, const ProgressState& progress);
    // The meter of an entry's run, which the refresh feeds; null for an id outside the list.
    TransferMeter* meter(DownloadId id);

    // Takes the entries out of the list, the queue and the running set; their jobs are returned,
    // for the caller to end.
    std::vector<DownloadJob*> remove(const std::vector<DownloadId>& ids);

    // How many records hold this status.
    int count(DownloadStatus status) const { return _counts[std::size_t(status)]; }
    // The job of every entry that has one.
    std::vector<DownloadJob*> jobs() const;

signals:
    void about_to_reset();
    void reset_done();
    void about_to_add(int count); // at rows 0 to count - 1
    void added();
    void about_to_remove(int first_row, int last_row);
    void removed();
    void changed(int row, DownloadList::Change what);

private:
    // Entries are stored oldest first, so an add appends and ids stay sorted for lookups.
    std::size_t index_of_row(int row) const { return _entries.size() - 1 - std::size_t(row); }
    int row_of_index(std::size_t index) const { return int(_entries.size() - 1 - index); }
    DownloadEntry* find_mutable(DownloadId id);
    void set_status(DownloadEntry& entry, DownloadStatus status);
    void count_record(const DownloadEntry& entry, int delta);
    void announce(const DownloadEntry& entry, Change what);

    std::vector<DownloadEntry> _entries;
    std::deque<DownloadId> _queue;
    std::vector<DownloadId> _active;
    std::array<int, std::size(ALL_STATUSES)> _counts{};
    DownloadId _next_id = 1;
};
