#include "intake/browser_registration.h"

#include "common/app_constants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#ifdef Q_OS_WIN
#include <QSettings>
#endif

#include <nlohmann/json.hpp>

namespace {

struct Browser {
    const char* name;
    bool firefox;
    // Linux: the browser's own folder under ~/.config (Firefox: under the home folder) and the
    // manifest folder inside it.
    const char* linux_dir;
    const char* linux_hosts;
    // Windows: the per-user registry key under Software, and the profile folder that shows the
    // browser is there, under LOCALAPPDATA (Firefox: APPDATA).
    const char* win_key;
    const char* win_profile;
};

constexpr Browser BROWSERS[] = {
    {"Chrome", false, ".config/google-chrome", "NativeMessagingHosts", "Google\\Chrome",
     "Google/Chrome/User Data"},
    {"Chromium", false, ".config/chromium", "NativeMessagingHosts", "Chromium", "Chromium/User Data"},
    {"Edge", false, ".config/microsoft-edge", "NativeMessagingHosts", "Microsoft\\Edge",
     "Microsoft/Edge/User Data"},
    {"Brave", false, ".config/BraveSoftware/Brave-Browser", "NativeMessagingHosts",
     "BraveSoftware\\Brave-Browser", "BraveSoftware/Brave-Browser/User Data"},
    {"Firefox", true, ".mozilla", "native-messaging-hosts", "Mozilla", "Mozilla/Firefox"},
};

QString manifest_file_name() {
    return QString::fromLatin1(NATIVE_HOST_NAME) + ".json";
}

bool browser_found(const Browser& b, const BrowserRegistrationOptions& o) {
#ifdef Q_OS_WIN
    const QString base = b.firefox ? o.roaming_app_data : o.local_app_data;
    return !base.isEmpty() && QFileInfo(QDir(base).filePath(QString::fromUtf8(b.win_profile))).isDir();
#else
    return !o.home.isEmpty() && QFileInfo(QDir(o.home).filePath(QString::fromLatin1(b.linux_dir))).isDir();
#endif
}

QString manifest_path(const Browser& b, const BrowserRegistrationOptions& o) {
#ifdef Q_OS_WIN
    // One file per browser, so unregistering one browser leaves the others' in place.
    return QDir(o.app_data_path)
        .filePath(QStringLiteral("NativeMessagingHosts/") + QString::fromLatin1(NATIVE_HOST_NAME) + '.' +
                  QString::fromLatin1(b.name).toLower() + ".json");
#else
    return QDir(o.home).filePath(QString::fromLatin1(b.linux_dir) + '/' + QString::fromLatin1(b.linux_hosts) +
                                 '/' + manifest_file_name());
#endif
}

#ifdef Q_OS_WIN
QString registry_key(const Browser& b, const BrowserRegistrationOptions& o) {
    return o.registry_root + '\\' + QString::fromLatin1(b.win_key) + "\\NativeMessagingHosts\\" +
           QString::fromLatin1(NATIVE_HOST_NAME);
}
#endif

std::string manifest_text(const Browser& b, const QString& host_path) {
    nlohmann::ordered_json m;
    m["name"] = NATIVE_HOST_NAME;
    m["description"] = "Quillary QLR: takes the browser's downloads";
    m["path"] = QDir::toNativeSeparators(host_path).toStdString();
    m["type"] = "stdio";
    if (b.firefox)
        m["allowed_extensions"] = {FIREFOX_EXTENSION_ID};
    else
        m["allowed_origins"] = {std::string("chrome-extension://") + CHROMIUM_EXTENSION_ID + "/"};
    return m.dump(4) + "\n";
}

bool same_file(const QString& a, const QString& b) {
    const QString ca = QFileInfo(a).canonicalFilePath(), cb = QFileInfo(b).canonicalFilePath();
    return !ca.isEmpty() && ca == cb;
}

RegistrationState state_of(const Browser& b, const BrowserRegistrationOptions& o, const QString& path) {
    QFile file(path);
    if (!file.exists())
        return browser_found(b, o) ? RegistrationState::Missing : RegistrationState::NotFound;
#ifdef Q_OS_WIN
    // The browser reads the file only through its registry key.
    if (QSettings(registry_key(b, o), QSettings::NativeFormat).value(".").toString().isEmpty())
        return RegistrationState::Stale;
#endif
    if (!file.open(QIODevice::ReadOnly))
        return RegistrationState::Stale;
    const QByteArray bytes = file.readAll();
    const auto m = nlohmann::json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
    if (!m.is_object() || !m.contains("path") || !m["path"].is_string())
        return RegistrationState::Stale;
    const QString named = QString::fromStdString(m["path"].get<std::string>());
    return same_file(named, o.host_path) ? RegistrationState::Registered : RegistrationState::Stale;
}

QString write_manifest(const Browser& b, const BrowserRegistrationOptions& o, const QString& path) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("cannot create ") + QDir::toNativeSeparators(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    const std::string text = manifest_text(b, o.host_path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit())
        return QStringLiteral("cannot write ") + QDir::toNativeSeparators(path) + ": " + file.errorString();
#ifdef Q_OS_WIN
    QSettings key(registry_key(b, o), QSettings::NativeFormat);
    key.setValue(".", QDir::toNativeSeparators(path));
    key.sync();
    if (key.status() != QSettings::NoError)
        return QStringLiteral("cannot write the registry key ") + registry_key(b, o);
#endif
    return {};
}

BrowserRegistration entry_for(const Browser& b, const BrowserRegistrationOptions& o) {
    BrowserRegistration r;
    r.browser = QString::fromLatin1(b.name);
    r.manifest_path = manifest_path(b, o);
    return r;
}

} // namespace

