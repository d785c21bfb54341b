/*
 * Loads, saves and reads the settings, held as one JSON object. A load gives either the parsed
 * file with a few gaps filled or, when the file is absent or unusable, the built-in starting map,
 * so callers get an object either way. The typed readers check the JSON type before converting,
 * which lets a hand-edited value of the wrong type act like an absent one.
 */
#include "prefs/settings_store.h"

#include "prefs/app_paths.h"
#include "prefs/json_file.h"
#include "prefs/setting_keys.h"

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
    using namespace setting_keys;
    s[THEME.key] = THEME.fallback;
    // toStdString() gives UTF-8, the encoding the JSON library expects, so a folder name outside
    // ASCII survives a save.
    s[DOWNLOAD_PATH.key] = downloads.toStdString();
    s[NUM_THREADS.key] = NUM_THREADS.fallback;
    s[CONCURRENT_DOWNLOADS.key] = CONCURRENT_DOWNLOADS.fallback;
    return s;
}

Settings load_settings(const QString& path) {
    remove_stale_saves(path);
    if (QFileInfo::exists(path)) {
        try {
            Settings s = Settings::parse(read_json_text(path));
            if (s.is_object()) {
                using namespace setting_keys;
                // Only absent members are filled. One present with the wrong type stays as it is,
                // and the typed readers answer with their fallback.
                if (!s.contains(CONCURRENT_DOWNLOADS.key))
                    s[CONCURRENT_DOWNLOADS.key] = CONCURRENT_DOWNLOADS.fallback;
                if (!s.contains(NUM_THREADS.key))
                    s[NUM_THREADS.key] = NUM_THREADS.fallback;
                if (!s.contains(CLIPBOARD_MONITOR.key))
                    s[CLIPBOARD_MONITOR.key] = CLIPBOARD_MONITOR.fallback;
                return s;
            }
        } catch (const std::exception&) {
            // An unusable settings file is no error to report: the defaults take over.
        }
        // Reached after a read or parse error, and also for valid JSON that is no object, such as
        // "[]". An absent file skips it.
        keep_unusable_file(path);
    }
    return initial_settings();
}

void save_settings(const QString& path, const Settings& settings) {
    try {
        write_file_atomically(path, json_file_text(settings));
    } catch (const std::exception& e) {
        // A failed save is only logged; the caller gets no sign of it and the map in memory is
        // unchanged.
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
    // The parser stores non-negative integers as unsigned. Testing that first keeps a value above
    // the int64 range from turning negative; 3000000000 gives 2147483647.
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
