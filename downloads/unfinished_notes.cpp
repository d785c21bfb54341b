#include "downloads/unfinished_notes.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace {

std::string text_member(const nlohmann::ordered_json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string key_of(const nlohmann::ordered_json& object) {
    return text_member(object, "url") + '\n' + text_member(object, "date_added");
}

bool unfinished(const DownloadEntry& entry) {
    return entry.status && entry.status != DownloadStatus::Completed;
}

// The failure kinds by the names the file keeps; a name not here reads as Other. A disk that is
// full is "no_space" when its needed and free bytes are known, else "disk_full".
constexpr std::pair<FailureKind, const char*> KIND_NAMES[] = {
    {FailureKind::Other, "other"},
    {FailureKind::HttpStatus, "http_status"},
    {FailureKind::HostNotFound, "host_not_found"},
    {FailureKind::ConnectFailed, "connect_refused"},
    {FailureKind::TimedOut, "timeout"},
    {FailureKind::ConnectionLost, "connection_lost"},
    {FailureKind::Tls, "tls"},
    {FailureKind::DiskFull, "disk_full"},
    {FailureKind::WriteFailed, "write_failed"},
    {FailureKind::ProxyLogin, "proxy_login"},
    {FailureKind::ProxyFailed, "proxy_failed"},
    {FailureKind::BadUrl, "bad_url"},
    {FailureKind::InsecureRedirect, "insecure_redirect"},
    {FailureKind::BadLength, "bad_length"},
    {FailureKind::RangeRefused, "range_refused"},
};
constexpr const char* NO_SPACE = "no_space";

nlohmann::ordered_json failure_note(const DownloadFailure& f) {
    nlohmann::ordered_json note = nlohmann::ordered_json::object();
    note["kind"] = "other";
    for (const auto& [kind, name] : KIND_NAMES)
        if (kind == f.kind)
            note["kind"] = name;
    const bool space_known = f.kind == FailureKind::DiskFull && f.needed >= 0;
    if (space_known)
        note["kind"] = NO_SPACE;
    if (f.http_status)
        note["http_status"] = f.http_status;
    if (!f.host.empty())
        note["host"] = f.host;
    if (space_known) {
        note["needed"] = f.needed;
        note["free"] = std::max<std::int64_t>(f.free, 0);
    }
    if (!f.cause.isEmpty())
        note["cause"] = f.cause.toStdString();
    note["technical"] = f.technical.toStdString();
    return note;
}

qint64 whole_member(const nlohmann::ordered_json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_number_integer() ? it->get<qint64>() : 0;
}

DownloadFailure failure_from_note(const nlohmann::ordered_json& note) {
    DownloadFailure f;
    const std::string kind = text_member(note, "kind");
    for (const auto& [k, name] : KIND_NAMES)
        if (kind == name)
            f.kind = k;
    f.http_status = long(std::clamp<qint64>(whole_member(note, "http_status"), 0, 999));
    f.host = text_member(note, "host");
    if (kind == NO_SPACE) {
        f.kind = FailureKind::DiskFull;
        f.needed = std::max<qint64>(whole_member(note, "needed"), 0);
        f.free = std::max<qint64>(whole_member(note, "free"), 0);
    }
    f.cause = record_text(note, "cause");
    f.technical = record_text(note, "technical");
    return f;
}

} // namespace

nlohmann::ordered_json unfinished_notes(const DownloadList& list) {
    nlohmann::ordered_json notes = nlohmann::ordered_json::array();
    for (std::size_t row = 0; row < list.size(); ++row) {
        const DownloadEntry& entry = list.at(int(row));
        const DownloadFailure* failure = entry.failure();
        if (!unfinished(entry) || (entry.transfer.folder.isEmpty() && entry.transfer.speed_limit <= 0 &&
                                   !entry.transfer.connection && !entry.transfer.video && !failure))
            continue;
        nlohmann::ordered_json note = nlohmann::ordered_json::object();
        note["url"] = text_member(entry.record, "url");
        note["date_added"] = text_member(entry.record, "date_added");
        note["folder"] = entry.transfer.folder.toStdString();
        if (entry.transfer.speed_limit > 0)
            note["speed_limit"] = entry.transfer.speed_limit;
        if (entry.transfer.connection)
            note["connection"] = entry.transfer.connection->to_json();
        if (entry.transfer.video) {
            nlohmann::ordered_json video = nlohmann::ordered_json::object();
            video["label"] = entry.transfer.video->label.toStdString();
            video["format"] = entry.transfer.video->format_expr.toStdString();
            video["mp3"] = entry.transfer.video->is_audio_mp3;
            note["video"] = std::move(video);
        }
        // Only a failed one's: a download that runs again has no reason to show.
        if (failure && entry.status == DownloadStatus::Error)
            note["failure"] = failure_note(*failure);
        notes.push_back(std::move(note));
    }
    return notes;
}

void apply_unfinished_notes(DownloadList& list, const nlohmann::ordered_json& notes) {
    if (!notes.is_array())
        return;
    std::unordered_map<std::string, const nlohmann::ordered_json*> by_key;
    for (const auto& note : notes)
        if (note.is_object())
            by_key.emplace(key_of(note), &note);
    if (by_key.empty())
        return;
    for (std::size_t row = 0; row < list.size(); ++row) {
        const DownloadEntry& entry = list.at(int(row));
        if (!unfinished(entry))
            continue;
        const auto found = by_key.find(key_of(entry.record));
        if (found == by_key.end())
            continue;
        const nlohmann::ordered_json& note = *found->second;
        const QString folder = record_text(note, "folder");
        if (!folder.isEmpty())
            list.set_folder(entry.id, folder);
        const auto limit = note.find("speed_limit");
        if (limit != note.end() && limit->is_number_integer())
            list.set_speed_limit(entry.id, limit->get<std::int64_t>());
        if (const auto connection = note.find("connection"); connection != note.end())
            list.set_connection(entry.id, ConnectionChoice::from_json(*connection));
        const auto video = note.find("video");
        if (video != note.end() && video->is_object() && !text_member(*video, "format").empty()) {
            const auto mp3 = video->find("mp3");
            list.set_video_format(entry.id, {record_text(*video, "label"), record_text(*video, "format"),
                                             mp3 != video->end() && mp3->is_boolean() && mp3->get<bool>()});
        }
        const auto failure = note.find("failure");
        if (failure != note.end() && failure->is_object())
            list.restore_failure(entry.id, failure_from_note(*failure));
    }
}
