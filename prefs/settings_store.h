#pragma once
#include <QString>
#include <nlohmann/json.hpp>

// The Settings map is a plain ordered JSON object: member order is kept, and unknown members
// survive a load and a save. The file is one of the program's JSON files (prefs/json_file.h).
using Settings = nlohmann::ordered_json;

// The load first removes what an interrupted save of the file left beside it, and treats a file
// nested deeper than MAX_JSON_NESTING levels as unusable.
Settings load_settings(const QString& path);
void save_settings(const QString& path, const Settings& settings);

// The map used when no settings file can be read: theme, download_path (home "Downloads", created
// here), num_threads and concurrent_downloads.
Settings initial_settings();

// Typed reads with a fallback for an absent member (or one of another JSON type).
QString setting_text(const Settings& s, const char* key, const QString& fallback = {});
int setting_int(const Settings& s, const char* key, int fallback);
bool setting_bool(const Settings& s, const char* key, bool fallback);
