#include "downloads/download_manager.h"

#include "downloads/download_record.h"
#include "downloads/download_thread.h"
#include "prefs/setting_keys.h"

#include <QUrl>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <algorithm>
#include <utility>

namespace {

constexpr std::int64_t KIB = 1024;

QString name_from_url(const QString& url) {
    return url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
}

QString video_display_name(const QString& url, const QString& label) {
    // Counted in characters, not UTF-16 units, so a cut never splits a surrogate pair.
    const QList<uint> tail = name_from_url(url).toUcs4();
    return QLatin1Char('[') + label + QStringLiteral("] ") +
           QString::fromUcs4(reinterpret_cast<const char32_t*>(tail.constData()),
                             std::min<qsizetype>(tail.size(), 50));
}

DownloadRecord new_record(const QString& url, const QString& filename, DownloadStatus status) {
    DownloadRecord record = DownloadRecord::object();
    record["url"] = url.toStdString();
    record["filename"] = filename.toStdString();
    record["status"] = status_key(status);
    record["size"] = 0;
    record["filepath"] = "";
    record["date_added"] = iso_timestamp_now().toStdString();
    return record;
}

bool unfinished(const DownloadEntry& entry) {
    return entry.status && entry.status != DownloadStatus::Completed;
}

std::unique_ptr<DownloadJob> make_http_job(const HttpJobSetup& setup) {
    auto job = std::make_unique<DownloadThread>(setup.url, setup.id, setup.folder, setup.connections);
    job->request_headers = setup.request_headers;
    job->suggested_filename = setup.suggested_filename;
    job->set_speed_limit(setup.speed_limit);
    job->transfer_options.tries = setup.tries;
    job->proxy = setup.proxy;
    job->login = setup.login;
    job->transfer_options.clock = setup.clock;
    job->continue_from = setup.continue_from;
    job->start_over_if_other = setup.start_over_if_other;
    return job;
}

} // namespace

DownloadManager::DownloadManager(DownloadList& list, const Settings& settings, QObject* parent)
    : QObject(parent), _list(list), _settings(settings), _http_factory(make_http_job),
      _clock([] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }) {}

DownloadManager::~DownloadManager() {
    // A job still running is never destroyed here: it holds a thread (the process ends first).
    for (DownloadJob* job : _owned)
        if (!job->is_running())
            delete job;
}

QString DownloadManager::download_folder() const {
    const QString folder = setting(_settings, setting_keys::DOWNLOAD_PATH);
    if (!folder.isEmpty())
        return folder;
    return QDir(QDir::homePath()).filePath(QStringLiteral("Downloads"));
}

QString DownloadManager::folder_of(const DownloadEntry& entry) const {
    return entry.transfer.folder.isEmpty() ? download_folder() : entry.transfer.folder;
}

DownloadId DownloadManager::add(const QString& given_url, TransferSetup transfer) {
    std::vector<NewDownload> one;
    one.push_back({given_url, std::move(transfer)});
    return add_all(std::move(one)).front();
}

std::vector<DownloadId> DownloadManager::add_all(std::vector<NewDownload> downloads) {
    std::vector<DownloadList::NewEntry> entries;
    entries.reserve(downloads.size());
    for (NewDownload& d : downloads) {
        // A login inside the URL is used, never kept with it: the history and the console show the
        // URL without it.
        const qlr_http::UrlLogin split = qlr_http::split_url_login(d.url.trimmed().toStdString());
        const QString url = split.user.empty() ? d.url : QString::fromStdString(split.url);
        if (!split.user.empty() && d.transfer.login.empty())
            d.transfer.login = {split.user, split.password};
        entries.push_back(
            {new_record(url, name_from_url(url), DownloadStatus::Queued), std::move(d.transfer)});
    }
    const std::vector<DownloadId> ids = _list.add_all(std::move(entries));
    if (ids.empty())
        return ids;
    // Saved soon, so a crash cannot lose them.
    emit records_changed();
    for (const DownloadId id : ids)
        _list.enqueue(id);
    check_queue();
    return ids;
}

