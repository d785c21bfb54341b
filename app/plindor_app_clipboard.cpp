// Placeholder: replaced by the clipboard work.
#include "app/plindor_app.h"
void PlindorApp::start_clipboard_monitor() {}
void PlindorApp::show_clipboard_prompt(const QString&) {}
void PlindorApp::_on_clipboard_download(const QString&) {}
