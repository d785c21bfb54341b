// The download list and its queue as the user sees them: adds, the file-exists question, the tray
// notice of failures, and the per-row actions, each resolving its row to an id first and asking
// the download manager.
#include "app/plindor_app.h"
#include "downloads/continue_offer.h"

#include "app/add_urls_dialog.h"
#include "app/download_filter_model.h"
#include "app/download_table_model.h"
#include "downloads/history_saver.h"
#include "intake/clipboard_monitor.h"
#include "intake/url_classify.h"
#include "prefs/setting_keys.h"
#include "theme/icons.h"
#include "translations/translations.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>

void PlindorApp::_save_history() {
    // One write for a burst of changes, on disk within a second or two; quit writes at once.
    _history_saver->schedule();
    _notes_saver->schedule();
}

void PlindorApp::add_download_to_queue(const QString& url) {
    _manager.add(url);
}

void PlindorApp::check_queue() {
    _manager.check_queue();
}

void PlindorApp::handle_file_exists(int row, const QString& filename) {
    _on_file_exists(_downloads.id_at(row), filename);
}

void PlindorApp::_on_file_exists(DownloadId id, const QString& filename) {
    if (const DownloadEntry* entry = _downloads.find(id); !entry || !entry->job)
        return; // nothing asks for this download
    QMessageBox box(this);
    box.setWindowTitle(_t(QStringLiteral("dlg_exists_title")));
    box.setTextFormat(Qt::PlainText);
    box.setText(_t(QStringLiteral("dlg_exists_text"), {{QStringLiteral("name"), filename}}));
    box.setInformativeText(_t(QStringLiteral("dlg_exists_info")));
    QPushButton* overwrite = box.addButton(_t(QStringLiteral("btn_overwrite")), QMessageBox::DestructiveRole);
    QPushButton* rename = box.addButton(_t(QStringLiteral("btn_rename")), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(_t(QStringLiteral("btn_cancel")), QMessageBox::RejectRole);
    box.setEscapeButton(cancel);
    _prompts.exec(box); // rows may move meanwhile; the answer goes to the download that asked
    OverwriteAction answer = OverwriteAction::Cancel;
    if (box.clickedButton() == overwrite)
        answer = OverwriteAction::Overwrite;
    else if (box.clickedButton() == rename)
        answer = OverwriteAction::Rename;
    // Cancel removes the download quietly: the user chose not to download it.
    _manager.answer(id, answer);
}

void PlindorApp::download_finished(int row, const QString& filename, qint64 size) {
    _manager.download_finished(_downloads.id_at(row), filename, size);
}

void PlindorApp::download_error(int row, const QString& message) {
    _manager.download_error(_downloads.id_at(row), message);
}

void PlindorApp::_note_failure_for_tray(DownloadId id) {
    // Told only to a user who cannot see the window; several failures close together make one notice.
    if (!tray_icon || !tray_icon->isVisible() || (isVisible() && !isMinimized()))
        return;
    const DownloadEntry* entry = _downloads.find(id);
    if (!entry || !entry->failure())
        return;
    _unnoticed_failures.emplace_back(record_text(entry->record, "filename"),
                                     failure_text(*entry->failure(), current_language()));
    if (!_tray_notice_timer) {
        _tray_notice_timer = new QTimer(this);
        _tray_notice_timer->setSingleShot(true);
        _tray_notice_timer->setInterval(tray_notice_delay_ms);
        connect(_tray_notice_timer, &QTimer::timeout, this, &PlindorApp::_show_tray_notice);
    }
    if (!_tray_notice_timer->isActive())
        _tray_notice_timer->start();
}

void PlindorApp::_show_tray_notice() {
    if (_unnoticed_failures.empty() || !tray_icon)
        return;
    const QString title = _t(QStringLiteral("tray_error_title"));
    QString text;
    if (_unnoticed_failures.size() == 1)
        text =
            _t(QStringLiteral("tray_error_msg"), {{QStringLiteral("name"), _unnoticed_failures[0].first},
                                                  {QStringLiteral("reason"), _unnoticed_failures[0].second}});
    else
        text = _tn(QStringLiteral("tray_errors"), qint64(_unnoticed_failures.size()));
    _unnoticed_failures.clear();
    tray_icon->showMessage(title, text, QSystemTrayIcon::Warning);
    emit tray_notice_shown(title, text);
}

void PlindorApp::toggle_pause(int row) {
    _toggle_pause(_downloads.id_at(row));
}

void PlindorApp::_toggle_pause(DownloadId id) {
    // A running HTTP download pauses and resumes; a row paused in an earlier run resumes through
    // the queue; any other row stays as it is.
    _manager.toggle_pause(id);
}

void PlindorApp::retry_download_for_row(int row) {
    _retry(_downloads.id_at(row));
}

void PlindorApp::_retry(DownloadId id) {
    const DownloadEntry* entry = _downloads.find(id);
    if (!entry)
        return;
    const int actions = DownloadTableModel::row_actions(*entry);
    // A download that runs or waits is not started twice.
    if (!(actions & CanRetry))
        return;
    const QString url = record_text(entry->record, "url");
    // A video from before its format was kept with it: the format is asked again.
    const bool format_unknown = is_video_url(url) && !DownloadManager::is_video(*entry);
    if (!(actions & RetryAsks)) {
        // Failed, or paused in an earlier run: the same download goes on in its own row, from the
        // bytes it saved (same URL, same folder) while the server's file is unchanged.
        if (format_unknown)
            handle_new_video_url(url);
        else
            _manager.retry(id);
        return;
    }
    // A finished download is fetched again as a new one beside it, with the same session, limit
    // and format. Copied now: the question below runs a nested loop, in which this entry may go.
    TransferSetup transfer = entry->transfer;
    if (!_prompts.confirm(this, _t(QStringLiteral("dlg_retry_title")),
                          _t(QStringLiteral("dlg_retry_msg"),
                             {{QStringLiteral("name"), record_text(entry->record, "filename")}})))
        return;
    if (transfer.video) {
        _manager.start_video(url, transfer.video->label, transfer.video->format_expr,
                             transfer.video->is_audio_mp3, transfer.ffmpeg_path);
        _check_video_tool(false);
    } else if (format_unknown) {
        handle_new_video_url(url);
    } else {
        _manager.add(url, std::move(transfer));
    }
}

std::vector<DownloadId> PlindorApp::_selected_ids() const {
    // By ranges, not by cell: a whole selected list is one range however long it is. The ranges are
    // the view's rows, sorted and filtered as it shows them; each stands for its download's id.
    std::vector<int> rows;
    for (const QItemSelectionRange& range : _table->selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<DownloadId> ids;
    for (int row : rows)
        if (const DownloadId id = id_at_view_row(row))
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
    _confirm_remove(std::move(ids));
}

void PlindorApp::_confirm_remove(std::vector<DownloadId> ids) {
    if (ids.empty())
        return;
    // An unfinished download that has begun keeps bytes on the disk: the user chooses whether they
    // stay for later or go. Finished files always stay.
    bool partial = false;
    for (DownloadId id : ids)
        if (const DownloadEntry* entry = _downloads.find(id); entry && _manager.has_saved_bytes(*entry))
            partial = true;
    if (!partial) {
        if (_prompts.confirm(this, _t(QStringLiteral("dlg_remove_title")),
                             _tn(QStringLiteral("dlg_remove_msg"), qint64(ids.size()))))
            _delete(std::move(ids)); // the question ran a nested loop: found again by id
        return;
    }
    QMessageBox box(this);
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(_t(QStringLiteral("dlg_remove_title")));
    box.setTextFormat(Qt::PlainText);
    box.setText(_tn(QStringLiteral("dlg_remove_list_msg"), qint64(ids.size())));
    box.setInformativeText(_t(QStringLiteral("dlg_remove_partial_info")));
    QPushButton* keep = box.addButton(_t(QStringLiteral("btn_keep_partial")), QMessageBox::AcceptRole);
    QPushButton* drop = box.addButton(_t(QStringLiteral("btn_delete_partial")), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(_t(QStringLiteral("btn_cancel")), QMessageBox::RejectRole);
    box.setDefaultButton(keep); // what loses nothing
    box.setEscapeButton(cancel);
    _prompts.exec(box);
    // The question ran a nested loop: the chosen downloads are found again by id, wherever rows
    // moved meanwhile; one that went already is skipped.
    if (box.clickedButton() == keep)
        _manager.remove(std::move(ids), DownloadManager::PartialFiles::Keep);
    else if (box.clickedButton() == drop)
        _manager.remove(std::move(ids), DownloadManager::PartialFiles::Delete);
}

void PlindorApp::_delete(std::vector<DownloadId> ids) {
    // Finished files stay; an unfinished download's working file and saved progress go with it.
    _manager.remove(std::move(ids));
}

void PlindorApp::delete_with_files(std::vector<DownloadId> ids) {
    if (ids.empty() || !_prompts.confirm(this, _t(QStringLiteral("dlg_delete_file_title")),
                                         _tn(QStringLiteral("dlg_delete_file_msg"), qint64(ids.size()))))
        return;
    // Read before the entries go; found by id, since rows may have moved during the question. An
    // unfinished download's working file and saved progress go with _delete itself.
    QStringList finished_files;
    for (DownloadId id : ids)
        if (const DownloadEntry* entry = _downloads.find(id);
            entry && entry->status == DownloadStatus::Completed)
            finished_files << record_text(entry->record, "filepath");
    _delete(ids);
    QStringList failed;
    for (const QString& path : finished_files)
        if (!path.isEmpty() && QFileInfo(path).isFile() && !QFile::remove(path))
            failed << QDir::toNativeSeparators(path);
    for (const QString& path : failed)
        _prompts.inform(this, QMessageBox::Warning, _t(QStringLiteral("err_delete_title")),
                        _t(QStringLiteral("err_delete_msg"), {{QStringLiteral("path"), path}}));
}

void PlindorApp::clear_finished() {
    std::vector<DownloadId> ids;
    for (std::size_t row = 0; row < _downloads.size(); ++row)
        if (const DownloadEntry& entry = _downloads.at(int(row)); entry.status == DownloadStatus::Completed)
            ids.push_back(entry.id);
    if (!ids.empty())
        _delete(std::move(ids));
}

void PlindorApp::open_folder_for_row(int row) {
    _open_folder(_downloads.id_at(row));
}

void PlindorApp::_open_folder(DownloadId id) {
    if (const DownloadEntry* entry = _downloads.find(id))
        open_folder(entry->record);
}

void PlindorApp::open_file(DownloadId id) {
    const DownloadEntry* entry = _downloads.find(id);
    if (!entry || entry->status != DownloadStatus::Completed)
        return;
    const QString path = record_text(entry->record, "filepath");
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        _prompts.inform(
            this, QMessageBox::Warning, _t(QStringLiteral("err_open_title")),
            _t(QStringLiteral("err_open_msg"), {{QStringLiteral("path"), QDir::toNativeSeparators(path)}}));
        return;
    }
#if defined(Q_OS_WIN)
    // The shell's own association; it returns once the program has been asked to start.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        _prompts.inform(
            this, QMessageBox::Warning, _t(QStringLiteral("err_open_title")),
            _t(QStringLiteral("err_open_msg"), {{QStringLiteral("path"), QDir::toNativeSeparators(path)}}));
#elif defined(Q_OS_MACOS)
    _launch(QStringLiteral("open"), {path}, path);
#else
    _launch(QStringLiteral("xdg-open"), {path}, path);
#endif
}

void PlindorApp::copy_url(DownloadId id) {
    const DownloadEntry* entry = _downloads.find(id);
    if (!entry)
        return;
    const QString url = record_text(entry->record, "url");
    // Our own copy is no new link: the clipboard watch takes it as seen.
    if (clipboard_monitor)
        clipboard_monitor->reset(url);
    QGuiApplication::clipboard()->setText(url);
}

void PlindorApp::_launch(const QString& program, const QStringList& arguments, const QString& target) {
    // Started on its own, so a slow file manager never holds up the window. The arguments go to the
    // program directly, never through a shell.
    if (QProcess::startDetached(program, arguments))
        return;
    std::fprintf(stderr, "Could not start %s\n", qPrintable(program));
    _prompts.inform(
        this, QMessageBox::Warning, _t(QStringLiteral("err_open_title")),
        _t(QStringLiteral("err_open_msg"), {{QStringLiteral("path"), QDir::toNativeSeparators(target)}}));
}

void PlindorApp::open_folder(const DownloadRecord& record) {
    QString program, target;
    QStringList arguments;
    const QString filepath = record_text(record, "filepath");
    const QString folder = setting(settings, setting_keys::DOWNLOAD_PATH);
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
        target = QFileInfo(filepath).absolutePath();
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
        target = folder;
    } else {
        _prompts.inform(this, QMessageBox::Warning, _t(QStringLiteral("err_folder_title")),
                        _t(QStringLiteral("err_folder_msg")));
        return;
    }
    _launch(program, arguments, target);
}

