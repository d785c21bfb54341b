// Start-up (the constructor's steps, in order) and the quit sequence.
#include "app/plindor_app.h"

#include "app/download_table_model.h"
#include "app/login_dialog.h"
#include "downloads/continue_offer.h"
#include "downloads/desktop_proxy.h"
#include "downloads/history_file.h"
#include "downloads/history_saver.h"
#include "downloads/unfinished_notes.h"
#include "http/system_proxy.h"
#include "intake/socket_listener.h"
#include "intake/url_classify.h"
#include "prefs/app_paths.h"
#include "prefs/json_file.h"
#include "prefs/setting_keys.h"
#include "theme/stylesheet.h"
#include "translations/translations.h"
#include "update/update_config.h"
#include "video/ffmpeg_locator.h"
#include "video/video_download_thread.h"
#include "video/yt_dlp_tool.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLineEdit>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>

PlindorApp::PlindorApp(const std::optional<QString>& initial_url, QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Quillary QLR v") + QLatin1String(APP_VERSION));
    video_tool_release = {QString::fromLatin1(YT_DLP_RELEASE_URL), QString::fromLatin1(YT_DLP_PUBLIC_KEY),
                          QString::fromLocal8Bit(UPDATE_CA_FILE)};
    setGeometry(100, 100, 1000, 600);
    setAcceptDrops(true); // links dragged onto the window are added
    const QString icon = get_base_path() + QStringLiteral("/app.ico");
    if (QFileInfo::exists(icon))
        setWindowIcon(QIcon(icon));

    update_check_address = update_check_url();
    usage_ping_address = usage_ping_url();
    const QDir data(app_data_path());
    settings_file = data.filePath(QStringLiteral("settings.json"));
    download_history_file = data.filePath(QStringLiteral("downloads.json"));
    unfinished_notes_file = data.filePath(QString::fromLatin1(UNFINISHED_NOTES_FILE));
    settings = load_settings(settings_file);
    _downloads.load(load_history(download_history_file, setting(settings, setting_keys::RESUME_UNFINISHED)
                                                            ? InterruptedRecords::Keep
                                                            : InterruptedRecords::Fail));
    apply_unfinished_notes(_downloads, load_json_file(unfinished_notes_file));
    _file_writer = std::make_unique<FileWriter>();
    _history_saver = new HistorySaver(
        [this] {
            // The text is made here, a snapshot of the list as it is now; the writer thread writes it.
            _file_writer->write(download_history_file,
                                history_text(_downloads.size(),
                                             [this](std::size_t row) -> const DownloadRecord& {
                                                 return _downloads.at(int(row)).record;
                                             }),
                                QString::fromLatin1(HISTORY_SAVE_FAILED));
        },
        HistorySaver::DEFAULT_DELAY_MS, this);
    _notes_saver =
        new HistorySaver([this] { _write_unfinished_notes(); }, HistorySaver::DEFAULT_DELAY_MS, this);
    _manager.set_video_factory([this](const VideoJobSetup& setup) {
        // A video restored from an earlier run uses the FFmpeg found today.
        const QString ffmpeg = setup.ffmpeg_path.isEmpty() ? get_ffmpeg_path() : setup.ffmpeg_path;
        auto job = std::make_unique<VideoDownloadThread>(setup.url, setup.id, setup.folder, setup.format_expr,
                                                         setup.is_audio_mp3, ffmpeg);
        job->use_system_yt_dlp = setting(settings, setting_keys::YT_DLP_USE_SYSTEM);
        return job;
    });
    // A video that a newer yt-dlp of our own may mend waits for the check instead of failing.
    _manager.set_failure_hold([this](DownloadId id, const DownloadFailure& failure) {
        return _retry_video_after_tool_update(id, failure);
    });
    _manager.set_secret_store(_secrets.get());
    // A server's 401: the login box, run through the prompts (a nested loop; the manager finds
    // the download again by id afterwards).
    _manager.set_login_prompt([this](DownloadId, const QString& host, const QString& user) {
        LoginDialog dialog(host, user, this);
        std::optional<DownloadManager::LoginAnswer> answer;
        if (_prompts.exec(dialog) == QDialog::Accepted)
            answer = DownloadManager::LoginAnswer{dialog.user_edit->text(), dialog.password_edit->text(),
                                                  dialog.remember_check->isChecked()};
        return answer;
    });
    _install_address_prompts();
    connect(&_manager, &DownloadManager::secret_kept_for_run_only, this, [this] {
        if (tray_icon)
            tray_icon->showMessage(_t("dlg_login_title"), _t("settings_proxy_no_store"),
                                   QSystemTrayIcon::Warning);
    });
    install_desktop_proxy_lookup();
    _apply_program_proxy();
    // A video download cannot continue: its format choice is gone. Every file download can, from
    // its saved progress or from the start.
    _manager.resume_interrupted(
        [](const DownloadEntry& entry) { return !is_video_url(record_text(entry.record, "url")); });
    // Restored rows show the bytes they saved, their size and percent, before anything runs.
    _manager.show_saved_progress();
    light_stylesheet = load_stylesheet(QStringLiteral("light_theme.qss"));
    dark_stylesheet = load_stylesheet(QStringLiteral("dark_theme.qss"));
    apply_theme();
    setup_ui();
    connect(&_manager, &DownloadManager::records_changed, this, &PlindorApp::_save_history);
    connect(&_manager, &DownloadManager::notes_changed, _notes_saver, &HistorySaver::schedule);
    connect(&_manager, &DownloadManager::activity_changed, this, [this] {
        update_status_bar();
        _update_refresh_timer();
    });
    // Asked on the GUI thread, in a box with its own nested loop.
    connect(&_manager, &DownloadManager::file_exists, this, &PlindorApp::_on_file_exists);
    connect(&_manager, &DownloadManager::download_failed, this, &PlindorApp::_note_failure_for_tray);
    _manager.apply_global_speed_limit();
    // The resumed downloads start once the event loop runs, before the initial URL.
    if (!_downloads.queue().empty())
        QTimer::singleShot(0, this, &PlindorApp::check_queue);

    if (initial_url && !initial_url->isEmpty()) {
        const QString url = *initial_url;
        if (is_video_url(url))
            QTimer::singleShot(500, this, [this, url] { handle_new_video_url(url); });
        else
            QTimer::singleShot(100, this, [this, url] { add_download_to_queue(url); });
    }
    connect(qApp, &QCoreApplication::aboutToQuit, this, &PlindorApp::cleanup_on_exit);
    // Sees the application's quit request before it closes the windows (closeEvent).
    qApp->installEventFilter(this);
    QTimer::singleShot(3000, this, &PlindorApp::_start_update_check);
    QTimer::singleShot(5000, this, &PlindorApp::_start_usage_ping);
    // Our own yt-dlp, once there is one, is kept current without waiting for a video.
    QTimer::singleShot(7000, this, [this] {
        if (QFileInfo(own_yt_dlp_path()).isFile())
            _check_video_tool(false);
    });
}

