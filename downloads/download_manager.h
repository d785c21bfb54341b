#pragma once
#include "download_engine/clock.h"
#include "downloads/download_job.h"
#include "downloads/download_list.h"
#include "prefs/secret_store.h"
#include "prefs/settings_store.h"

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// What an HTTP job is made from.
struct HttpJobSetup {
    DownloadId id = 0;
    QString url;
    QString folder;
    int connections = 8;
    int tries = 5;
    std::vector<std::string> request_headers; // "Name: value", the browser's session
    std::string suggested_filename;
    std::int64_t speed_limit = 0; // this download's own, bytes per second; 0: none
    // The way to the server (none: the system's proxy, looked up on the job's thread) and the login.
    std::optional<qlr_http::Proxy> proxy;
    qlr_http::Login login;
    download_engine::Clock* clock =
        nullptr; // what its limits and back-off wait on; nullptr: the steady clock
    // Under a new address: the download's earlier one, whose saved bytes `url` continues when it
    // serves the same file, and whether one that does not starts the file over in its place.
    QString continue_from;
    bool start_over_if_other = false;
};

// What a video job is made from: the format choice's expression and MP3 flag, and FFmpeg.
struct VideoJobSetup {
    DownloadId id = 0;
    QString url;
    QString folder;
    QString format_expr;
    bool is_audio_mp3 = false;
    QString ffmpeg_path; // empty: none
};

using HttpJobFactory = std::function<std::unique_ptr<DownloadJob>(const HttpJobSetup&)>;
using VideoJobFactory = std::function<std::unique_ptr<DownloadJob>(const VideoJobSetup&)>;

// Runs the downloads of a list: the FIFO queue under the concurrency limit, the start of jobs with
// the tries, the folder (fixed at a download's first start) and the speed limits from the
// settings, the routing of job events to the entries, pause and resume, the file-exists answer,
// the retirement of jobs, and the clean-up of what unfinished downloads leave on the disk. It owns
// every job it starts. Qt Core only; GUI thread only. The settings are read at every call, so a
// changed limit applies from the next add, completion, error or delete.
class DownloadManager : public QObject {
    Q_OBJECT
public:
    // Wall-clock seconds since the epoch; a test passes its own.
    using Clock = std::function<double()>;

    DownloadManager(DownloadList& list, const Settings& settings, QObject* parent = nullptr);
    // Discards the jobs that have ended; one still running is left to end with the process.
    ~DownloadManager() override;

    // HTTP jobs are DownloadThreads unless a test makes its own; video jobs need a factory.
    void set_http_factory(HttpJobFactory factory) { _http_factory = std::move(factory); }
    void set_video_factory(VideoJobFactory factory) { _video_factory = std::move(factory); }
    void set_clock(Clock clock) { _clock = std::move(clock); }
    // What the HTTP jobs' limits and back-off wait on (nullptr: the steady clock); a test passes
    // one that skips the waits.
    void set_engine_clock(download_engine::Clock* clock) { _engine_clock = clock; }
    // Asked before a failure shows on its download: true holds the download as it is, still
    // running, for the caller, who later runs a video again (run_video_again) or lets the failure
    // stand (download_error). A video that a newer yt-dlp may mend waits so.
    using FailureHold = std::function<bool(DownloadId id, const DownloadFailure& failure)>;
    void set_failure_hold(FailureHold hold) { _failure_hold = std::move(hold); }

    // Where proxy passwords and remembered logins are kept; none: nothing is looked up or kept.
    void set_secret_store(SecretStore* store) { _secrets = store; }
    // Asked when a server wants a login (401) for a download the browser did not hand over with
    // its session: the user's answer, or none to let the failure stand. `user` is the name the
    // download tried (empty at first); `remember` comes back ticked to keep it for the site.
    struct LoginAnswer {
        QString user, password;
        bool remember = false;
    };
    using LoginPrompt =
        std::function<std::optional<LoginAnswer>(DownloadId id, const QString& site, const QString& user)>;
    void set_login_prompt(LoginPrompt prompt) { _login_prompt = std::move(prompt); }
    // Asked when a new address does not serve the download's file (the failure says why): true
    // fetches the file from the new address from its first byte, false keeps the download as it
    // was. None: it is kept.
    using OtherFilePrompt = std::function<bool(DownloadId id, const DownloadFailure& failure)>;
    void set_other_file_prompt(OtherFilePrompt prompt) { _other_file_prompt = std::move(prompt); }