void PlindorApp::add_download_dialog() {
    // A text that is no http or https address is refused in the dialog, which stays open with it.
    AddUrlsDialog dialog(this, [this](const QString& refused) {
        _prompts.inform(this, QMessageBox::Warning, _t(QStringLiteral("dlg_add_title")),
                        _t(QStringLiteral("dlg_add_not_http"), {{QStringLiteral("url"), refused}}));
    });
    dialog.setWindowTitle(_t(QStringLiteral("dlg_add_title")));
    dialog.setLabelText(_t(QStringLiteral("dlg_add_label")));
    dialog.resize(600, 100);
    if (_prompts.exec(dialog) != QDialog::Accepted)
        return;
    // One download per line, in the order pasted.
    for (const QString& url : dialog.urls()) {
        if (is_video_url(url)) {
            _intake.take_all_now(); // the lines before it are added before its format choice
            handle_new_video_url(url);
        } else {
            _intake.offer({url, {}, false});
        }
    }
}

void PlindorApp::handle_new_url(const QString& url, const BrowserSession& session) {
    _intake.offer({url, session, true});
}

void PlindorApp::_take_urls(std::vector<IntakeUrl>&& urls) {
    std::vector<DownloadManager::NewDownload> downloads;
    bool show = false;
    for (IntakeUrl& u : urls) {
        show = show || u.show;
        // An empty address is nothing to download; the sender still wants the window.
        if (u.url.isEmpty())
            continue;
        // The browser's session goes with every request of this download (retries and resumes
        // too), and stays in memory and the engine's private saved progress only.
        TransferSetup transfer;
        for (const auto& [name, value] : u.session.headers)
            transfer.request_headers.push_back(name + ": " + value);
        transfer.suggested_filename = u.session.suggested_filename;
        // A browser's download may be an unfinished one given again under a new address; the ones
        // before it are added first, so the order stays.
        if (!u.session.empty()) {
            _manager.add_all(std::move(downloads));
            downloads.clear();
            _continue_offer->add(u.url, std::move(transfer));
        } else {
            downloads.push_back({std::move(u.url), std::move(transfer)});
        }
    }
    _manager.add_all(std::move(downloads));
    if (show)
        show_window();
}

