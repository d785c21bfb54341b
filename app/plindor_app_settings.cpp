// Placeholder: replaced by the settings dialog and themes work.
#include "app/plindor_app.h"
void PlindorApp::open_settings_dialog() {}
void PlindorApp::handle_settings_changed() {}
void PlindorApp::apply_theme() {}