    // The way an HTTP download of this URL goes now under `choice` (an empty url: directly; none:
    // the system's proxy), with the password from the store.
    std::optional<qlr_http::Proxy> proxy_for(const ConnectionChoice& choice);
    // The way a download without a connection of its own goes now: the Network page's.
    std::optional<qlr_http::Proxy> default_proxy() {
        return proxy_for(ConnectionChoice::from_settings(_settings));
    }
    // A download's own connection (none: the Network page's again), with the proxy's password for
    // the store; it applies from the download's next start. False for a video or a finished one.
    bool set_connection(DownloadId id, std::optional<ConnectionChoice> choice, const QString& password = {});

    DownloadList& list() { return _list; }
    const DownloadList& list() const { return _list; }

    // The download folder: `download_path`, or the home "Downloads" folder when it is absent.
    QString download_folder() const;
    // The folder an entry's jobs use: its own, else the download folder now.
    QString folder_of(const DownloadEntry& entry) const;

    // A new ordinary download at row 0, queued, fetched as `transfer` says (a retry's, the
    // browser's); the queue runs.
    DownloadId add(const QString& url, TransferSetup transfer = {});
    // Many at once, as that many adds in turn would (the last at row 0), with one change
    // announced for them all: a pasted list, a burst of hand-offs.
    struct NewDownload {
        QString url;
        TransferSetup transfer;
    };
    std::vector<DownloadId> add_all(std::vector<NewDownload> downloads);
    // A new video download at row 0, started at once, never queued: while it runs it takes one of
    // the slots the queue counts. `label` is the format choice's.
    DownloadId start_video(const QString& url, const QString& label, const QString& format_expr,
                           bool is_audio_mp3, const QString& ffmpeg_path);
    // Starts a video download again, with a new job of the same format, folder and FFmpeg (the
    // factory applies today's settings); false for any other download.
    bool run_video_again(DownloadId id);
    // Runs a download that failed, or was paused in an earlier run, again in its own row: a file
    // download joins the queue and continues from its saved bytes, a video starts at once with
    // its format. False where nothing changed: it runs or waits, it finished, or it is a video
    // whose format is not known.
    bool retry(DownloadId id);
    // Whether a download is a video one whose format is known (so retry() runs it again).
    static bool is_video(const DownloadEntry& entry) { return entry.transfer.video.has_value(); }
    // Whether a download can take a new address: an unfinished file download, paused or failed.
    bool can_change_address(const DownloadEntry& entry) const;
    // "Change address...": `url` serves the file of a paused or failed download from now on, if it
    // serves the same file: the download runs again (a paused one's job stops first) and its saved
    // bytes are continued only after that check; otherwise the other-file prompt decides. `headers`
    // is the browser's new session; without it the download keeps its own for an address of the
    // same site and sends none to another. False where nothing changed (the same address too).
    bool change_address(DownloadId id, const QString& url,
                        std::optional<std::vector<std::string>> headers = std::nullopt);
    // Starts queued downloads while slots are free.
    void check_queue();
    // Registers a job made for an entry and starts it; the manager owns it from here. Every start
    // goes through here (tests and benchmarks hand in their own jobs).
    void start_job(DownloadId id, std::unique_ptr<DownloadJob> job);

    // Pauses or resumes a running HTTP download; a "Paused" one without a job (restored at start)
    // resumes through the queue. False where nothing changed.
    bool toggle_pause(DownloadId id);
    // The user's answer to the job's file-exists question; Cancel removes the download quietly.
    void answer(DownloadId id, OverwriteAction action);
    // What removing an unfinished download does with its working file and saved progress.
    enum class PartialFiles {
        Delete, // they go, unless another unfinished download of the list continues from them
        Keep,   // they stay, so a later download of the same URL into that folder continues them
    };
    // Takes the downloads out of the list; their jobs stop and report nothing more. Finished files
    // stay; what an unfinished one kept on the disk goes or stays as `partial` says. The queue runs
    // again.
    void remove(std::vector<DownloadId> ids, PartialFiles partial = PartialFiles::Delete);
    // Whether a download may leave a working file and saved progress: an unfinished file download.
    bool has_partial_files(const DownloadEntry& entry) const;
    // Whether it has bytes there now, which removing it can keep for later or delete.
    bool has_saved_bytes(const DownloadEntry& entry) const;
    // Restored rows show what their saved progress holds (bytes, size, percent), read once per
    // folder; run once at start, before any job runs.
    void show_saved_progress();

