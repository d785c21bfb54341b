#pragma once
#include "prefs/settings_store.h"

#include <QString>

// Every preference of settings.json stated once: its key, its type, its default when the file
// has none (or a member of another JSON type), and for numbers the range the settings dialog
// offers. A number below its range reads as the lowest (a hand-edited 0 threads, tries or slots);
// one above it is kept as written, as the engine has caps of its own.
struct TextSetting {
    const char* key;
    const char* fallback;
};
struct IntSetting {
    const char* key;
    int fallback;
    int min;
    int max;
};
struct BoolSetting {
    const char* key;
    bool fallback;
};

namespace setting_keys {
inline constexpr TextSetting THEME{"theme", "light"}; // "light" or "dark"
inline constexpr TextSetting LANGUAGE{"language", ""};
inline constexpr TextSetting DOWNLOAD_PATH{"download_path", ""};
inline constexpr IntSetting NUM_THREADS{"num_threads", 8, 1, 32};
inline constexpr IntSetting CONCURRENT_DOWNLOADS{"concurrent_downloads", 3, 1, 10};
inline constexpr IntSetting SPEED_LIMIT{"speed_limit", 0, 0, 10000000}; // KiB/s; 0: none
inline constexpr IntSetting TRIES{"tries", 5, 1, 20};
inline constexpr BoolSetting CLIPBOARD_MONITOR{"clipboard_monitor", true};
inline constexpr BoolSetting RESUME_UNFINISHED{"resume_unfinished", true};
inline constexpr BoolSetting CHECK_UPDATES{"check_updates", true};
inline constexpr BoolSetting USAGE_PING{"usage_ping", true};
inline constexpr BoolSetting YT_DLP_USE_SYSTEM{"yt_dlp_use_system", false};
// What the program notes there for itself.
inline constexpr TextSetting YT_DLP_LAST_CHECK{"yt_dlp_last_check", ""}; // ISO date of the last check
} // namespace setting_keys

QString setting(const Settings& s, const TextSetting& key);
int setting(const Settings& s, const IntSetting& key);
bool setting(const Settings& s, const BoolSetting& key);