DownloadId DownloadManager::start_video(const QString& url, const QString& label, const QString& format_expr,
                                        bool is_audio_mp3, const QString& ffmpeg_path) {
    // Kept with the download, so a retry (also after a restart) fetches the same again.
    TransferSetup transfer;
    transfer.folder = download_folder();
    transfer.video = VideoFormat{label, format_expr, is_audio_mp3};
    transfer.ffmpeg_path = ffmpeg_path;
    const DownloadId id = _list.add(
        new_record(url, video_display_name(url, label), DownloadStatus::Downloading), std::move(transfer));
    emit records_changed();
    emit notes_changed();
    if (_video_factory)
        start_job(id, _video_factory(_video_setup(*_list.find(id))));
    return id;
}

VideoJobSetup DownloadManager::_video_setup(const DownloadEntry& entry) const {
    return {entry.id,
            record_text(entry.record, "url"),
            folder_of(entry),
            entry.transfer.video->format_expr,
            entry.transfer.video->is_audio_mp3,
            entry.transfer.ffmpeg_path};
}

bool DownloadManager::run_video_again(DownloadId id) {
    const DownloadEntry* entry = _list.find(id);
    if (!entry || !is_video(*entry) || !_video_factory)
        return false;
    start_job(id, _video_factory(_video_setup(*entry))); // the one it ran before is retired
    return true;
}

bool DownloadManager::retry(DownloadId id) {
    const DownloadEntry* entry = _list.find(id);
    if (!entry)
        return false;
    if (is_video(*entry)) {
        // Never queued: it starts at once, as when it was added.
        if (!_video_factory || !_list.retry(id, false))
            return false;
        start_job(id, _video_factory(_video_setup(*entry)));
    } else if (!_list.retry(id, true)) {
        return false;
    }
    emit records_changed();
    check_queue();
    emit activity_changed();
    return true;
}

void DownloadManager::check_queue() {
    // A start may wait for the credential store, which answers through a nested event loop; what
    // that loop runs (an add, a finished job) calls here again. The loop below looks again after
    // each start, so the inner call leaves the starting to it: one start at a time, one lookup.
    if (_checking_queue)
        return;
    _checking_queue = true;
    const struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{_checking_queue};
    const int limit = setting(_settings, setting_keys::CONCURRENT_DOWNLOADS);
    // A download of the same URL and folder as a removed one whose job still ends waits for it, so
    // it continues the bytes that job kept instead of starting beside them.
    const auto ready = [this](DownloadId id) {
        const DownloadEntry* entry = _list.find(id);
        return !entry || !_winding_down_for(*entry);
    };
    while (const std::optional<DownloadId> next = _list.take_next_start(limit, ready))
        if (_list.find(*next))
            _start_http(*next);
}

void DownloadManager::_start_http(DownloadId id) {
    const DownloadEntry* entry = _list.find(id);
    // Fixed at the first start: later jobs continue from the bytes saved there.
    const QString folder = folder_of(*entry);
    if (entry->transfer.folder != folder) {
        _list.set_folder(id, folder);
        emit notes_changed();
    }
    HttpJobSetup setup;
    setup.id = id;
    setup.url = record_text(entry->record, "url");
    if (const auto& change = entry->transfer.new_address) {
        setup.continue_from = setup.url;
        setup.url = change->url;
        setup.start_over_if_other = change->start_over;
    }
    setup.folder = folder;
    setup.connections = setting(_settings, setting_keys::NUM_THREADS);
    setup.tries = setting(_settings, setting_keys::TRIES);
    setup.request_headers = entry->transfer.request_headers;
    setup.suggested_filename = entry->transfer.suggested_filename;
    setup.speed_limit = entry->transfer.speed_limit;
    setup.proxy = proxy_for(entry->transfer.connection &&
                                    entry->transfer.connection->mode != ConnectionChoice::Mode::Settings
                                ? *entry->transfer.connection
                                : ConnectionChoice::from_settings(_settings));
    setup.login = entry->transfer.login;
    // A site's remembered login, unless the browser handed the download over with its session.
    if (setup.login.empty() && entry->transfer.request_headers.empty() && _secrets)
        if (const auto saved = _secrets->read(login_secret_key(setup.url))) {
            const auto j = nlohmann::json::parse(saved->toStdString(), nullptr, false);
            if (j.is_object()) {
                setup.login = {j.value("user", std::string()), j.value("password", std::string())};
                _list.set_login(id, setup.login); // a 401 then asks again with this name
            }
        }
    setup.clock = _engine_clock;
    start_job(id, _http_factory(setup));
}