    // Whether a download can have a limit of its own: an unfinished HTTP one.
    bool limit_applies(const DownloadEntry& entry) const;
    // Its own limit: the running job follows at once, and so does every later job of the download
    // (resume, retry). False for a finished download or a video.
    bool set_speed_limit(DownloadId id, std::int64_t bytes_per_second);
    // The process-wide limit of the settings (`speed_limit`, KiB/s), for running jobs at once.
    void apply_global_speed_limit();
    // Downloads that were running or queued when the program last ended join the queue again (or
    // fail, with the setting off, or where `resumable` says no); run once at start.
    void resume_interrupted(const std::function<bool(const DownloadEntry&)>& resumable);

    // The raw numbers of a download's job; none without a job.
    std::optional<JobProgress> progress(DownloadId id) const;
    // Downloads whose data may flow now: running and not paused.
    int running_count() const;
    // At quit: cancels every job still running, so none reports again, and gives them up to
    // `wait_ms` to end, as a cancelled transfer saves its progress on its way out; true when some
    // still run then (the process must end without destroying them).
    bool release_running(int wait_ms = QUIT_WAIT_MS);
    static constexpr int QUIT_WAIT_MS = 3000;
    // Every job alive: the entries' and the retired ones still running.
    std::vector<DownloadJob*> jobs() const;
    // Whether the download still holds this job: it is in the list and was not started afresh.
    bool holds(DownloadId id, const DownloadJob* job) const;

    // A job's events, once its download is known to hold it (they also serve the window's
    // operations of the same names). A finished download takes its name, size, path in the job's
    // folder and its duration; a failed one keeps its reason, and one the user said no to goes.
    void download_started(DownloadId id);
    void download_finished(DownloadId id, const QString& filename, qint64 size);
    void download_error(DownloadId id, const QString& message);

signals:
    // A record changed or came or went: the history wants saving.
    void records_changed();
    // A download's folder or own limit changed: the notes beside the history want saving.
    void notes_changed();
    // Downloads started, ended, paused or resumed: the status line and the refresh follow.
    void activity_changed();
    // A job asks whether the existing file `filename` may be replaced; answer() gives the reply.
    void file_exists(DownloadId id, const QString& filename);
    // A download failed; its reason is on its entry.
    void download_failed(DownloadId id);
    // A password could not go to the credential store: it is kept for this run only.
    void secret_kept_for_run_only();
    // A new address serves no parts of the file, so the download started over from it (`why`
    // says so); the user is told.
    void address_started_over(DownloadId id, const DownloadFailure& why);

private:
    double now() const { return _clock(); }
    void _start_http(DownloadId id);
    // A 401 the user may answer with a login: true when the download runs again with it.
    bool _ask_login(DownloadId id, const DownloadFailure& failure);
    // A new address that serves another file: true when the prompt's answer was carried out.
    bool _answer_other_file(DownloadId id, const DownloadFailure& failure);
    VideoJobSetup _video_setup(const DownloadEntry& entry) const;
    void _connect(DownloadJob* job);
    // Ends a job that no entry holds any more: at once when it has ended, else once it does.
    void _retire(DownloadJob* job);
    // Removes the working file and saved progress an unfinished download left in `folder`, unless
    // another unfinished download of the list has the same URL there.
    void _remove_unfinished_files(const QString& url, const QString& folder);

    DownloadList& _list;
    const Settings& _settings;
    HttpJobFactory _http_factory;
    VideoJobFactory _video_factory;
    FailureHold _failure_hold;
    LoginPrompt _login_prompt;
    OtherFilePrompt _other_file_prompt;
    SecretStore* _secrets = nullptr;
    bool _checking_queue = false; // check_queue() is running (further up the stack)
    Clock _clock;
    std::set<DownloadJob*> _owned; // every job made and not yet discarded
    // The jobs of removed file downloads that have not ended yet, with their URL and folder: they
    // still hold those bytes, so a queued download of the same waits for them.
    std::map<DownloadJob*, std::pair<QString, QString>> _winding_down;
    bool _winding_down_for(const DownloadEntry& entry) const;
    download_engine::Clock* _engine_clock = nullptr;
};
