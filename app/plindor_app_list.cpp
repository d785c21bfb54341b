// The download list and its queue: insertion at the top, the FIFO queue, worker events routed to
// the row each worker holds when the event is handled, and the per-row actions.
#include "app/plindor_app.h"

#include "app/row_renumbering.h"
#include "app/text_formats.h"
#include "download_engine/download_thread.h"
#include "intake/url_classify.h"
#include "prefs/translations.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <cstdio>
#include <set>

namespace {

constexpr int STATUS_COLUMN = 3;

QString name_from_url(const QString& url) {
    return url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
}

void erase_row(std::vector<int>& rows, int row) {
    rows.erase(std::remove(rows.begin(), rows.end(), row), rows.end());
}

} // namespace

QString PlindorApp::_download_folder() const {
    const QString folder = setting_text(settings, "download_path");
    if (!folder.isEmpty())
        return folder;
    return QDir(QDir::homePath()).filePath(QStringLiteral("Downloads"));
}

RowKeyed PlindorApp::_row_keyed() {
    return RowKeyed{threads, active_downloads, download_queue, _progress_bars};
}

void PlindorApp::_save_history() {
    save_history(download_history_file, downloads);
}

int PlindorApp::_row_of(const DownloadWorker* worker) const {
    for (const auto& [row, registered] : threads)
        if (registered == worker)
            return row;
    return -1;
}

void PlindorApp::_insert_at_top(const DownloadRecord& record) {
    if (!downloads.empty())
        shift_rows_down(_row_keyed());
    table->insertRow(0);
    downloads.insert(downloads.begin(), record);
    update_table_row(0, record);
    ++_top_insertions;
    // A new record is saved at once, so a crash cannot lose it.
    _save_history();
}

void PlindorApp::_set_row_status(int row, const QString& status) {
    if (row < 0 || row >= int(downloads.size()))
        return;
    downloads[std::size_t(row)]["status"] = status.toStdString();
    if (QTableWidgetItem* item = table->item(row, STATUS_COLUMN))
        item->setText(status);
    _set_row_color(row, status);
    if (auto bar = _progress_bars.find(row); bar != _progress_bars.end())
        _style_progress_bar(bar->second, status);
}

void PlindorApp::add_download_to_queue(const QString& url) {
    DownloadRecord record = DownloadRecord::object();
    record["url"] = url.toStdString();
    record["filename"] = name_from_url(url).toStdString();
    record["status"] = "Queued";
    record["size"] = 0;
    record["filepath"] = "";
    record["date_added"] = iso_timestamp_now().toStdString();
    _insert_at_top(record);
    download_queue.emplace_back(0, url);
    check_queue();
}

void PlindorApp::check_queue() {
    if (download_queue.empty())
        return;
    // Read at every call, so a changed limit applies from the next add, completion or error.
    const int limit = setting_int(settings, "concurrent_downloads", 3);
    while (auto next = take_next_start(download_queue, active_downloads.size(), limit))
        _start_download_for_row(next->first, next->second);
}

void PlindorApp::_start_download_for_row(int row, const QString& url) {
    active_downloads.push_back(row);
    _set_row_status(row, QStringLiteral("Waiting..."));
    auto* worker =
        new DownloadThread(url, row, _download_folder(), setting_int(settings, "num_threads", 8), nullptr);
    _connect_worker_events(worker);
    // The file-exists question is asked on the GUI thread (queued from the worker thread).
    connect(worker, &DownloadThread::file_exists, this,
            [this, w = QPointer<DownloadThread>(worker)](int, const QString& name) {
                const int current = _row_of(w.data());
                if (w && current >= 0)
                    handle_file_exists(current, name);
            });
    threads[row] = worker;
    worker->start();
}

void PlindorApp::_connect_worker_events(DownloadWorker* worker) {
    const QPointer<DownloadWorker> w(worker);
    // Worker events arrive queued on the GUI thread; each looks up the worker's row when handled.
    connect(worker, &DownloadWorker::download_started, this, [this, w](int) {
        const int row = _row_of(w.data());
        if (!w || row < 0)
            return;
        if (qobject_cast<DownloadThread*>(w.data()))
            _on_http_started(row);
        else
            _on_video_started(row);
    });
    connect(worker, &DownloadWorker::download_finished, this,
            [this, w](int, const QString& name, qint64 size) {
                const int row = _row_of(w.data());
                if (w && row >= 0)
                    download_finished(row, name, size);
            });
    connect(worker, &DownloadWorker::download_error, this, [this, w](int, const QString& message) {
        const int row = _row_of(w.data());
        if (w && row >= 0)
            download_error(row, message);
    });
}

void PlindorApp::_on_http_started(int row) {
    _set_row_status(row, QStringLiteral("Downloading"));
}

void PlindorApp::handle_file_exists(int row, const QString& filename) {
    const auto it = threads.find(row);
    const QPointer<DownloadThread> asking(it == threads.end() ? nullptr
                                                              : qobject_cast<DownloadThread*>(it->second));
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
    box.exec(); // nested loop: rows may move meanwhile; the answer goes to the worker that asked
    DownloadThread::OverwriteAction answer = DownloadThread::Cancel;
    if (box.clickedButton() == overwrite)
        answer = DownloadThread::Overwrite;
    else if (box.clickedButton() == rename)
        answer = DownloadThread::Rename;
    if (asking)
        asking->overwrite_action = answer; // read by the worker thread
}

