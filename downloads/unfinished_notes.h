#pragma once
// The small file beside the history that tells the next start where each unfinished download's
// saved progress lies (its folder), its own speed limit and its own connection, so downloads.json
// keeps its form. A record is found again by its URL and the time it was added. No request header
// and no password goes in here.
#include "downloads/download_list.h"

#include <nlohmann/json.hpp>

// The file's name in the data folder.
inline constexpr const char* UNFINISHED_NOTES_FILE = "unfinished.json";

// One object per unfinished download that has a folder or a limit, newest first:
// {"url", "date_added", "folder", "speed_limit" (bytes per second, only when set), "connection"
// (ConnectionChoice::to_json, only when the download has its own)}.
nlohmann::ordered_json unfinished_notes(const DownloadList& list);
// Gives the entries of a loaded list their folder and limit back. Notes that match no entry, and
// anything that is not a note, are ignored.
void apply_unfinished_notes(DownloadList& list, const nlohmann::ordered_json& notes);
