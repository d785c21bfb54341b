#pragma once
#include "app/prompt_service.h"
#include "app/sliced_intake.h"
#include "downloads/download_list.h"
#include "downloads/download_manager.h"
#include "intake/browser_session.h"
#include "prefs/settings_store.h"
#include "update/update_checker.h"
#include "update/yt_dlp_updater.h"
#include "video/format_options.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ContinueOffer;
class DownloadTableModel;
class DownloadFilterModel;
class FileWriter;
class HistorySaver;
class QAction;
class QDragEnterEvent;
class QDropEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QTableView;
class QTimer;
class QSystemTrayIcon;
class QCloseEvent;
class SocketListener;
class ClipboardMonitor;
class DownloadPromptBubble;
class InstallerDownloader;
class UsagePing;
class WingetInstaller;
class QProgressDialog;

// The main window: a thin layer over the download list (downloads/), its table model and the
// delegates. Its member functions are split across app/plindor_app_*.cpp by concern: startup
// (constructor, quit), list (list and queue), table (widgets, refresh, status line), tray, intake
// (hand-off listener), video, clipboard, settings, updates. The row-taking operations resolve the
// row (of the list, newest first) to the download's id and work on that; what the user does in the
// table (icons, menu, keys, double-click) resolves the view's row, sorted and filtered as it may
// be, to the id through the view's own model.
class PlindorApp : public QMainWindow {
    Q_OBJECT
public:
    explicit PlindorApp(const std::optional<QString>& initial_url, QWidget* parent = nullptr);
    ~PlindorApp() override;

    // At most this many video URLs wait for the format choice while one is open; more are dropped.
    static constexpr std::size_t MAX_WAITING_VIDEO_URLS = 50;
    // The file name column keeps at least this width; below it the table scrolls sideways instead.
    static constexpr int MIN_NAME_WIDTH = 140;

    // ---- start-up and quit (plindor_app_startup.cpp) ----
    void cleanup_on_exit();
    // Tells the user that another program holds the hand-off port, in a box that blocks nothing.
    QMessageBox* show_port_taken_notice(int port);

    // ---- list and queue (plindor_app_list.cpp) ----
    void add_download_to_queue(const QString& url);
    void check_queue();
    // A URL from the hand-off channel or the host's start of QLR, with what the browser sent
    // beside it (empty from every other sender). A burst of them is added in slices, in order.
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
    // Removes the downloads and deletes their files, after a question.
    void delete_with_files(std::vector<DownloadId> ids);
    // Removes every finished download from the list; their files stay.
    void clear_finished();
    // Opens a finished download's file with the program the system gives it.
    void open_file(DownloadId id);
    void copy_url(DownloadId id);
    // The menu of the table's rows for the download under `view_index` (and the selection it is
    // part of); built afresh, not shown.
    std::unique_ptr<QMenu> row_menu(const QModelIndex& view_index);
    // The download a row of the table view stands for, sorted and filtered as the view is; 0 for none.
    DownloadId id_at_view_row(int view_row) const;

    // ---- resume, speed limits (plindor_app_transfers.cpp) ----
    // Asks for the download's own limit in KiB/s (0: none), for the row's menu.
    void limit_speed_for_row(int row);
    // The row menu's "Connection...": the download's own way to its server, from its next start.
    void connection_for_row(int row);
    // Sets it directly: the running job follows at once, and so does every later job of the
    // download (resume, retry). False for a finished download or a video.
    bool set_download_speed_limit(DownloadId id, int kib_per_second);

    // ---- a new address for an unfinished download (plindor_app_address.cpp) ----
    // The row menu's "Change address...": asks for the new URL of a paused or failed download's
    // file; its bytes are kept only when the new address serves the same file.
    void change_address_for_row(int row);

    // ---- table, refresh and status line (plindor_app_table.cpp) ----
    void setup_ui();
    // The table reads the list afresh: all rows, or one.
    void populate_table();
    void update_table_row(int row);
    QString _format_date(const QString& text) const;
    void update_status_bar();
    void refresh_progress();
    // One refresh as at `now` (wall-clock seconds), so a test can step the clock.
    void refresh_progress(double now);
    void _bring_to_front();
    // The width a column's header and usual content need in this language.
    int natural_column_width(int column) const;
    // Shows or hides a column (never the file name); the choice stays across restarts.
    void set_column_shown(int column, bool shown);
    // Forgets the widths the user dragged: every column takes its natural width again.
    void reset_column_widths();
    // The columns' menu (of the header, and of the row menu): one entry per column, and the reset.
    QMenu* columns_menu(QWidget* parent);

    // Adds the links on the clipboard, one a line (Ctrl+V); other lines are refused in a box.
    void paste_urls();
    // Adds http and https links (one a line), as pasted or dropped; the first other line is
    // refused in a box.
    void add_links(const QStringList& lines);
    // Shows or hides the current download's details below the table (Ctrl+I); it stays so.
    void show_details(bool shown);
    // Every text of the window again, in the current language.
    void retranslate_ui();

