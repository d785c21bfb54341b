#pragma once
#include "app/progress_bar_state.h"
#include "app/row_renumbering.h"
#include "intake/browser_session.h"
#include "prefs/settings_store.h"
#include "video/format_options.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class DownloadWorker;
class DownloadThread;
class QLabel;
class QTableWidget;
class QTimer;
class QSystemTrayIcon;
class QCloseEvent;
class SocketListener;
class ClipboardMonitor;
class DownloadPromptBubble;
class UpdateChecker;
class InstallerDownloader;
class UsagePing;
class WingetInstaller;
class QProgressDialog;

// The main window. Its member functions are split across app/plindor_app_*.cpp by concern:
// startup (constructor, quit), list (list and queue), table (cells, refresh, status line),
// tray, intake (hand-off listener), video, clipboard, settings, updates.
class PlindorApp : public QMainWindow {
    Q_OBJECT
public:
    explicit PlindorApp(const std::optional<QString>& initial_url, QWidget* parent = nullptr);
    ~PlindorApp() override;

    // ---- start-up and quit (plindor_app_startup.cpp) ----
    void cleanup_on_exit();

    // ---- list and queue (plindor_app_list.cpp) ----
    void add_download_to_queue(const QString& url);
    void check_queue();
    // A URL from the hand-off channel or the host's start of QLR, with what the browser sent
    // beside it (empty from every other sender).
    void handle_new_url(const QString& url, const BrowserSession& session = {});
    void add_download_dialog();
    void handle_file_exists(int row, const QString& filename);
    void download_finished(int row, const QString& filename, qint64 size);
    void download_error(int row, const QString& message);
    void toggle_pause(int row);
    void open_folder_for_row(int row);
    void retry_download_for_row(int row);
    void delete_selected_rows(std::optional<int> specific_row = std::nullopt);
    void open_folder(const DownloadRecord& record);

    // ---- table, refresh and status line (plindor_app_table.cpp) ----
    void setup_ui();
    void populate_table();
    void update_table_row(int row, const DownloadRecord& record);
    void update_status_bar();
    void refresh_progress();
    void _bring_to_front();

    // ---- tray (plindor_app_tray.cpp) ----
    void setup_tray_icon();
    void toggle_visibility();

    // ---- hand-off listener (plindor_app_intake.cpp) ----
    void start_socket_listener();

    // ---- video flow (plindor_app_video.cpp) ----
    void handle_new_video_url(const QString& url);
    void _start_video_download(const QString& url, const FormatChoice& fmt, const QString& ffmpeg_path);
    void _prompt_ffmpeg_then_start(const QString& url, const FormatChoice& fmt);
    void _run_winget_install(const QString& url, const FormatChoice& fmt);
    void _on_winget_done(bool success, const QString& result, const QString& url, const FormatChoice& fmt);

    // ---- clipboard (plindor_app_clipboard.cpp) ----
    void start_clipboard_monitor();
    void show_clipboard_prompt(const QString& url);
    void _on_clipboard_download(const QString& url);

    // ---- settings and themes (plindor_app_settings.cpp) ----
    void open_settings_dialog();
    void handle_settings_changed();
    void apply_theme();

    // ---- updates and usage ping (plindor_app_updates.cpp) ----
    void _start_update_check();
    void _on_update_available(const QString& version, const QString& download_url, const QString& notes);
    void _show_update_dialog_from_tray();
    void _show_update_dialog(const QString& version, const QString& download_url, const QString& notes);
    void _download_and_install(const QString& url);
    void _on_installer_ready(const QString& path);
    void _on_installer_failed(const QString& error);
    void _start_usage_ping();

    // ---- state (GUI thread only) ----
    QString settings_file;
    QString download_history_file;
    Settings settings;
    DownloadList downloads;
    std::map<int, DownloadWorker*> threads;              // row -> worker last started for it
    std::vector<int> active_downloads;                   // rows whose worker runs, in start order
    std::vector<std::pair<int, QString>> download_queue; // (row, URL), oldest first
    QString light_stylesheet;
    QString dark_stylesheet;

    QTableWidget* table = nullptr;
    QLabel* status_label = nullptr;
    QTimer* progress_timer = nullptr;
    QSystemTrayIcon* tray_icon = nullptr;

    SocketListener* socket_listener = nullptr;

    ClipboardMonitor* clipboard_monitor = nullptr;
    QList<DownloadPromptBubble*> _prompt_bubbles;

    struct PendingUpdate {
        QString version, download_url, notes;
    };
    std::optional<PendingUpdate> _pending_update;
    UpdateChecker* _update_checker = nullptr;
    InstallerDownloader* _installer_dl = nullptr;
    QProgressDialog* _progress_dlg = nullptr;
    UsagePing* _usage_ping = nullptr;

    WingetInstaller* _winget_thread = nullptr;
    QPointer<QProgressDialog> _winget_progress; // the busy dialog while FFmpeg installs

    // ---- table state (plindor_app_table.cpp) ----
    std::map<int, ProgressBarState> _progress_bars; // row -> the bar its progress cell draws

    // At quit: cancels every worker whose thread still runs, so none reports again; true when
    // some are still running (the process must then end without destroying them).
    bool release_running_workers();
    // The download folder: `download_path`, or the home "Downloads" folder when it is absent.
    QString _download_folder() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Connects a worker's three common events so that each reaches the row the worker holds
    // when the event is handled, and is dropped once the worker left the registry.
    void _connect_worker_events(DownloadWorker* worker);
    // The row a registered worker currently holds, or -1.
    int _row_of(const DownloadWorker* worker) const;
    // Inserts a record at row 0, renumbering everything keyed by row first.
    void _insert_at_top(const DownloadRecord& record);
    void _on_video_started(int row);
    void _on_http_started(int row);
    // Creates, registers and starts the HTTP worker of a queued row.
    void _start_download_for_row(int row, const QString& url);
    RowKeyed _row_keyed();
    void _save_history();
    // Writes a status into the record and the status cell, with the row and bar colours.
    void _set_row_status(int row, const QString& status);
    // Cancelled workers of deleted rows, kept until their threads end.
    std::vector<QPointer<DownloadWorker>> _retired_workers;
    void _retire(DownloadWorker* worker);
    quint64 _top_insertions = 0; // lets a delete that waited on its question find its rows again

    // ---- table (plindor_app_table.cpp) ----
    void _style_progress_bar(ProgressBarState& bar, const QString& status);
    void _set_row_color(int row, const QString& status);
    QString _format_date(const QString& text) const;
    bool _closes_to_tray() const;
};
