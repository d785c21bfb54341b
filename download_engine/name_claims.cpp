/*
 * Keeps one process-wide set of keys, each a folder and name held by a running download, behind a
 * single mutex. A NameClaim inserts its key in take and erases it in release; claimed looks a key
 * up, and held_name adds checks of the files on disk. Insertion and lookup both build the key with
 * key_of, so they agree on its spelling.
 */
#include "download_engine/name_claims.h"

#include "download_engine/file_io.h"
#include "download_engine/saved_progress.h"

#include <mutex>
#include <set>

namespace fs = std::filesystem;

namespace download_engine {

namespace {

// Never destroyed: connection threads may still run while the process exits.
struct Claims {
    std::mutex mutex;
    std::set<std::string> keys;
};
Claims& claims() {
    static auto* instance = new Claims;
    return *instance;
}

// Normalizes by text alone, so folders "dl" and "dl/." give one key; links are not resolved.
std::string key_of(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec);
    return fileio::from_path(((ec ? folder : absolute) / fileio::to_path(name)).lexically_normal());
}

// Demands more text than the suffix, so the owner name cut out in held_name is never empty.
bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() > suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

bool NameClaim::take(const fs::path& folder, const std::string& name) {
    // Must run before the lock below, since release locks the same non-recursive mutex. A refused
    // take therefore leaves the object holding nothing.
    release();
    const std::string key = key_of(folder, name);
    std::lock_guard lock(claims().mutex);
    if (!claims().keys.insert(key).second)
        return false;
    _key = key;
    return true;
}

void NameClaim::release() {
    if (_key.empty())
        return;
    std::lock_guard lock(claims().mutex);
    claims().keys.erase(_key);
    _key.clear();
}

bool claimed(const fs::path& folder, const std::string& name) {
    std::lock_guard lock(claims().mutex);
    return claims().keys.count(key_of(folder, name)) != 0;
}

bool held_name(const fs::path& folder, const std::string& name) {
    const auto held = [&](const std::string& n) {
        return claimed(folder, n) || fileio::file_exists(working_path(folder, n));
    };
    if (held(name))
        return true;
    for (const std::string suffix : {WORKING_SUFFIX, STATE_SUFFIX}) {
        if (ends_with(name, suffix)) {
            const std::string owner = name.substr(0, name.size() - suffix.size());
            if (held(owner) || fileio::file_exists(state_path(folder, owner)))
                return true;
        }
        if (held(name + suffix))
            return true;
    }
    return false;
}

} // namespace download_engine