void DownloadManager::start_job(DownloadId id, std::unique_ptr<DownloadJob> job) {
    const DownloadEntry* entry = _list.find(id);
    if (!entry || !job)
        return;
    DownloadJob* started = job.release();
    _owned.insert(started);
    DownloadJob* previous = entry->job;
    _connect(started);
    _list.start(id, started); // counted as running at once; a queued one says "Waiting..."
    if (previous && previous != started)
        _retire(previous);
    // The job runs on its own thread from here; its events come back queued.
    started->start();
    emit activity_changed();
}

bool DownloadManager::holds(DownloadId id, const DownloadJob* job) const {
    const DownloadEntry* entry = _list.find(id);
    return entry && entry->job && entry->job == job;
}

void DownloadManager::_connect(DownloadJob* job) {
    // Job events arrive queued on the GUI thread; an event of a deleted download, or of a job its
    // download no longer holds, is dropped. The receiver is the manager, so none outlives it.
    connect(job, &DownloadJob::download_started, this, [this, job](DownloadId id) {
        if (holds(id, job))
            download_started(id);
    });
    connect(job, &DownloadJob::file_exists, this, [this, job](DownloadId id, const QString& name) {
        if (holds(id, job))
            emit file_exists(id, name);
    });
    connect(job, &DownloadJob::download_finished, this,
            [this, job](DownloadId id, const QString& name, qint64 size) {
                if (holds(id, job))
                    download_finished(id, name, size);
            });
    connect(job, &DownloadJob::download_error, this, [this, job](DownloadId id, const QString& message) {
        if (holds(id, job))
            download_error(id, message);
    });
    connect(job, &DownloadJob::address_taken, this,
            [this, job](DownloadId id, const QString& url, bool kept,
                        const download_engine::AddressCheck& check) {
                const DownloadEntry* entry = _list.find(id);
                if (!entry || !holds(id, job))
                    return;
                // Started over though nobody chose it: the new address can continue nothing.
                const bool told = entry->transfer.new_address && entry->transfer.new_address->start_over;
                if (!_list.take_address(id, url))
                    return;
                emit records_changed();
                emit notes_changed();
                if (!kept && !check.same() && !told) {
                    DownloadFailure why;
                    why.kind = FailureKind::OtherFile;
                    why.address = check;
                    emit address_started_over(id, why);
                }
            });
}

void DownloadManager::download_started(DownloadId id) {
    // An HTTP download goes from "Waiting..." to "Downloading"; a video one already says so.
    _list.mark_started(id);
}

void DownloadManager::download_finished(DownloadId id, const QString& filename, qint64 size) {
    const DownloadEntry* entry = _list.find(id);
    if (!entry)
        return;
    const DownloadJob* job = entry->job;
    QString duration = QStringLiteral("--");
    // The time spent transferring: a pause does not count.
    if (const double start = job ? job->progress().start_time : 0.0; start > 0)
        duration = record_duration_text(_list.meter(id)->transfer_seconds(start, now()));
    // The file lies in the folder the job wrote to, whatever the setting says by now.
    const QString folder = job ? job->download_path : download_folder();
    if (!_list.complete(id, filename, size, QDir(folder).filePath(filename), duration))
        return;
    emit records_changed();
    check_queue();
    emit activity_changed();
}

