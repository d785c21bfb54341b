#pragma once
// The thin operating-system layer under veskel_host: one implementation per system
// (platform_posix.cpp, platform_win.cpp). Texts and paths are UTF-8 on both sides.
#include <cstddef>
#include <string>
#include <vector>

#include "host/host_text.h"

namespace platform {

// Whatever the entry point must do before the first read (binary standard input on Windows).
void prepare_process();

// Reads up to max bytes from standard input, waiting until they have arrived or the input has
// ended; max < 0 reads to the end.
std::string read_stdin(long long max);

LocalTime local_now();

// The folder the log lives in, or empty when the environment names none (APPDATA unset on
// Windows; on other systems APPDATA, then $XDG_CONFIG_HOME, then $HOME/.config as QLR does).
std::string data_root();
// Creates the folder and its missing parents; false on failure.
bool make_dirs(const std::string& path);
// As make_dirs, the last folder for this user only: 0700 (a folder of this user's with wider
// rights is narrowed); on Windows, made new with the user's own access list.
bool make_private_dir(const std::string& path);
// Opens for appending (a new file for this user only, an old one of this user's narrowed to
// that), writes all bytes, closes; false on any failure.
bool append_to_file(const std::string& path, const std::string& bytes);
// The file's size in bytes, or -1 when it cannot be read.
long long file_size(const std::string& path);
// Moves from onto to, replacing it; false on failure.
bool replace_file(const std::string& from, const std::string& to);
bool path_exists(const std::string& path);
// Full path of the running executable.
std::string own_executable_path();
// The parent folder of a path; a root stays itself.
std::string parent_dir(const std::string& path);
std::string join_path(const std::string& dir, const std::string& name);

// Starts the program without waiting for it: standard input from the null device, standard
// output and error passed on, no other handle inherited, no console or terminal of its own.
// Returns empty on success, else the failure's description.
std::string start_detached(const std::vector<std::string>& args);

} // namespace platform

namespace platform {

// Secrets on their way to QLR. The folder is created with its parents, the last one for this user
// only (0700; on Windows it inherits the user's own ACL from the data folder), and the file is new
// and readable by this user only (0600). False when the file exists already or anything fails.
bool write_private_file(const std::string& dir, const std::string& name, const std::string& bytes);
bool remove_file(const std::string& path);
// Lower-case hex of `bytes` bytes from the system's random source; throws when it cannot be read.
std::string random_hex(std::size_t bytes);
// Writes all bytes to standard output (binary on Windows); false on failure.
bool write_stdout(const std::string& bytes);

} // namespace platform

namespace platform {

// What QLR's instance lock (intake/handoff_message.h) says about the channel's owner.
enum class QlrInstance {
    NoRecord,   // no lock file: no QLR of this kind ran or registered the host here; the port decides
    NotRunning, // a lock file that nobody holds
    Starting,   // held by a QLR whose listener does not own the port yet
    Listening,  // held by the QLR that owns the port
};
QlrInstance qlr_instance(const std::string& lock_path);

} // namespace platform