std::unique_ptr<QMenu> PlindorApp::row_menu(const QModelIndex& view_index) {
    const DownloadId id = id_at_view_row(view_index.row());
    const DownloadEntry* entry = _downloads.find(id);
    if (!entry)
        return nullptr;
    // The menu acts on the clicked download; removing acts on the selection when it is part of it.
    std::vector<DownloadId> targets = _selected_ids();
    if (std::find(targets.begin(), targets.end(), id) == targets.end())
        targets = {id};
    const int actions = DownloadTableModel::row_actions(*entry);
    const bool dark = _model->dark_theme();
    auto menu = std::make_unique<QMenu>(this);
    // Each entry names the key that does the same in the table (after a tab, where menus show
    // keys); the key itself stays the table's, so Space and Enter keep working inside the menu.
    const auto item = [&](const char* icon, const char* key, bool enabled, const QKeySequence& keys,
                          auto&& slot) {
        QString text = _t(QString::fromLatin1(key));
        if (!keys.isEmpty())
            text += u'\t' + keys.toString(QKeySequence::NativeText);
        QAction* action = menu->addAction(qlr_icon(QString::fromLatin1(icon), dark), text);
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    item("open", "menu_open", actions & CanOpen, QKeySequence(Qt::Key_Return), [this, id] { open_file(id); });
    item("folder", "menu_open_folder", true, {}, [this, id] { _open_folder(id); });
    item("copy", "menu_copy_url", true, {}, [this, id] { copy_url(id); });
    menu->addSeparator();
    const bool paused = entry->status == DownloadStatus::Paused;
    item(paused ? "play" : "pause", paused ? "menu_resume" : "menu_pause", actions & CanPause,
         QKeySequence(Qt::Key_Space), [this, id] { _toggle_pause(id); });
    item("retry", "menu_retry", actions & CanRetry, {}, [this, id] { _retry(id); });
    item("limit", "menu_limit_speed", _manager.limit_applies(*entry), {},
         [this, id] { limit_speed_for_row(_downloads.row_of(id)); });
    item("network", "menu_connection", _manager.limit_applies(*entry), {},
         [this, id] { connection_for_row(_downloads.row_of(id)); });
    item("link", "menu_change_address", _manager.can_change_address(*entry), {},
         [this, id] { change_address_for_row(_downloads.row_of(id)); });
    menu->addSeparator();
    item("remove", "menu_remove", true, QKeySequence(QKeySequence::Delete),
         [this, targets] { _confirm_remove(targets); });
    item("delete", "menu_delete_file", true, QKeySequence(Qt::SHIFT | Qt::Key_Delete),
         [this, targets] { delete_with_files(targets); });
    // The header's column choice, here too, so the keyboard reaches it.
    menu->addSeparator();
    menu->addMenu(columns_menu(menu.get()));
    return menu;
}

void PlindorApp::_show_row_menu(const QPoint& viewport_pos) {
    const QModelIndex index = _table->indexAt(viewport_pos);
    if (!index.isValid())
        return;
    if (std::unique_ptr<QMenu> menu = row_menu(index)) {
        QMenu* shown = menu.release();
        shown->setAttribute(Qt::WA_DeleteOnClose);
        shown->popup(_table->viewport()->mapToGlobal(viewport_pos));
    }
}

void PlindorApp::_on_double_click(const QModelIndex& view_index) {
    // The icons take their own presses; elsewhere a finished download's file opens.
    if (!view_index.isValid() || view_index.column() == COL_ACTIONS)
        return;
    const DownloadId id = id_at_view_row(view_index.row());
    if (const DownloadEntry* entry = _downloads.find(id); entry && entry->status == DownloadStatus::Completed)
        open_file(id);
}
