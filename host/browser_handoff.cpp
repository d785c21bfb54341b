#include "host/browser_handoff.h"

#include <stdexcept>

#include "host/platform.h"
#include "intake/handoff_message.h"

namespace {

std::string handoff_dir() {
    const std::string root = platform::data_root();
    if (root.empty())
        throw std::runtime_error("no application data folder for the hand-off file");
    return platform::join_path(platform::join_path(root, "Plindor"), HANDOFF_FOLDER);
}

} // namespace

std::string write_handoff_file(const std::string& url, const SessionMembers& session) {
    const std::string dir = handoff_dir();
    const std::string text = handoff_file_text(url, session);
    // A clash of 128 random bits would mean a broken random source; one retry is plenty.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string name = platform::random_hex(HANDOFF_NAME_HEX / 2) + ".json";
        if (platform::write_private_file(dir, name, text))
            return name;
    }
    throw std::runtime_error("cannot write the hand-off file in " + dir);
}

bool port_owned_by_qlr() {
    const std::string root = platform::data_root();
    if (root.empty())
        return true;
    const std::string lock = platform::join_path(platform::join_path(root, "Plindor"), INSTANCE_LOCK_FILE);
    const platform::QlrInstance state = platform::qlr_instance(lock);
    return state == platform::QlrInstance::Listening || state == platform::QlrInstance::NoRecord;
}

void remove_handoff_file(const std::string& name) {
    if (!is_handoff_file_name(name))
        return;
    try {
        platform::remove_file(platform::join_path(handoff_dir(), name));
    } catch (...) {
        // Nothing to remove without a data folder.
    }
}