QString installed_host_path(const QString& qlr_dir) {
#ifdef Q_OS_WIN
    return QDir(qlr_dir).filePath(QStringLiteral("host/veskel_host.exe"));
#else
    const QString below = QDir(qlr_dir).filePath(QStringLiteral("host/veskel_host"));
    const QString installed =
        QDir::cleanPath(qlr_dir + QStringLiteral("/../") + QLatin1String(INSTALLED_HOST_DIR) +
                        QStringLiteral("/veskel_host"));
    return !QFileInfo::exists(below) && QFileInfo::exists(installed) ? installed : below;
#endif
}

std::vector<BrowserRegistration> browser_registration_state(const BrowserRegistrationOptions& options) {
    std::vector<BrowserRegistration> out;
    for (const Browser& b : BROWSERS) {
        BrowserRegistration r = entry_for(b, options);
        r.state = state_of(b, options, r.manifest_path);
        out.push_back(r);
    }
    return out;
}

std::vector<BrowserRegistration> register_browsers(const BrowserRegistrationOptions& options) {
    std::vector<BrowserRegistration> out;
    const QFileInfo host(options.host_path);
    const bool host_ok = host.isFile() && host.isExecutable();
    for (const Browser& b : BROWSERS) {
        BrowserRegistration r = entry_for(b, options);
        if (!browser_found(b, options)) {
            r.state = state_of(b, options, r.manifest_path);
            r.outcome = QStringLiteral("not found, skipped");
        } else if (!host_ok) {
            r.state = state_of(b, options, r.manifest_path);
            r.error =
                QStringLiteral("veskel_host not found at ") + QDir::toNativeSeparators(options.host_path);
            r.outcome = QStringLiteral("failed: ") + r.error;
        } else {
            r.error = write_manifest(b, options, r.manifest_path);
            r.state = state_of(b, options, r.manifest_path);
            r.outcome = r.error.isEmpty()
                            ? QStringLiteral("registered in ") + QDir::toNativeSeparators(r.manifest_path)
                            : QStringLiteral("failed: ") + r.error;
        }
        out.push_back(r);
    }
    return out;
}

std::vector<BrowserRegistration> unregister_browsers(const BrowserRegistrationOptions& options) {
    std::vector<BrowserRegistration> out;
    for (const Browser& b : BROWSERS) {
        BrowserRegistration r = entry_for(b, options);
        bool had = QFile::exists(r.manifest_path);
#ifdef Q_OS_WIN
        {
            QSettings parent(options.registry_root + '\\' + QString::fromLatin1(b.win_key) +
                                 "\\NativeMessagingHosts",
                             QSettings::NativeFormat);
            if (parent.childGroups().contains(QString::fromLatin1(NATIVE_HOST_NAME))) {
                had = true;
                parent.remove(QString::fromLatin1(NATIVE_HOST_NAME));
            }
        }
#endif
        if (QFile::exists(r.manifest_path) && !QFile::remove(r.manifest_path))
            r.error = QStringLiteral("cannot remove ") + QDir::toNativeSeparators(r.manifest_path);
        r.state = state_of(b, options, r.manifest_path);
        if (!r.error.isEmpty())
            r.outcome = QStringLiteral("failed: ") + r.error;
        else
            r.outcome = had ? QStringLiteral("removed from ") + QDir::toNativeSeparators(r.manifest_path)
                            : QStringLiteral("not registered");
        out.push_back(r);
    }
    return out;
}

QStringList registration_report(const std::vector<BrowserRegistration>& results) {
    QStringList lines;
    for (const BrowserRegistration& r : results)
        lines << r.browser + ": " + r.outcome;
    return lines;
}
