#include "download_engine/saved_progress.h"

#include "download_engine/file_io.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace download_engine {

namespace {
// 2: bound to the working file (file_id) and no longer holding the answer to "replace?", which is
// asked again when the target exists. A record of another version is dropped.
constexpr int STATE_VERSION = 2;
constexpr std::size_t MAX_STATE_BYTES = 4 * 1024 * 1024;
} // namespace

std::string SavedProgress::to_json() const {
    nlohmann::ordered_json j;
    j["version"] = STATE_VERSION;
    j["url"] = url;
    j["final_url"] = final_url;
    j["name"] = name;
    j["file_id"] = file_id;
    j["size"] = size;
    j["ranged"] = ranged;
    j["etag"] = etag;
    j["last_modified"] = last_modified;
    j["headers"] = headers;
    if (ranged)
        j["ranges"] = map.to_text();
    else
        j["stream_done"] = stream_done;
    return j.dump(1);
}

std::optional<SavedProgress> SavedProgress::from_json(const std::string& text) {
    try {
        const auto j = nlohmann::json::parse(text);
        if (!j.is_object() || j.value("version", 0) != STATE_VERSION)
            return std::nullopt;
        SavedProgress s;
        s.url = j.at("url").get<std::string>();
        s.final_url = j.at("final_url").get<std::string>();
        s.name = j.at("name").get<std::string>();
        s.file_id = j.at("file_id").get<std::string>();
        s.size = j.at("size").get<std::int64_t>();
        s.ranged = j.at("ranged").get<bool>();
        s.etag = j.at("etag").get<std::string>();
        s.last_modified = j.at("last_modified").get<std::string>();
        s.headers = j.at("headers").get<std::vector<std::string>>();
        if (s.url.empty() || s.name.empty() || s.file_id.empty() ||
            s.name.find_first_of("/\\") != std::string::npos)
            return std::nullopt;
        if (s.ranged) {
            auto map = RangeMap::from_text(j.at("ranges").get<std::string>(), s.size);
            if (!map || s.size <= 0)
                return std::nullopt;
            s.map = std::move(*map);
        } else {
            s.stream_done = j.at("stream_done").get<std::int64_t>();
            if (s.stream_done < 0 || (s.size >= 0 && s.stream_done > s.size))
                return std::nullopt;
        }
        return s;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::filesystem::path working_path(const std::filesystem::path& folder, const std::string& name) {
    return folder / fileio::to_path(name + WORKING_SUFFIX);
}

std::filesystem::path state_path(const std::filesystem::path& folder, const std::string& name) {
    return folder / fileio::to_path(name + STATE_SUFFIX);
}

namespace {

// The saved states' names in `folder`, in name order.
std::vector<std::string> state_files(const std::filesystem::path& folder) {
    const std::string suffix = STATE_SUFFIX;
    std::vector<std::string> files;
    for (std::string& file : fileio::file_names(folder))
        if (file.size() > suffix.size() &&
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
            files.push_back(std::move(file));
    std::sort(files.begin(), files.end());
    return files;
}

// The URL and name a state of any version holds, when it is this user's own file named after them.
bool own_state_of(const std::filesystem::path& folder, const std::string& file, const std::string& url,
                  std::string* text_out = nullptr) {
    const auto text = fileio::read_own_file(folder / fileio::to_path(file), MAX_STATE_BYTES);
    if (!text)
        return false;
    try {
        const auto j = nlohmann::json::parse(*text);
        // A state that names another file than its own is not one the engine wrote.
        if (!j.is_object() || j.value("url", std::string()) != url ||
            j.value("name", std::string()) + STATE_SUFFIX != file)
            return false;
    } catch (const std::exception&) {
        return false;
    }
    if (text_out)
        *text_out = *text;
    return true;
}

} // namespace

std::vector<SavedProgress> find_saved(const std::filesystem::path& folder, const std::string& url) {
    std::vector<SavedProgress> found;
    std::string text;
    for (const std::string& file : state_files(folder))
        if (own_state_of(folder, file, url, &text))
            if (auto state = SavedProgress::from_json(text))
                found.push_back(std::move(*state));
    return found;
}

std::vector<std::string> find_leftovers(const std::filesystem::path& folder, const std::string& url) {
    std::vector<std::string> names;
    const std::size_t suffix = std::string(STATE_SUFFIX).size();
    for (const std::string& file : state_files(folder))
        if (own_state_of(folder, file, url))
            names.push_back(file.substr(0, file.size() - suffix));
    return names;
}

bool is_leftover(const std::filesystem::path& folder, const std::string& url, const std::string& name) {
    return own_state_of(folder, name + STATE_SUFFIX, url);
}

std::vector<SavedProgress> find_saved(const std::filesystem::path& folder) {
    std::vector<SavedProgress> found;
    for (const std::string& file : state_files(folder)) {
        const auto text = fileio::read_own_file(folder / fileio::to_path(file), MAX_STATE_BYTES);
        auto state = text ? SavedProgress::from_json(*text) : std::nullopt;
        // A state that names another file than its own is not one the engine wrote.
        if (state && state->name + STATE_SUFFIX == file)
            found.push_back(std::move(*state));
    }
    return found;
}

} // namespace download_engine
