// The download list and its queue: adds, the FIFO queue, worker events routed by the id they
// carry, and the per-row actions, each resolving its row to an id first.
#include "app/plindor_app.h"

#include "app/text_formats.h"
#include "download_engine/download_thread.h"
#include "downloads/history_saver.h"
#include "intake/url_classify.h"
#include "prefs/translations.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <algorithm>
#include <cstdio>

namespace {

QString name_from_url(const QString& url) {
    return url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
}

double now_seconds() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace

QString PlindorApp::_download_folder() const {
    const QString folder = setting_text(settings, "download_path");
    if (!folder.isEmpty())
        return folder;
    return QDir(QDir::homePath()).filePath(QStringLiteral("Downloads"));
}

void PlindorApp::_save_history() {
    // One write for a burst of changes, on disk within a second or two; quit writes at once.
    _history_saver->schedule();
    _notes_saver->schedule();
}

void PlindorApp::add_download_to_queue(const QString& url) {
    _add_download(url, {});
}

void PlindorApp::_add_download(const QString& url, TransferSetup transfer) {
    DownloadRecord record = DownloadRecord::object();
    record["url"] = url.toStdString();
    record["filename"] = name_from_url(url).toStdString();
    record["status"] = status_key(DownloadStatus::Queued);
    record["size"] = 0;
    record["filepath"] = "";
    record["date_added"] = iso_timestamp_now().toStdString();
    const DownloadId id = _downloads.add(std::move(record), std::move(transfer));
    // Saved soon, so a crash cannot lose it.
    _save_history();
    _downloads.enqueue(id);
    check_queue();
}

void PlindorApp::check_queue() {
    // Read at every call, so a changed limit applies from the next add, completion, error or delete.
    const int limit = setting_int(settings, "concurrent_downloads", 3);
    while (const std::optional<DownloadId> next = _downloads.take_next_start(limit))
        if (const DownloadEntry* entry = _downloads.find(*next))
            _start_download(*next, record_text(entry->record, "url"));
}

void PlindorApp::_start_download(DownloadId id, const QString& url) {
    const DownloadEntry* entry = _downloads.find(id);
    // Fixed at the first start: later workers continue from the bytes saved there.
    const QString folder = _folder_of(*entry);
    if (entry->transfer.folder != folder) {
        _downloads.set_folder(id, folder);
        _notes_saver->schedule();
    }
    auto* worker = new DownloadThread(url, id, folder, setting_int(settings, "num_threads", 8), nullptr);
    worker->request_headers = entry->transfer.request_headers;
    worker->suggested_filename = entry->transfer.suggested_filename;
    worker->set_speed_limit(entry->transfer.speed_limit);
    worker->transfer_options.tries = std::max(setting_int(settings, "tries", 5), 1);
    _connect_worker_events(worker);
    // The file-exists question is asked on the GUI thread (queued from the worker thread).
    connect(worker, &DownloadThread::file_exists, this, [this, worker](DownloadId from, const QString& name) {
        if (_is_current(from, worker))
            _on_file_exists(from, name);
    });
    _downloads.start(id, worker); // "Waiting...", counted as running at once
    // The transfer runs on the worker's own thread from here; its events come back queued.
    worker->start();
}

bool PlindorApp::_is_current(DownloadId id, const QObject* worker) const {
    const DownloadEntry* entry = _downloads.find(id);
    return entry && entry->worker && entry->worker == worker;
}

void PlindorApp::_connect_worker_events(DownloadWorker* worker) {
    // Worker events arrive queued on the GUI thread; an event of a deleted download, or of a worker
    // its download no longer holds, is dropped. The receiver is the window, so none outlives it.
    connect(worker, &DownloadWorker::download_started, this, [this, worker](DownloadId id) {
        if (_is_current(id, worker))
            _on_started(id);
    });
    connect(worker, &DownloadWorker::download_finished, this,
            [this, worker](DownloadId id, const QString& name, qint64 size) {
                if (_is_current(id, worker))
                    _on_finished(id, name, size);
            });
    connect(worker, &DownloadWorker::download_error, this,
            [this, worker](DownloadId id, const QString& message) {
                if (_is_current(id, worker))
                    _on_error(id, message);
            });
}

void PlindorApp::_on_started(DownloadId id) {
    // An HTTP download goes from "Waiting..." to "Downloading"; a video one already says so.
    _downloads.mark_started(id);
}

void PlindorApp::handle_file_exists(int row, const QString& filename) {
    _on_file_exists(_downloads.id_at(row), filename);
}

void PlindorApp::_on_file_exists(DownloadId id, const QString& filename) {
    const DownloadEntry* entry = _downloads.find(id);
    const QPointer<DownloadThread> asking(entry ? qobject_cast<DownloadThread*>(entry->worker) : nullptr);
    if (!asking)
        return;
    QMessageBox box(this);
    box.setWindowTitle(_t(QStringLiteral("dlg_exists_title")));
    box.setTextFormat(Qt::PlainText);
    box.setText(_t(QStringLiteral("dlg_exists_text"), {{QStringLiteral("name"), filename}}));
    box.setInformativeText(_t(QStringLiteral("dlg_exists_info")));
    QPushButton* overwrite = box.addButton(_t(QStringLiteral("btn_overwrite")), QMessageBox::DestructiveRole);
    QPushButton* rename = box.addButton(_t(QStringLiteral("btn_rename")), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(_t(QStringLiteral("btn_cancel")), QMessageBox::RejectRole);
    box.setEscapeButton(cancel);
    _prompts.exec(box); // rows may move meanwhile; the answer goes to the worker that asked
    DownloadThread::OverwriteAction answer = DownloadThread::Cancel;
    if (box.clickedButton() == overwrite)
        answer = DownloadThread::Overwrite;
    else if (box.clickedButton() == rename)
        answer = DownloadThread::Rename;
    if (asking)
        asking->overwrite_action = answer; // read by the worker thread
}

void PlindorApp::download_finished(int row, const QString& filename, qint64 size) {
    _on_finished(_downloads.id_at(row), filename, size);
}

void PlindorApp::_on_finished(DownloadId id, const QString& filename, qint64 size) {
    const DownloadEntry* entry = _downloads.find(id);
    if (!entry)
        return;
    const DownloadWorker* worker = entry->worker;
    QString duration = QStringLiteral("--");
    if (worker && worker->start_time > 0)
        duration = format_duration(now_seconds() - worker->start_time);
    // The file lies in the folder the worker wrote to, whatever the setting says by now.
    const QString folder = worker ? worker->download_path : _download_folder();
    if (!_downloads.complete(id, filename, size, QDir(folder).filePath(filename), duration))
        return;
    _save_history();
    check_queue();
    update_status_bar();
}

void PlindorApp::download_error(int row, const QString& message) {
    _on_error(_downloads.id_at(row), message);
}

void PlindorApp::_on_error(DownloadId id, const QString& message) {
    if (!_downloads.fail(id))
        return;
    _save_history();
    update_status_bar();
    if (_error_box_open) {
        // One error box at a time: this failure stays on its row, and nothing waits for a box.
        check_queue();
        return;
    }
    QMessageBox box(
        QMessageBox::Critical, _t(QStringLiteral("err_download_title")),
        _t(QStringLiteral("err_download_msg"),
           {{QStringLiteral("row"), _downloads.row_of(id) + 1}, {QStringLiteral("message"), message}}),
        QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    _error_box_open = true;
    _prompts.exec(box); // the queue advances for this error only once the box is closed
    _error_box_open = false;
    check_queue();
}

void PlindorApp::toggle_pause(int row) {
    // A running HTTP download pauses and resumes; a row paused in an earlier run resumes through
    // the queue; any other row stays as it is.
    if (!_downloads.toggle_pause(_downloads.id_at(row)))
        return;
    // Saved, so a paused download stays paused however the program ends.
    _save_history();
    check_queue();
}

void PlindorApp::retry_download_for_row(int row) {
    // The new download continues from the bytes this one saved (same URL, same folder) while the
    // server's file is unchanged, with the same session and limit.
    if (const DownloadEntry* entry = _downloads.find(_downloads.id_at(row)))
        _add_download(record_text(entry->record, "url"), entry->transfer);
}

void PlindorApp::_retire(DownloadWorker* worker) {
    if (!worker->isRunning()) {
        worker->deleteLater();
        return;
    }
    _retired_workers.emplace_back(worker);
    // Ends on its own thread; discarded on the GUI thread once it has.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
}

std::vector<DownloadId> PlindorApp::_selected_ids() const {
    // By ranges, not by cell: a whole selected list is one range however long it is.
    std::vector<int> rows;
    for (const QItemSelectionRange& range : _table->selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<DownloadId> ids;
    for (int row : rows)
        if (const DownloadId id = _downloads.id_at(row))
            ids.push_back(id);
    return ids;
}

void PlindorApp::delete_selected_rows(std::optional<int> specific_row) {
    std::vector<DownloadId> ids;
    if (specific_row) {
        if (const DownloadId id = _downloads.id_at(*specific_row))
            ids.push_back(id);
    } else {
        ids = _selected_ids();
    }
    if (ids.empty()) {
        if (!specific_row)
            _prompts.inform(this, QMessageBox::Information, _t(QStringLiteral("dlg_no_sel_title")),
                            _t(QStringLiteral("dlg_no_sel_msg")));
        return;
    }
    if (!_prompts.confirm(this, _t(QStringLiteral("dlg_delete_title")),
                          _t(QStringLiteral("dlg_delete_msg"), {{QStringLiteral("n"), int(ids.size())}})))
        return;
    // The question ran a nested loop: the chosen downloads are found again by id, wherever rows
    // moved meanwhile; one that went already is skipped.
    _delete(std::move(ids));
}

void PlindorApp::_delete(std::vector<DownloadId> ids) {
    // Finished files stay; an unfinished download's working file and saved progress go with it.
    const auto idle = _discard_unfinished(ids);
    for (DownloadWorker* worker : _downloads.remove(ids))
        _retire(worker);
    for (const auto& [url, folder] : idle)
        _remove_unfinished_files(url, folder);
    _save_history();
    // A running download that went frees its slot.
    check_queue();
    update_status_bar();
}

void PlindorApp::open_folder_for_row(int row) {
    if (const DownloadEntry* entry = _downloads.find(_downloads.id_at(row)))
        open_folder(entry->record);
}

void PlindorApp::open_folder(const DownloadRecord& record) {
    QString program;
    QStringList arguments;
    const QString filepath = record_text(record, "filepath");
    const QString folder = setting_text(settings, "download_path");
    if (!filepath.isEmpty() && QFileInfo::exists(filepath)) {
#if defined(Q_OS_WIN)
        program = QStringLiteral("explorer");
        arguments = {QStringLiteral("/select,"), QDir::toNativeSeparators(filepath)};
#elif defined(Q_OS_MACOS)
        program = QStringLiteral("open");
        arguments = {QStringLiteral("-R"), filepath};
#else
        program = QStringLiteral("xdg-open");
        arguments = {QFileInfo(filepath).absolutePath()};
#endif
    } else if (!folder.isEmpty() && QFileInfo::exists(folder)) {
#if defined(Q_OS_WIN)
        program = QStringLiteral("explorer");
        arguments = {QDir::toNativeSeparators(folder)};
#elif defined(Q_OS_MACOS)
        program = QStringLiteral("open");
        arguments = {folder};
#else
        program = QStringLiteral("xdg-open");
        arguments = {folder};
#endif
    } else {
        _prompts.inform(this, QMessageBox::Warning, _t(QStringLiteral("err_folder_title")),
                        _t(QStringLiteral("err_folder_msg")));
        return;
    }
    // Arguments go to the program directly, never through a shell.
    if (QProcess::execute(program, arguments) < 0)
        std::fprintf(stderr, "Could not start %s\n", qPrintable(program));
}

void PlindorApp::add_download_dialog() {
    QInputDialog dialog(this);
    dialog.setWindowTitle(_t(QStringLiteral("dlg_add_title")));
    dialog.setLabelText(_t(QStringLiteral("dlg_add_label")));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.resize(600, 100);
    if (_prompts.exec(dialog) != QDialog::Accepted)
        return;
    const QString url = dialog.textValue().trimmed();
    if (url.isEmpty())
        return;
    if (is_video_url(url))
        handle_new_video_url(url);
    else
        add_download_to_queue(url);
}

void PlindorApp::handle_new_url(const QString& url, const BrowserSession& session) {
    // The browser's session goes with every request of this download (retries and resumes too),
    // and stays in memory and the engine's private saved progress only.
    TransferSetup transfer;
    for (const auto& [name, value] : session.headers)
        transfer.request_headers.push_back(name + ": " + value);
    transfer.suggested_filename = session.suggested_filename;
    _add_download(url, std::move(transfer));
    show();
    _bring_to_front();
}
