#include "download_engine/saved_progress.h"

#include "download_engine/file_io.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace download_engine {

namespace {
constexpr int STATE_VERSION = 1;
constexpr std::size_t MAX_STATE_BYTES = 4 * 1024 * 1024;
} // namespace

std::string SavedProgress::to_json() const {
    nlohmann::ordered_json j;
    j["version"] = STATE_VERSION;
    j["url"] = url;
    j["final_url"] = final_url;
    j["name"] = name;
    j["replace"] = replace;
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
        s.replace = j.at("replace").get<bool>();
        s.size = j.at("size").get<std::int64_t>();
        s.ranged = j.at("ranged").get<bool>();
        s.etag = j.at("etag").get<std::string>();
        s.last_modified = j.at("last_modified").get<std::string>();
        s.headers = j.at("headers").get<std::vector<std::string>>();
        if (s.url.empty() || s.name.empty() || s.name.find_first_of("/\\") != std::string::npos)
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

std::vector<std::filesystem::path> find_saved(const std::filesystem::path& folder, const std::string& url) {
    std::vector<std::filesystem::path> found;
    const std::string suffix = STATE_SUFFIX;
    for (const std::string& file : fileio::file_names(folder)) {
        if (file.size() <= suffix.size() ||
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::filesystem::path path = folder / fileio::to_path(file);
        const auto text = fileio::read_small_file(path, MAX_STATE_BYTES);
        if (!text)
            continue;
        const auto state = SavedProgress::from_json(*text);
        if (state && state->url == url)
            found.push_back(path);
    }
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace download_engine
