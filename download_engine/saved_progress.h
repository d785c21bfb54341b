#pragma once
#include "download_engine/range_map.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The saved state of an unfinished download, kept beside its working file so that a later run
// (the window after a restart, qlr-get run again) continues from the bytes already there. It holds
// the request's headers (cookies among them), so it is readable by its user only. A download
// folder is written by servers (any name a server suggests) and maybe by other users, so a state
// is only taken up when it is bound to its working file: named after it, naming the very file it
// was written for, and both plain files of this user.
namespace download_engine {

inline constexpr const char* WORKING_SUFFIX = ".qlrpart";
inline constexpr const char* STATE_SUFFIX = ".qlrstate";

struct SavedProgress {
    std::string url;        // as the user gave it
    std::string final_url;  // after redirects
    std::string name;       // the final file name in the folder; the state is NAME.qlrstate
    std::string file_id;    // the working file's identity (WorkingFile::identity) when saved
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

// The saved states in `folder` for downloads of `url`, in name order: only those named after the
// name they hold and readable as this user's own files (the working file is checked on opening).
std::vector<SavedProgress> find_saved(const std::filesystem::path& folder, const std::string& url);
// Every saved state in `folder` taken so, whatever its URL, in name order.
std::vector<SavedProgress> find_saved(const std::filesystem::path& folder);

// The names in `folder` whose saved state, of this record form or an earlier one, is a plain file of
// this user for `url` and named after the name it holds: what an unfinished download of `url`
// leaves, whether or not it can be continued (an earlier version's record, a working file that
// moved to another disk).
std::vector<std::string> find_leftovers(const std::filesystem::path& folder, const std::string& url);
// Whether `name` in `folder` holds such a leftover of `url`.
bool is_leftover(const std::filesystem::path& folder, const std::string& url, const std::string& name);

} // namespace download_engine
