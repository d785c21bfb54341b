#pragma once
#include <QString>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

// The Settings map and the Download record are plain ordered JSON objects: member order is kept,
// and unknown members survive a load and a save.
using Settings = nlohmann::ordered_json;
using DownloadRecord = nlohmann::ordered_json;
// The history file's list of records, newest first.
using DownloadHistory = std::vector<DownloadRecord>;

// Both loads first remove what an interrupted save of their file left beside it, and treat a file
// nested deeper than MAX_JSON_NESTING levels as unusable.
Settings load_settings(const QString& path);
void save_settings(const QString& path, const Settings& settings);
// What becomes of records that were queued, starting or running when the program ended: Fail
// makes them "Error"; Keep leaves them as they are, for the window to resume.
enum class InterruptedRecords { Fail, Keep };
DownloadHistory load_history(const QString& path, InterruptedRecords interrupted = InterruptedRecords::Fail);
void save_history(const QString& path, const DownloadHistory& downloads);
// The same file from count records, record_at(0) the newest, without copying them into one list.
void save_history(const QString& path, std::size_t count,
                  const std::function<const DownloadRecord&(std::size_t)>& record_at);

// A small JSON file of the program's own beside the history (written atomically, in the same
// form); load_json_file gives null when the file is missing, and null with the console line
// "Could not load NAME: " when it is unusable.
void save_json_file(const QString& path, const nlohmann::ordered_json& value);
nlohmann::ordered_json load_json_file(const QString& path);

// The map used when no settings file can be read: theme, download_path (home "Downloads", created
// here), num_threads and concurrent_downloads.
Settings initial_settings();
// Renames an unusable file to "<name>.unusable-<date>-<time>" so the next save cannot destroy it;
// returns the new path, or empty when there was nothing to keep (missing or zero bytes) or the rename failed.
QString keep_unusable_file(const QString& path);

// Typed reads with a fallback for an absent member (or one of another JSON type).
QString setting_text(const Settings& s, const char* key, const QString& fallback = {});
int setting_int(const Settings& s, const char* key, int fallback);
bool setting_bool(const Settings& s, const char* key, bool fallback);
// A record's "size" in bytes: whole numbers as they are, other numbers rounded toward zero, both
// clamped to the 64-bit range; 0 when absent or not a number.
std::int64_t record_size(const DownloadRecord& r);
// The same reads for records.
inline QString record_text(const DownloadRecord& r, const char* key, const QString& fallback = {}) {
    return setting_text(r, key, fallback);
}