void PlindorApp::download_finished(int row, const QString& filename, qint64 size) {
    if (row < 0 || row >= int(downloads.size()))
        return;
    erase_row(active_downloads, row);
    const auto it = threads.find(row);
    DownloadWorker* worker = it == threads.end() ? nullptr : it->second;

    const auto set_text = [&](int column, const QString& text) {
        if (QTableWidgetItem* item = table->item(row, column))
            item->setText(text);
    };
    set_text(1, filename);
    set_text(2, format_size_mb(size));
    set_text(STATUS_COLUMN, QStringLiteral("Completed"));
    set_text(5, QStringLiteral("--"));
    set_text(6, QStringLiteral("--"));
    QString duration = QStringLiteral("--");
    if (worker && worker->start_time > 0)
        duration = format_duration(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - worker->start_time);
    set_text(7, duration);

    _set_row_color(row, QStringLiteral("Completed"));
    if (auto bar = _progress_bars.find(row); bar != _progress_bars.end()) {
        bar->second.busy = false;
        bar->second.value = 100;
        _style_progress_bar(bar->second, QStringLiteral("Completed"));
    }

    // The file lies in the folder the worker wrote to, whatever the setting says by now.
    const QString folder = worker ? worker->download_path : _download_folder();
    DownloadRecord& record = downloads[std::size_t(row)];
    record["filename"] = filename.toStdString();
    record["size"] = size;
    record["status"] = "Completed";
    record["filepath"] = QDir(folder).filePath(filename).toStdString();
    record["duration"] = duration.toStdString();
    table->viewport()->update();

    _save_history();
    check_queue();
    update_status_bar();
}

void PlindorApp::download_error(int row, const QString& message) {
    if (row < 0 || row >= int(downloads.size()))
        return;
    erase_row(active_downloads, row);
    _set_row_status(row, QStringLiteral("Error"));
    table->viewport()->update();
    _save_history();
    update_status_bar();

    QMessageBox box(QMessageBox::Critical, _t(QStringLiteral("err_download_title")),
                    _t(QStringLiteral("err_download_msg"),
                       {{QStringLiteral("row"), row + 1}, {QStringLiteral("message"), message}}),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec(); // nested loop; the queue advances for this error only once the box is closed
    check_queue();
}

void PlindorApp::toggle_pause(int row) {
    const auto it = threads.find(row);
    auto* worker = it == threads.end() ? nullptr : qobject_cast<DownloadThread*>(it->second);
    if (!worker || !worker->isRunning())
        return;
    worker->toggle_pause(); // read by the worker thread
    _set_row_status(row, worker->is_paused() ? QStringLiteral("Paused") : QStringLiteral("Downloading"));
    table->viewport()->update();
}

void PlindorApp::retry_download_for_row(int row) {
    if (row < 0 || row >= int(downloads.size()))
        return;
    add_download_to_queue(record_text(downloads[std::size_t(row)], "url"));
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

void PlindorApp::delete_selected_rows(std::optional<int> specific_row) {
    std::set<int> rows;
    if (specific_row) {
        if (*specific_row >= 0 && *specific_row < int(downloads.size()))
            rows.insert(*specific_row);
    } else {
        for (const QModelIndex& index : table->selectionModel()->selectedIndexes())
            rows.insert(index.row());
    }
    if (rows.empty()) {
        if (!specific_row)
            QMessageBox::information(this, _t(QStringLiteral("dlg_no_sel_title")),
                                     _t(QStringLiteral("dlg_no_sel_msg")));
        return;
    }
    const quint64 insertions_before = _top_insertions;
    const auto answer =
        QMessageBox::question(this, _t(QStringLiteral("dlg_delete_title")),
                              _t(QStringLiteral("dlg_delete_msg"), {{QStringLiteral("n"), int(rows.size())}}),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // The question ran a nested loop: every download added meanwhile moved the chosen rows down one.
    const int count = int(downloads.size());
    if (const int moved = int(_top_insertions - insertions_before); moved > 0) {
        std::set<int> shifted;
        for (int row : rows)
            if (row + moved < count)
                shifted.insert(row + moved);
        rows.swap(shifted);
    }
    const std::vector<int> map = old_to_new_rows(count, rows);
    for (DownloadWorker* worker : renumber_rows(
             _row_keyed(), [&](int row) { return row >= 0 && row < count ? map[std::size_t(row)] : -1; }))
        _retire(worker);
    DownloadList kept;
    kept.reserve(downloads.size() - rows.size());
    for (int row = 0; row < count; ++row)
        if (map[std::size_t(row)] >= 0)
            kept.push_back(std::move(downloads[std::size_t(row)]));
    downloads.swap(kept);
    _progress_bars.clear();
    populate_table();
    _save_history();
    update_status_bar();
}

void PlindorApp::open_folder_for_row(int row) {
    if (row >= 0 && row < int(downloads.size()))
        open_folder(downloads[std::size_t(row)]);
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
        QMessageBox::warning(this, _t(QStringLiteral("err_folder_title")),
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
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString url = dialog.textValue().trimmed();
    if (url.isEmpty())
        return;
    if (is_video_url(url))
        handle_new_video_url(url);
    else
        add_download_to_queue(url);
}

void PlindorApp::handle_new_url(const QString& url) {
    add_download_to_queue(url);
    show();
    _bring_to_front();
}
