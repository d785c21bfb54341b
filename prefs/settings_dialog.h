#pragma once
#include "prefs/secret_store.h"
#include "prefs/setting_keys.h"
#include "prefs/settings_store.h"

#include <QDialog>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QVBoxLayout;
class ProxyEditor;

// The browser registration as the dialog shows and changes it. The window supplies it; the
// dialog itself knows no browser.
struct BrowserIntegration {
    struct Browser {
        QString name;              // "Chromium", "Firefox", ...
        bool installed = false;    // our host is registered with it and is there
        bool has_manifest = false; // something of ours to remove
    };
    std::function<std::vector<Browser>()> state; // the browsers found for this user
    std::function<QString()> install;            // registers with every browser found; empty or what failed
    std::function<QString()> remove;             // removes every registration; empty or what failed
    bool available() const { return bool(state); }
};

// Edits the user settings in place: every change goes straight into the shared Settings map
// and is announced once through settings_changed; there is nothing to confirm or revert.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // The largest speed limit the dialogs offer, in KiB/s (about 9.5 GiB/s).
    static constexpr int MAX_SPEED_LIMIT_KIB = setting_keys::SPEED_LIMIT.max;

    // `secrets` keeps the proxy's password; none: the Network page keeps it for this run only.
    SettingsDialog(Settings& settings, QWidget* parent = nullptr, BrowserIntegration browsers = {},
                   SecretStore* secrets = nullptr);

    Settings& settings;

    QListWidget* _nav = nullptr;
    QStackedWidget* _stack = nullptr;
    QComboBox* theme_combo = nullptr;
    QComboBox* lang_combo = nullptr;
    QLabel* path_label = nullptr;
    QCheckBox* clipboard_check = nullptr;
    QSpinBox* threads_spinbox = nullptr;
    QSpinBox* concurrent_spinbox = nullptr;
    QCheckBox* resume_check = nullptr;
    QCheckBox* updates_check = nullptr;
    QCheckBox* ping_check = nullptr;
    QSpinBox* speed_limit_spinbox = nullptr;
    QSpinBox* tries_spinbox = nullptr;
    QCheckBox* yt_dlp_system_check = nullptr;
    // The "Browser integration" row, when the window supplied one.
    QLabel* browser_state_label = nullptr;
    QPushButton* browser_install_btn = nullptr;
    QPushButton* browser_remove_btn = nullptr;
    // The Network page: how downloads, the update check and the ping reach their servers.
    ProxyEditor* proxy_editor = nullptr;

    // The folder chooser behind the browse button.
    void choose_folder();

    // Every text again in the current language (after a change of language).
    void retranslate();
    // The name assistive tools read for a control: its label without the closing colon.
    static QString accessible_name_of(const QString& label);

signals:
    void settings_changed();
    // The language entry changed; sent after settings_changed, before the dialog's own texts follow.
    void language_changed(const QString& code);

private:
    QWidget* _section_header(const char* key);
    // A labelled control; a hint key of "" makes a hint line whose text is set elsewhere.
    QWidget* _row(const char* label_key, QWidget* control, const char* hint_key = nullptr);
    QVBoxLayout* _new_page(const char* title_key);
    // Sets a text now and again at every retranslate().
    void _keep_translated(std::function<void()> apply);
    std::vector<std::function<void()>> _retranslators;
    void _build_general_page();
    void _build_downloads_page();
    void _build_network_page();
    // The Network page's fields into the map, the password into the store.
    void _store_proxy();
    void _connect_controls();
    // Shows each browser's state, with `failure` (what the last button could not do) above it.
    void _show_browser_state(const QString& failure = {});
    void _fit_nav_width();
    void _fit_height();
    // The dialog's own inline colours follow the theme in the map (light is the reference look).
    void _apply_own_styles();

    int _style_mode = -1; // -1 none yet, 0 light, 1 dark
    QList<QLabel*> _titles, _section_labels, _row_labels, _hints;
    QList<QWidget*> _lines;
    QPushButton* _browse_btn = nullptr;
    BrowserIntegration _browsers;
    SecretStore* _secrets = nullptr;
    QString _stored_password; // what the store holds for the shown proxy and user
};