PlindorApp::~PlindorApp() {
    // A change not yet written is not lost with the window.
    if (_settings_save_timer && _settings_save_timer->isActive())
        save_settings(settings_file, settings);
    _write_saves_now();
    // The table and its model go before the list they show.
    delete takeCentralWidget();
    delete _model;
    // The manager goes with the window and discards the jobs that have ended.
}

void PlindorApp::cleanup_on_exit() {
    _intake.take_all_now(); // URLs handed over and not yet added are kept with the history
    save_settings(settings_file, settings);
    _history_saver->schedule(); // written at once, changed or not
    _write_saves_now();
    if (socket_listener) {
        socket_listener->stop();
        socket_listener->wait();
    }
}

void PlindorApp::_write_saves_now() {
    _history_saver->flush();
    _notes_saver->flush();
    _file_writer->wait_until_written();
}

QMessageBox* PlindorApp::show_port_taken_notice(int port) {
    const QString text = _t(QStringLiteral("err_port_busy"), {{QStringLiteral("port"), port}}) +
                         QLatin1Char('\n') + _t(QStringLiteral("err_port_taken_msg"));
    auto* box = new QMessageBox(QMessageBox::Warning, _t(QStringLiteral("window_title")), text,
                                QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Not modal for the program: the window, the queue and the initial URL go on meanwhile.
    box->open();
    return box;
}
