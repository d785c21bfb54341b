#pragma once
#include "download_engine/range_map.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The saved state of an unfinished download, kept beside its working file so that a later run
// (the window after a restart, qlr-get run again) continues from the bytes already there. It holds
// the request's headers (cookies among them), so it is readable by its user only.
namespace download_engine {

inline constexpr const char* WORKING_SUFFIX = ".qlrpart";
inline constexpr const char* STATE_SUFFIX = ".qlrstate";

struct SavedProgress {
    std::string url;        // as the user gave it
    std::string final_url;  // after redirects
    std::string name;       // the final file name in the folder
    bool replace = false;   // the user agreed to replace a file of that name
    std::int64_t size = -1; // -1: not announced (a stream)
    bool ranged = false;
    std::string etag;
    std::string last_modified;
    std::vector<std::string> headers;
    RangeMap map;                 // ranged: what is done
    std::int64_t stream_done = 0; // stream: bytes done from the start

    std::int64_t done() const { return ranged ? map.done_bytes() : stream_done; }

    std::string to_json() const;
    // Nothing when the text is not a complete, consistent record.
    static std::optional<SavedProgress> from_json(const std::string& text);
};

std::filesystem::path working_path(const std::filesystem::path& folder, const std::string& name);
std::filesystem::path state_path(const std::filesystem::path& folder, const std::string& name);

// The saved states in `folder` for downloads of `url`, in name order.
std::vector<std::filesystem::path> find_saved(const std::filesystem::path& folder, const std::string& url);

} // namespace download_engine
