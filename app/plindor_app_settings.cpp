// Settings dialog and themes of the main window.
#include "app/browser_integration.h"
#include "app/plindor_app.h"
#include "http/system_proxy.h"
#include "intake/clipboard_monitor.h"
#include "prefs/setting_keys.h"
#include "prefs/settings_dialog.h"
#include "translations/qt_translations.h"
#include "translations/translations.h"

void PlindorApp::open_settings_dialog() {
    // Built afresh at every opening and discarded on close; every change is already saved.
    SettingsDialog dialog(settings, this, settings_browser_integration(), _secrets.get());
    connect(&dialog, &SettingsDialog::settings_changed, this, &PlindorApp::handle_settings_changed);
    connect(&dialog, &SettingsDialog::language_changed, this, &PlindorApp::change_language);
    dialog.setWindowModality(Qt::ApplicationModal);
    _prompts.exec(dialog);
}

void PlindorApp::handle_settings_changed() {
    save_settings(settings_file, settings);
    apply_theme();
    // Running downloads follow a new limit at once; a new proxy applies from each download's next start.
    _manager.apply_global_speed_limit();
    _apply_program_proxy();
    if (clipboard_monitor) {
        // Restarted on every change: starting takes the clipboard's current text as seen.
        if (setting(settings, setting_keys::CLIPBOARD_MONITOR))
            clipboard_monitor->start();
        else
            clipboard_monitor->stop();
    }
}

void PlindorApp::_apply_program_proxy() {
    qlr_http::set_program_proxy(_manager.proxy_for(ConnectionChoice::from_settings(settings)));
}

void PlindorApp::apply_theme() {
    setStyleSheet(setting(settings, setting_keys::THEME) == QLatin1String("dark") ? dark_stylesheet
                                                                                  : light_stylesheet);
    // Row colours, badges, bars and icons follow the theme too.
    _update_icons();
}

void PlindorApp::change_language(const QString& code) {
    if (!is_language_code(code) || code == current_language())
        return;
    set_current_language(code);
    install_qt_translations(code);
    retranslate_ui();
}
