#pragma once
// Registers veskel_host with the browsers of this user: one native-messaging host manifest per
// browser (Linux: in the browser's NativeMessagingHosts folder; Windows: a file in the data
// folder named by the browser's per-user registry key). Widget-free, so tests run it on a
// temporary home; QLR --register-browsers and the settings dialog call it.
#include <QString>
#include <QStringList>
#include <vector>

// The host's name as browsers know it, and the extension ids allowed to start it.
inline constexpr const char* NATIVE_HOST_NAME = "com.quillary.qlr";
// Derived from the public key in extension/manifest.json.
inline constexpr const char* CHROMIUM_EXTENSION_ID = "hkfahpgnfecgolggglghikionpklkcgh";
// browser_specific_settings.gecko.id in extension/manifest.firefox.json.
inline constexpr const char* FIREFOX_EXTENSION_ID = "qlr@quillary";

struct BrowserRegistrationOptions {
    QString home;          // the user's home folder (Linux)
    QString host_path;     // the installed veskel_host; written into every manifest
    QString app_data_path; // QLR's data folder: the Windows manifests live in it
#ifdef Q_OS_WIN
    // The registry root the keys go under; tests point it elsewhere.
    QString registry_root = QStringLiteral("HKEY_CURRENT_USER\\Software");
    QString local_app_data;   // %LOCALAPPDATA%, where the Chromium family keeps its profiles
    QString roaming_app_data; // %APPDATA%, where Firefox keeps its profiles
#endif
};

enum class RegistrationState {
    NotFound,   // the browser is not installed for this user
    Missing,    // installed, no manifest of ours
    Registered, // our manifest, naming an existing host
    Stale,      // our manifest, but the host it names is gone or is another one
};

struct BrowserRegistration {
    QString browser;       // "Chrome", "Chromium", "Edge", "Brave", "Firefox"
    QString manifest_path; // where the manifest is or would be
    RegistrationState state = RegistrationState::NotFound;
    QString error;   // set when a register or unregister step failed
    QString outcome; // what register or unregister did: "registered", "removed", ...
};

// The state per browser, for the settings dialog.
std::vector<BrowserRegistration> browser_registration_state(const BrowserRegistrationOptions& options);
// Writes the manifest for every browser found; browsers not found are left alone.
std::vector<BrowserRegistration> register_browsers(const BrowserRegistrationOptions& options);
// Removes our manifest (and on Windows the registry key) for every browser.
std::vector<BrowserRegistration> unregister_browsers(const BrowserRegistrationOptions& options);

// One line per browser for the console, e.g. "Chromium: registered in /home/u/.config/...".
QStringList registration_report(const std::vector<BrowserRegistration>& results);

// The host of a built or installed QLR: host/veskel_host[.exe] under QLR's own folder, or on
// Linux the installed PREFIX/lib/quillary-qlr/veskel_host beside PREFIX/bin/QLR.
QString installed_host_path(const QString& qlr_dir);
