#include "app/browser_integration.h"

#include "prefs/app_paths.h"

#include <QDir>

namespace {

// Each failure as "Browser: what failed", one a line; empty when none failed.
QString failures(const std::vector<BrowserRegistration>& results) {
    QStringList lines;
    for (const BrowserRegistration& r : results)
        if (!r.error.isEmpty())
            lines << r.browser + QStringLiteral(": ") + r.error;
    return lines.join(u'\n');
}

} // namespace

BrowserRegistrationOptions this_users_browser_registration() {
    BrowserRegistrationOptions options;
    options.home = QDir::homePath();
    options.host_path = installed_host_path(executable_dir());
    options.app_data_path = app_data_path();
#ifdef Q_OS_WIN
    options.local_app_data = qEnvironmentVariable("LOCALAPPDATA");
    options.roaming_app_data = qEnvironmentVariable("APPDATA");
#endif
    return options;
}

BrowserIntegration settings_browser_integration() {
    BrowserIntegration integration;
    integration.state = [] {
        std::vector<BrowserIntegration::Browser> found;
        for (const BrowserRegistration& r : browser_registration_state(this_users_browser_registration())) {
            if (r.state == RegistrationState::NotFound)
                continue;
            const bool ours = r.state == RegistrationState::Registered;
            found.push_back({r.browser, ours, ours || r.state == RegistrationState::Stale});
        }
        return found;
    };
    integration.install = [] { return failures(register_browsers(this_users_browser_registration())); };
    integration.remove = [] { return failures(unregister_browsers(this_users_browser_registration())); };
    return integration;
}
