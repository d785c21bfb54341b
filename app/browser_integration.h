#pragma once
// The browser registration of this user's installed QLR, for QLR --register-browsers and the
// settings dialog's "Browser integration" row.
#include "intake/browser_registration.h"
#include "prefs/settings_dialog.h"

// The user's home, the host beside this QLR and the data folder (on Windows, the user's folders).
BrowserRegistrationOptions this_users_browser_registration();
// The settings dialog's view of it: the browsers found, and register and remove for all of them.
BrowserIntegration settings_browser_integration();
