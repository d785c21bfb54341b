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
// Opens for appending, writes all bytes, closes; false on any failure.
bool append_to_file(const std::string& path, const std::string& bytes);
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
