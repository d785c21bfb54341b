#pragma once
// The small file beside the history that tells the next start what downloads.json has no room for
// (it keeps its form): where each unfinished download's saved progress lies (its folder), its own
// speed limit and connection, a video's format and why a failed one failed. A record is found
// again by its URL and the time it was added. No request header and no password goes in here.
#include "downloads/download_list.h"

#include <nlohmann/json.hpp>

// The file's name in the data folder.
inline constexpr const char* UNFINISHED_NOTES_FILE = "unfinished.json";

// One object per unfinished download that has a folder, a limit, a connection, a video format or a
// failure, newest first: {"url", "date_added", "folder", and only when set "speed_limit" (bytes per
// second), "connection" (ConnectionChoice::to_json, when the download has its own), "video"
// {"label", "format", "mp3"}, "failure" {"kind", its details, "technical"}}.
nlohmann::ordered_json unfinished_notes(const DownloadList& list);
// Gives the entries of a loaded list their folder, limit, video format and failure back. Notes
// that match no entry, and anything that is not a note (or not a member of one), are ignored.
void apply_unfinished_notes(DownloadList& list, const nlohmann::ordered_json& notes);
