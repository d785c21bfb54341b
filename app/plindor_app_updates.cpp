// Placeholder: replaced by the update and usage ping work.
#include "app/plindor_app.h"
void PlindorApp::_start_update_check() {}
void PlindorApp::_on_update_available(const QString&, const QString&, const QString&) {}
void PlindorApp::_show_update_dialog_from_tray() {}
void PlindorApp::_show_update_dialog(const QString&, const QString&, const QString&) {}
void PlindorApp::_download_and_install(const QString&) {}
void PlindorApp::_on_installer_ready(const QString&) {}
void PlindorApp::_on_installer_failed(const QString&) {}
void PlindorApp::_start_usage_ping() {}