    // ---- tray (plindor_app_tray.cpp) ----
    void setup_tray_icon();
    // A click on the tray icon: shows a hidden window, hides a shown one.
    void toggle_visibility();
    // The tray menu's "Show" and a second start: the window comes to the front, never hides.
    void show_window();
    // The tray menu's "Quit": asks first while downloads run.
    void request_quit();
    // True when quitting may go ahead: nothing runs, or the user agreed.
    bool confirm_quit();

    // ---- hand-off listener (plindor_app_intake.cpp) ----
    void start_socket_listener();

    // ---- video flow (plindor_app_video.cpp) ----
    void handle_new_video_url(const QString& url);
    void _start_video_download(const QString& url, const FormatChoice& fmt, const QString& ffmpeg_path);
    void _prompt_ffmpeg_then_start(const QString& url, const FormatChoice& fmt);
    void _run_winget_install(const QString& url, const FormatChoice& fmt);
    void _on_winget_done(bool success, const QString& result, const QString& url, const FormatChoice& fmt);

    // ---- our own yt-dlp (plindor_app_video_tool.cpp) ----
    // Looks for a newer yt-dlp of our own: once a day (`needed` false), or now because a video
    // failed in a way an update may mend. Never while the system's yt-dlp is chosen.
    void _check_video_tool(bool needed);
    // A video failure that a newer yt-dlp may mend: the download waits for the check and is tried
    // once more when it installed one; false when the failure stands as it is.
    bool _retry_video_after_tool_update(DownloadId id, const DownloadFailure& failure);
    void _on_video_tool_checked(const YtDlpUpdateResult& result);

    // ---- clipboard (plindor_app_clipboard.cpp) ----
    void start_clipboard_monitor();
    void show_clipboard_prompt(const QString& url);
    void _on_clipboard_download(const QString& url);

    // ---- settings and themes (plindor_app_settings.cpp) ----
    void open_settings_dialog();
    void handle_settings_changed();
    void apply_theme();
    // Takes a language at once: the window's texts, the table's and Qt's own follow.
    void change_language(const QString& code);

    // ---- updates and usage ping (plindor_app_updates.cpp) ----
    void _start_update_check();
    void _on_update_available(const UpdateOffer& offer);
    void _show_update_dialog_from_tray();
    void _show_update_dialog(const UpdateOffer& offer);
    void _download_and_install(const UpdateOffer& offer);
    void _on_installer_ready(const QString& path);
    void _on_installer_failed(const QString& error);
    void _start_usage_ping();

    // ---- what the window shows and asks ----
    DownloadList& download_list() { return _downloads; }
    const DownloadList& download_list() const { return _downloads; }
    DownloadManager& download_manager() { return _manager; }
    DownloadTableModel& table_model() { return *_model; }
    // The model the table view shows: the table model sorted and filtered.
    DownloadFilterModel& view_model() { return *_view_model; }
    PromptService& prompts() { return _prompts; }
    // The widgets are the window's own; tests find them by object name: "download_table",
    // "filter_box", "empty_hint", "status_line", "progress_timer", "tray_icon".

    // At quit: cancels every job still running, so none reports again, and lets them save on their
    // way out; true when some still run after that (the process must then end without destroying them).
    bool release_running_workers() { return _manager.release_running(); }
    // The download folder: `download_path`, or the home "Downloads" folder when it is absent.
    QString _download_folder() const { return _manager.download_folder(); }

    // ---- state (GUI thread only) ----
    QString settings_file;
    QString download_history_file;
    QString unfinished_notes_file; // where each unfinished download's folder and limit are noted
    Settings settings;
    QString light_stylesheet;
    QString dark_stylesheet;

    // How long failures while the window is hidden are gathered into one tray notice.
    int tray_notice_delay_ms = 500;

    SocketListener* socket_listener = nullptr;

    ClipboardMonitor* clipboard_monitor = nullptr;
    QList<DownloadPromptBubble*> _prompt_bubbles;

    // Where the update check and the usage ping go (the build's hosts); tests point them at loopback.
    QString update_check_address;
    QString usage_ping_address;
    std::optional<UpdateOffer> _pending_update;
    UpdateChecker* _update_checker = nullptr;
    InstallerDownloader* _installer_dl = nullptr;
    QProgressDialog* _progress_dlg = nullptr;
    UsagePing* _usage_ping = nullptr;

    WingetInstaller* _winget_thread = nullptr;

