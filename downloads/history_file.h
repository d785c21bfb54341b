#pragma once
#include "downloads/download_record.h"

#include <QString>
#include <cstddef>
#include <functional>
#include <string>

// The history file, downloads.json: one of the program's JSON files (prefs/json_file.h), a list of
// records, newest first, in the exact form the settings file has.

// What becomes of records that were queued, starting or running when the program ended: Fail
// makes them "Error"; Keep leaves them as they are, for the window to resume.
enum class InterruptedRecords { Fail, Keep };
// First removes what an interrupted save left beside the file; an unusable file is kept aside
// ("<name>.unusable-<date>-<time>", named on the console) and the list starts empty.
DownloadHistory load_history(const QString& path, InterruptedRecords interrupted = InterruptedRecords::Fail);
void save_history(const QString& path, const DownloadHistory& downloads);
// The same file from count records, record_at(0) the newest, without copying them into one list.
void save_history(const QString& path, std::size_t count,
                  const std::function<const DownloadRecord&(std::size_t)>& record_at);
// The same file's text, for a save made elsewhere (FileWriter), with the console line's prefix
// that save_history uses.
std::string history_text(std::size_t count,
                         const std::function<const DownloadRecord&(std::size_t)>& record_at);
inline constexpr char HISTORY_SAVE_FAILED[] = "Error saving history: ";
