#pragma once
#include <filesystem>
#include <string>

// The names held by the downloads of this process: a name (its target, working file and saved
// state) belongs to one download while it runs. The working file's lock holds it against other
// processes.
namespace download_engine {

// Holds one name in a folder for the life of a download.
class NameClaim {
public:
    NameClaim() = default;
    ~NameClaim() { release(); }
    NameClaim(const NameClaim&) = delete;
    NameClaim& operator=(const NameClaim&) = delete;

    // False when a running download of this process holds the name.
    bool take(const std::filesystem::path& folder, const std::string& name);
    void release();

private:
    std::string _key;
};

// Whether a running download of this process holds `name` in `folder`.
bool claimed(const std::filesystem::path& folder, const std::string& name);

// Whether a download under `name` would write into another download's files: the name is held by
// a running download of this process, or its working file is there already (another download's,
// running in another process or unfinished: paused, failed, waiting for a restart; or something
// put there that is no working file of ours, such as a link), or it is the working file or saved
// state of one, or its own working file or saved state is a running download's target.
bool held_name(const std::filesystem::path& folder, const std::string& name);

} // namespace download_engine
