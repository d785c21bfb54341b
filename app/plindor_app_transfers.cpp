// How downloads survive: the ones interrupted by the end of the program resume at the next start,
// each download's folder and own limit are noted beside the history, deleting an unfinished one
// removes its working file and saved progress, and the speed limits reach the engine.
#include "app/plindor_app.h"

#include "download_engine/download_thread.h"
#include "downloads/history_saver.h"
#include "downloads/unfinished_notes.h"
#include "intake/url_classify.h"
#include "prefs/settings_dialog.h"
#include "prefs/translations.h"

#include <QDir>
#include <QInputDialog>
#include <algorithm>

namespace {

constexpr std::int64_t KIB = 1024;

bool unfinished(const DownloadEntry& entry) {
    return entry.status && entry.status != DownloadStatus::Completed;
}

} // namespace

void PlindorApp::_resume_interrupted() {
    if (!setting_bool(settings, "resume_unfinished", true))
        return;
    // A video download cannot continue: its format choice is gone. Every file download can, from
    // its saved progress or from the start.
    _downloads.requeue_interrupted(
        [](const DownloadEntry& entry) { return !is_video_url(record_text(entry.record, "url")); });
}

void PlindorApp::_write_unfinished_notes() {
    const nlohmann::ordered_json notes = unfinished_notes(_downloads);
    std::string text = notes.dump();
    if (text == _notes_written)
        return; // most history saves change no folder and no limit
    save_json_file(unfinished_notes_file, notes);
    _notes_written = std::move(text);
}

void PlindorApp::_apply_global_speed_limit() {
    // A hand-edited negative limit means none.
    DownloadThread::set_global_speed_limit(std::max(setting_int(settings, "speed_limit", 0), 0) * KIB);
}

QString PlindorApp::_folder_of(const DownloadEntry& entry) const {
    return entry.transfer.folder.isEmpty() ? _download_folder() : entry.transfer.folder;
}

bool PlindorApp::_limit_applies(const DownloadEntry& entry) const {
    // An unfinished HTTP download: a video's transfer is the media tool's own.
    return unfinished(entry) && (!entry.worker || qobject_cast<const DownloadThread*>(entry.worker));
}

void PlindorApp::limit_speed_for_row(int row) {
    const DownloadId id = _downloads.id_at(row);
    const DownloadEntry* entry = _downloads.find(id);
    if (!entry || !_limit_applies(*entry))
        return;
    QInputDialog dialog(this);
    dialog.setWindowTitle(_t(QStringLiteral("dlg_limit_title")));
    dialog.setLabelText(_t(QStringLiteral("dlg_limit_label")));
    dialog.setInputMode(QInputDialog::IntInput);
    dialog.setIntRange(0, SettingsDialog::MAX_SPEED_LIMIT_KIB);
    dialog.setIntValue(
        int(std::min<std::int64_t>(entry->transfer.speed_limit / KIB, SettingsDialog::MAX_SPEED_LIMIT_KIB)));
    if (_prompts.exec(dialog) != QDialog::Accepted)
        return;
    // The dialog ran a nested loop: the download is found again by id (or is gone).
    set_download_speed_limit(id, dialog.intValue());
}

bool PlindorApp::set_download_speed_limit(DownloadId id, int kib_per_second) {
    const DownloadEntry* entry = _downloads.find(id);
    if (!entry || !_limit_applies(*entry))
        return false;
    _downloads.set_speed_limit(id, std::max(kib_per_second, 0) * KIB);
    _notes_saver->schedule();
    return true;
}

std::vector<std::pair<QString, QString>> PlindorApp::_discard_unfinished(const std::vector<DownloadId>& ids) {
    std::vector<std::pair<QString, QString>> idle;
    for (DownloadId id : ids) {
        const DownloadEntry* entry = _downloads.find(id);
        if (!entry || !unfinished(*entry))
            continue;
        const QString url = record_text(entry->record, "url");
        auto* worker = qobject_cast<DownloadThread*>(entry->worker);
        if (entry->worker && !worker)
            continue; // a video: its files are the media tool's own
        const QString folder = worker ? worker->download_path : _folder_of(*entry);
        if (worker && worker->isRunning()) {
            worker->discard_unfinished(); // read by the worker thread, which removes its own files
            // Whatever it could not reach (it may end before it held them) goes once it has ended.
            connect(worker, &QThread::finished, this,
                    [this, url, folder] { _remove_unfinished_files(url, folder); });
        } else {
            idle.emplace_back(url, folder);
        }
    }
    return idle;
}

void PlindorApp::_remove_unfinished_files(const QString& url, const QString& folder) {
    for (std::size_t row = 0; row < _downloads.size(); ++row) {
        const DownloadEntry& other = _downloads.at(int(row));
        if (unfinished(other) && record_text(other.record, "url") == url &&
            QDir::cleanPath(_folder_of(other)) == QDir::cleanPath(folder))
            return; // another download goes on from those bytes
    }
    DownloadThread::remove_unfinished(url, folder);
}