    // Where our own yt-dlp comes from: the build settings (tests point it at a server of theirs).
    YtDlpRelease video_tool_release;
    YtDlpUpdater* _video_tool_updater = nullptr;
    QPointer<QProgressDialog> _winget_progress; // the busy dialog while FFmpeg installs

signals:
    // A notice went to the tray icon (the window was hidden when downloads failed).
    void tray_notice_shown(const QString& title, const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    // Links dragged from a browser or a file manager onto the window are added.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The manager's file-exists question, asked in a box; the answer goes back to it by id.
    void _on_file_exists(DownloadId id, const QString& filename);
    // The row operations by id.
    void _toggle_pause(DownloadId id);
    void _retry(DownloadId id);
    void _open_folder(DownloadId id);
    void _confirm_remove(std::vector<DownloadId> ids);
    // Starts a program without waiting for it; a failure to start is said in a box.
    void _launch(const QString& program, const QStringList& arguments, const QString& target);
    // Removes downloads (and what unfinished ones kept on the disk) without a question.
    void _delete(std::vector<DownloadId> ids);
    void _save_history();
    void _write_unfinished_notes();
    // URLs handed over or pasted, added in slices (a burst of hundreds would hold the window for
    // the whole burst); each slice is one change of the list.
    struct IntakeUrl {
        QString url; // empty: nothing to add, the window only
        BrowserSession session;
        bool show = false; // the sender wants the window
    };
    void _take_urls(std::vector<IntakeUrl>&& urls);
    SlicedIntake<IntakeUrl> _intake{[this](std::vector<IntakeUrl>&& urls) { _take_urls(std::move(urls)); }};
    // The ids of the selected rows, in row order.
    std::vector<DownloadId> _selected_ids() const;

    // Video downloads that wait for the yt-dlp check to be tried again: the failed job and its text.
    struct WaitingForVideoTool {
        DownloadId id;
        QPointer<DownloadJob> job;
        QString message;
    };
    std::vector<WaitingForVideoTool> _waiting_for_video_tool;
    std::vector<DownloadId> _video_tool_retried; // tried once more already: a second failure stands
    double _video_tool_installed_at = 0;         // wall-clock seconds of this run's last installation

    // One format choice at a time: the URLs that arrive meanwhile wait here, in order.
    void _choose_video_format(const QString& url);
    bool _choosing_video_format = false;
    std::deque<QString> _waiting_video_urls;

    // Failures while the window is hidden, told in one tray notice a moment later.
    void _note_failure_for_tray(DownloadId id);
    void _show_tray_notice();
    std::vector<std::pair<QString, QString>> _unnoticed_failures; // name, reason
    QTimer* _tray_notice_timer = nullptr;

    bool _closes_to_tray() const;
    bool _quitting = false; // the application is quitting: a close is no question
    // The refresh runs while downloads run, and not at all while none does.
    void _update_refresh_timer();
    // What a job is doing besides moving data, into the cells' state, as at `now`.
    static void _show_phase(ProgressState& progress, const JobProgress& job, double now);
    // Column widths from the texts they show in this language, or the user's own.
    void _fit_columns();
    void _fit_name_column();
    void _on_column_resized(int column, int new_size);
    void _apply_hidden_columns();
    bool _fitting_columns = false; // widths set by us, not dragged by the user
    // Settings changed by the window itself (column widths) are written once they rest.
    void _schedule_settings_save();
    QTimer* _settings_save_timer = nullptr;
    void _update_empty_hint();
    void _update_icons();
    void _update_details();
    QFrame* _details = nullptr;
    QAction* _details_action = nullptr;
    // Sets a text now and again at every retranslate_ui().
    void _keep_translated(std::function<void()> apply);
    std::vector<std::function<void()>> _retranslators;
    void _on_double_click(const QModelIndex& view_index);
    void _show_row_menu(const QPoint& viewport_pos);
    // The questions of a new address: another file there (start over or keep), and a browser's
    // download that may be an unfinished one (continue it).
    void _install_address_prompts();

    DownloadList _downloads;
    // Runs the list's queue and jobs; the window only asks it and shows what the list says.
    DownloadManager _manager{_downloads, settings};
    // Proxy passwords and remembered logins: the system's credential store.
    std::unique_ptr<SecretStore> _secrets = SecretStore::system();
    // The program's own requests (update check, ping) follow the Network page.
    void _apply_program_proxy();
    DownloadTableModel* _model = nullptr;
    DownloadFilterModel* _view_model = nullptr;
    QTableView* _table = nullptr;
    QLineEdit* _filter_box = nullptr;
    QLabel* _empty_hint = nullptr;
    QLabel* status_label = nullptr;
    QTimer* progress_timer = nullptr;
    QSystemTrayIcon* tray_icon = nullptr;
    // Toolbar actions whose icons follow the theme.
    std::vector<std::pair<QAction*, const char*>> _themed_actions;
    HistorySaver* _history_saver = nullptr;
    HistorySaver* _notes_saver = nullptr;
    // The history and the notes are written on a thread of its own: a slow disk never holds the
    // window. Quit waits for it.
    std::unique_ptr<FileWriter> _file_writer;
    void _write_saves_now();
    std::string _notes_written; // the unfinished-downloads file as last written
    PromptService _prompts;
    // A browser's download that may continue an unfinished one; it ends before the manager.
    std::unique_ptr<ContinueOffer> _continue_offer;
    // The offer whose installer is being fetched; its signature decides whether it may run.
    std::optional<UpdateOffer> _installing;
};
