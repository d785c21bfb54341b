#include "downloads/unfinished_notes.h"

#include <unordered_map>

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

} // namespace

nlohmann::ordered_json unfinished_notes(const DownloadList& list) {
    nlohmann::ordered_json notes = nlohmann::ordered_json::array();
    for (std::size_t row = 0; row < list.size(); ++row) {
        const DownloadEntry& entry = list.at(int(row));
        if (!unfinished(entry) || (entry.transfer.folder.isEmpty() && entry.transfer.speed_limit <= 0 &&
                                   !entry.transfer.connection))
            continue;
        nlohmann::ordered_json note = nlohmann::ordered_json::object();
        note["url"] = text_member(entry.record, "url");
        note["date_added"] = text_member(entry.record, "date_added");
        note["folder"] = entry.transfer.folder.toStdString();
        if (entry.transfer.speed_limit > 0)
            note["speed_limit"] = entry.transfer.speed_limit;
        if (entry.transfer.connection)
            note["connection"] = entry.transfer.connection->to_json();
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
    }
}
