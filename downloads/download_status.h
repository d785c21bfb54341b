#pragma once
#include <QString>
#include <optional>
#include <string_view>

// The status of a download, as its record and the table carry it: an English key, never stored
// translated.
enum class DownloadStatus { Queued, Waiting, Downloading, Paused, Completed, Error };

inline constexpr DownloadStatus ALL_STATUSES[] = {DownloadStatus::Queued,      DownloadStatus::Waiting,
                                                  DownloadStatus::Downloading, DownloadStatus::Paused,
                                                  DownloadStatus::Completed,   DownloadStatus::Error};

// "Queued", "Waiting...", "Downloading", "Paused", "Completed", "Error".
const char* status_key(DownloadStatus status);
QString status_text(DownloadStatus status);
// The status a key names; none for any other text, the empty one included.
std::optional<DownloadStatus> status_from_key(std::string_view key);
std::optional<DownloadStatus> status_from_key(const QString& key);