void DownloadManager::download_error(DownloadId id, const QString& message) {
    const DownloadEntry* entry = _list.find(id);
    if (!entry)
        return;
    // The job says what failed, as a value; words without one are kept for the tooltip, never read.
    DownloadFailure failure = entry->job ? entry->job->failure() : DownloadFailure{};
    if (failure.technical.isEmpty())
        failure.technical = message;
    if (failure.kind == FailureKind::Cancelled) {
        // Not an error: the user said no. The download goes quietly.
        remove({id});
        return;
    }
    if (_failure_hold && _failure_hold(id, failure))
        return;
    if (_answer_other_file(id, failure) || _ask_login(id, failure))
        return;
    if (!_list.find(id))
        return; // deleted while the login box was open
    // The reason stays on the entry; nothing waits for a box.
    if (!_list.fail(id, std::move(failure)))
        return;
    emit records_changed();
    check_queue();
    emit activity_changed();
    emit download_failed(id);
}

bool DownloadManager::toggle_pause(DownloadId id) {
    const DownloadEntry* entry = _list.find(id);
    if (!entry)
        return false;
    // Paused in an earlier run: its progress is saved, and a new job continues from it.
    if (!_list.requeue_paused(id)) {
        DownloadJob* job = entry->job;
        if (!job || !job->is_running() || !job->resumable())
            return false;
        const bool pause = !job->is_paused();
        if (pause)
            job->pause(); // read by the job's threads
        else
            job->resume();
        _list.set_paused(id, pause);
        _list.meter(id)->set_paused(now(), pause);
        if (pause) {
            // Nothing flows while paused: no speed and no time left, straight away.
            ProgressState progress = entry->progress;
            progress.speed = progress.time_left = QStringLiteral("--");
            progress.speed_value = 0;
            progress.seconds_left = -1;
            _list.set_progress(id, progress);
        }
    }
    // Saved, so a paused download stays paused however the program ends.
    emit records_changed();
    check_queue();
    emit activity_changed();
    return true;
}

void DownloadManager::answer(DownloadId id, OverwriteAction action) {
    const DownloadEntry* entry = _list.find(id);
    if (!entry || !entry->job)
        return; // removed meanwhile: its job has stopped asking
    if (action == OverwriteAction::Cancel) {
        // The user chose not to download it: it goes quietly, no failure is shown.
        remove({id});
        return;
    }
    entry->job->answer(action); // wakes the job's thread
}

bool DownloadManager::has_partial_files(const DownloadEntry& entry) const {
    // A video's files are the media tool's own.
    return unfinished(entry) && !is_video(entry) && (!entry.job || entry.job->resumable());
}

bool DownloadManager::has_saved_bytes(const DownloadEntry& entry) const {
    // What its cells show (saved at a pause, a failure or an earlier run), or what its job has done
    // since the last refresh.
    return has_partial_files(entry) && (entry.progress.done > 0 || (entry.job && entry.job->is_running() &&
                                                                    entry.job->progress().done > 0));
}

void DownloadManager::remove(std::vector<DownloadId> ids, PartialFiles partial) {
    // Finished files stay. A running job that is to drop its unfinished files does so itself (and
    // what it could not reach goes once it has ended); for the others they are removed once the
    // entries have left the list. A job that keeps them saves its progress as it stops.
    std::vector<std::pair<QString, QString>> idle; // url, folder
    for (DownloadId id : ids) {
        const DownloadEntry* entry = _list.find(id);
        if (partial == PartialFiles::Keep || !entry || !has_partial_files(*entry))
            continue;
        DownloadJob* job = entry->job;
        const QString url = record_text(entry->record, "url");
        const QString folder = job ? job->download_path : folder_of(*entry);
        if (job && job->is_running()) {
            job->discard(); // read by the job's threads
            connect(job, &DownloadJob::job_ended, this,
                    [this, url, folder] { _remove_unfinished_files(url, folder); });
        } else {
            idle.emplace_back(url, folder);
        }
    }
    std::map<DownloadJob*, std::pair<QString, QString>> ending;
    for (DownloadId id : ids)
        if (const DownloadEntry* entry = _list.find(id);
            entry && entry->job && entry->job->is_running() && entry->job->resumable())
            ending[entry->job] = {record_text(entry->record, "url"),
                                  QDir::cleanPath(entry->job->download_path)};
    for (DownloadJob* job : _list.remove(ids)) {
        job->cancel(); // it reports nothing more
        if (const auto it = ending.find(job); it != ending.end()) {
            _winding_down[job] = it->second;
            connect(job, &DownloadJob::job_ended, this, [this, job] {
                _winding_down.erase(job);
                check_queue();
            });
        }
        _retire(job);
    }
    for (const auto& [url, folder] : idle)
        _remove_unfinished_files(url, folder);
    emit records_changed();
    // A running download that went frees its slot.
    check_queue();
    emit activity_changed();
}

