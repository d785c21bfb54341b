/*
 * Maps statuses to their stored keys and back through one table, so both directions agree. Lookup
 * is exact, case and dots included: "Waiting" without its dots names no status.
 */
#include "downloads/download_status.h"

namespace {

struct Key {
    DownloadStatus status;
    const char* key;
};
// A status added to the enum needs a row here, or its key becomes empty and cannot be read back.
constexpr Key KEYS[] = {
    {DownloadStatus::Queued, "Queued"},           {DownloadStatus::Waiting, "Waiting..."},
    {DownloadStatus::Downloading, "Downloading"}, {DownloadStatus::Paused, "Paused"},
    {DownloadStatus::Completed, "Completed"},     {DownloadStatus::Error, "Error"},
};

} // namespace

const char* status_key(DownloadStatus status) {
    for (const Key& k : KEYS)
        if (k.status == status)
            return k.key;
    return "";
}

QString status_text(DownloadStatus status) {
    return QString::fromLatin1(status_key(status));
}

std::optional<DownloadStatus> status_from_key(std::string_view key) {
    for (const Key& k : KEYS)
        if (key == k.key)
            return k.status;
    return std::nullopt;
}

std::optional<DownloadStatus> status_from_key(const QString& key) {
    for (const Key& k : KEYS)
        if (key == QLatin1String(k.key))
            return k.status;
    return std::nullopt;
}
