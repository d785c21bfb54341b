#include "prefs/settings_store.h"

#include "prefs/app_paths.h"
#include "prefs/json_file.h"

#include <QDir>
#include <QFileInfo>
#include <limits>

Settings initial_settings() {
    const QString downloads =
        QDir::toNativeSeparators(QDir(QDir::homePath()).filePath(QStringLiteral("Downloads")));
    // Made for the user alone, as a browser makes it: what lands there is the user's business.
    if (!QFileInfo(downloads).isDir() && !ensure_private_folder(downloads))
        console_line(QStringLiteral("Could not create download folder: ") + downloads);
    Settings s = Settings::object();
    s["theme"] = "light";
    s["download_path"] = downloads.toStdString();
    s["num_threads"] = 8;
    s["concurrent_downloads"] = 3;
    return s;
}

Settings load_settings(const QString& path) {
    remove_stale_saves(path);
    if (QFileInfo::exists(path)) {
        try {
            Settings s = Settings::parse(read_json_text(path));
            if (s.is_object()) {
                if (!s.contains("concurrent_downloads"))
                    s["concurrent_downloads"] = 3;
                if (!s.contains("num_threads"))
                    s["num_threads"] = 8;
                if (!s.contains("clipboard_monitor"))
                    s["clipboard_monitor"] = true;
                return s;
            }
        } catch (const std::exception&) {
            // An unusable settings file is no error to report: the defaults take over.
        }
        keep_unusable_file(path);
    }
    return initial_settings();
}

void save_settings(const QString& path, const Settings& settings) {
    try {
        write_file_atomically(path, json_file_text(settings));
    } catch (const std::exception& e) {
        console_line(QStringLiteral("Error saving settings: ") + QString::fromUtf8(e.what()));
    }
}

QString setting_text(const Settings& s, const char* key, const QString& fallback) {
    if (!s.is_object())
        return fallback;
    auto it = s.find(key);
    if (it == s.end() || !it->is_string())
        return fallback;
    return QString::fromStdString(it->get_ref<const std::string&>());
}

int setting_int(const Settings& s, const char* key, int fallback) {
    if (!s.is_object())
        return fallback;
    auto it = s.find(key);
    if (it == s.end() || !it->is_number_integer())
        return fallback;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        return v > std::uint64_t(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(v);
    }
    const auto v = it->get<std::int64_t>();
    if (v > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(v);
}

bool setting_bool(const Settings& s, const char* key, bool fallback) {
    if (!s.is_object())
        return fallback;
    auto it = s.find(key);
    if (it == s.end() || !it->is_boolean())
        return fallback;
    return it->get<bool>();
}