bool DownloadManager::_winding_down_for(const DownloadEntry& entry) const {
    if (_winding_down.empty())
        return false;
    const QString url = record_text(entry.record, "url");
    const QString folder = QDir::cleanPath(folder_of(entry));
    for (const auto& [job, place] : _winding_down)
        if (place.first == url && place.second == folder)
            return true;
    return false;
}

void DownloadManager::_retire(DownloadJob* job) {
    const auto discard = [this, job] {
        _owned.erase(job);
        job->deleteLater(); // events of it may still be on their way
    };
    if (!job->is_running()) {
        discard();
        return;
    }
    // Ends on its own thread; discarded on the GUI thread once it has.
    connect(job, &DownloadJob::job_ended, this, discard);
}

void DownloadManager::_remove_unfinished_files(const QString& url, const QString& folder) {
    for (std::size_t row = 0; row < _list.size(); ++row) {
        const DownloadEntry& other = _list.at(int(row));
        if (unfinished(other) && record_text(other.record, "url") == url &&
            QDir::cleanPath(folder_of(other)) == QDir::cleanPath(folder))
            return; // another download goes on from those bytes
    }
    DownloadThread::remove_unfinished(url, folder);
}

bool DownloadManager::limit_applies(const DownloadEntry& entry) const {
    // An unfinished HTTP download: a video's transfer is the media tool's own.
    return has_partial_files(entry);
}

bool DownloadManager::set_speed_limit(DownloadId id, std::int64_t bytes_per_second) {
    const DownloadEntry* entry = _list.find(id);
    if (!entry || !limit_applies(*entry))
        return false;
    _list.set_speed_limit(id, bytes_per_second);
    if (entry->job)
        entry->job->set_speed_limit(entry->transfer.speed_limit); // read by the job's connections
    emit notes_changed();
    return true;
}

void DownloadManager::apply_global_speed_limit() {
    // A hand-edited negative limit means none.
    DownloadThread::set_global_speed_limit(std::int64_t(setting(_settings, setting_keys::SPEED_LIMIT)) * KIB);
}

void DownloadManager::resume_interrupted(const std::function<bool(const DownloadEntry&)>& resumable) {
    if (!setting(_settings, setting_keys::RESUME_UNFINISHED))
        return;
    _list.requeue_interrupted(resumable);
}

void DownloadManager::show_saved_progress() {
    std::map<QString, std::vector<download_engine::SavedDownload>> by_folder;
    for (std::size_t row = 0; row < _list.size(); ++row) {
        const DownloadEntry& entry = _list.at(int(row));
        if (!has_partial_files(entry) || entry.job)
            continue;
        const QString folder = QDir::cleanPath(folder_of(entry));
        auto found = by_folder.find(folder);
        if (found == by_folder.end())
            found = by_folder.emplace(folder, download_engine::saved_downloads(folder.toStdString())).first;
        const std::string url = record_text(entry.record, "url").toStdString();
        // The first by name, as a resume takes it.
        for (const download_engine::SavedDownload& saved : found->second) {
            if (saved.url != url)
                continue;
            ProgressState progress = entry.progress;
            progress.busy = false;
            progress.done = saved.done;
            progress.total = std::max<std::int64_t>(saved.size, 0);
            progress.value =
                progress.total > 0
                    ? int(std::min<double>(99.0, double(saved.done) / double(progress.total) * 100.0))
                    : 0;
            _list.set_progress(entry.id, progress);
            break;
        }
    }
}

