// Start-up (the constructor's steps, in order) and the quit sequence.
#include "app/plindor_app.h"

#include "app/download_table_model.h"
#include "download_engine/download_worker.h"
#include "downloads/history_saver.h"
#include "downloads/unfinished_notes.h"
#include "intake/socket_listener.h"
#include "intake/url_classify.h"
#include "prefs/app_paths.h"
#include "prefs/stylesheet.h"
#include "prefs/translations.h"
#include "update/update_config.h"
#include "video/yt_dlp_tool.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>

PlindorApp::PlindorApp(const std::optional<QString>& initial_url, QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Quillary QLR v") + QLatin1String(APP_VERSION));
    video_tool_release = {QString::fromLatin1(YT_DLP_RELEASE_URL), QString::fromLatin1(YT_DLP_PUBLIC_KEY),
                          QString::fromLocal8Bit(UPDATE_CA_FILE)};
    setGeometry(100, 100, 1000, 600);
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
    _downloads.load(load_history(download_history_file, setting_bool(settings, "resume_unfinished", true)
                                                            ? InterruptedRecords::Keep
                                                            : InterruptedRecords::Fail));
    apply_unfinished_notes(_downloads, load_json_file(unfinished_notes_file));
    _history_saver = new HistorySaver(
        [this] {
            save_history(
                download_history_file, _downloads.size(),
                [this](std::size_t row) -> const DownloadRecord& { return _downloads.at(int(row)).record; });
        },
        HistorySaver::DEFAULT_DELAY_MS, this);
    _notes_saver =
        new HistorySaver([this] { _write_unfinished_notes(); }, HistorySaver::DEFAULT_DELAY_MS, this);
    _resume_interrupted();
    light_stylesheet = load_stylesheet(QStringLiteral("light_theme.qss"));
    dark_stylesheet = load_stylesheet(QStringLiteral("dark_theme.qss"));
    apply_theme();
    setup_ui();
    _apply_global_speed_limit();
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
    _history_saver->flush();
    _notes_saver->flush();
    // The table and its model go before the list they show.
    delete takeCentralWidget();
    delete _model;
    // Workers have no parent; finished ones are discarded here. A still running one is never
    // destroyed (main ends the process without destroying the window then).
    for (DownloadWorker* worker : _downloads.workers())
        if (!worker->isRunning())
            delete worker;
    for (const QPointer<DownloadWorker>& worker : _retired_workers)
        if (worker && !worker->isRunning())
            delete worker.data();
}

void PlindorApp::cleanup_on_exit() {
    save_settings(settings_file, settings);
    _history_saver->schedule();
    _history_saver->flush(); // written at once, changed or not
    _notes_saver->flush();
    if (socket_listener) {
        socket_listener->stop();
        socket_listener->wait();
    }
}

bool PlindorApp::release_running_workers() {
    bool running = false;
    const auto release = [&](DownloadWorker* worker) {
        if (worker && worker->isRunning()) {
            worker->cancel(); // read by the worker thread: it reports nothing more
            running = true;
        }
    };
    for (DownloadWorker* worker : _downloads.workers())
        release(worker);
    for (const QPointer<DownloadWorker>& worker : _retired_workers)
        release(worker.data());
    return running;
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
