#pragma once
#include <cstdio>
#include <filesystem>
#include <string>

// Low-level file helpers of the engine: UTF-8 paths and the cheap append used by the join.
namespace download_engine::detail {

std::filesystem::path to_path(const std::string& utf8);
std::string from_path(const std::filesystem::path& path);

// Opens a file for writing, created or emptied; nullptr with errno set on failure.
std::FILE* open_for_write(const std::filesystem::path& path);

// Appends the whole content of `source` to the end of the open file `out`: an in-kernel copy
// where the system has one (copy_file_range, then sendfile), else a buffered copy.
// Throws std::system_error with the system's text.
void append_file(std::FILE* out, const std::filesystem::path& source);

} // namespace download_engine::detail