std::optional<JobProgress> DownloadManager::progress(DownloadId id) const {
    const DownloadEntry* entry = _list.find(id);
    if (!entry || !entry->job)
        return std::nullopt;
    return entry->job->progress();
}

int DownloadManager::running_count() const {
    int running = 0;
    for (DownloadId id : _list.active())
        if (const DownloadEntry* entry = _list.find(id); entry && entry->status != DownloadStatus::Paused)
            ++running;
    return running;
}

bool DownloadManager::release_running(int wait_ms) {
    std::vector<DownloadJob*> running;
    for (DownloadJob* job : _owned)
        if (job->is_running()) {
            job->cancel(); // read by the job's threads: it reports nothing more
            running.push_back(job);
        }
    // Ending the process at once would cut their last save short (a stale state and its
    // half-written successor left beside the working file).
    const QDeadlineTimer deadline(wait_ms);
    bool still_running = false;
    for (DownloadJob* job : running)
        if (!job->wait(int(std::max<qint64>(deadline.remainingTime(), 0))))
            still_running = true;
    return still_running;
}

std::vector<DownloadJob*> DownloadManager::jobs() const {
    return {_owned.begin(), _owned.end()};
}

std::optional<qlr_http::Proxy> DownloadManager::proxy_for(const ConnectionChoice& choice) {
    switch (choice.mode) {
    case ConnectionChoice::Mode::None:
        return qlr_http::Proxy{};
    case ConnectionChoice::Mode::Manual: {
        qlr_http::Proxy p;
        // Without a host the url keeps its scheme alone, which the transfer refuses.
        p.url = choice.host.isEmpty() ? (choice.type + QStringLiteral("://")).toStdString()
                                      : choice.proxy_url().toStdString();
        p.user = choice.user.toStdString();
        if (!choice.user.isEmpty() && _secrets)
            p.password = _secrets->read(choice.secret_key()).value_or(QString()).toStdString();
        p.bypass = choice.bypass.toStdString();
        return p;
    }
    case ConnectionChoice::Mode::Settings:
    case ConnectionChoice::Mode::System:
        break;
    }
    return std::nullopt;
}

bool DownloadManager::set_connection(DownloadId id, std::optional<ConnectionChoice> choice,
                                     const QString& password) {
    const DownloadEntry* entry = _list.find(id);
    if (!entry || !limit_applies(*entry))
        return false;
    if (choice && choice->mode == ConnectionChoice::Mode::Manual && !choice->user.isEmpty() && _secrets &&
        !_secrets->write(choice->secret_key(), password))
        emit secret_kept_for_run_only();
    _list.set_connection(id, std::move(choice));
    emit notes_changed();
    return true;
}

bool DownloadManager::_ask_login(DownloadId id, const DownloadFailure& failure) {
    const DownloadEntry* entry = _list.find(id);
    // A browser's download carries its session; asking would not mend it.
    if (!_login_prompt || !entry || failure.kind != FailureKind::HttpStatus || failure.http_status != 401 ||
        !entry->transfer.request_headers.empty())
        return false;
    const QString url = record_text(entry->record, "url");
    const QUrl site(url);
    const QString tried = QString::fromStdString(entry->transfer.login.user);
    // The box runs its own event loop: the download may be gone when it closes.
    const std::optional<LoginAnswer> answer = _login_prompt(id, site.host(), tried);
    entry = _list.find(id);
    if (!answer || !entry)
        return false;
    const qlr_http::Login login{answer->user.toStdString(), answer->password.toStdString()};
    _list.set_login(id, login);
    if (answer->remember && _secrets) {
        nlohmann::ordered_json j;
        j["user"] = login.user;
        j["password"] = login.password;
        if (!_secrets->write(login_secret_key(url), QString::fromStdString(j.dump())))
            emit secret_kept_for_run_only();
    }
    // A new job continues from whatever the last one saved.
    _start_http(id);
    return true;
}
