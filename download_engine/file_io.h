#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// The engine's only platform file calls: UTF-8 paths, the working file (positioned writes,
// reserved space, an exclusive claim while open), the rename onto the final name, and small
// private files written atomically. POSIX below, Windows behind _WIN32 (wide-character paths,
// "\\?\" long paths).
namespace download_engine::fileio {

std::filesystem::path to_path(const std::string& utf8);
std::string from_path(const std::filesystem::path& path);

class WorkingFile {
public:
    WorkingFile() = default;
    ~WorkingFile() { close(); }
    WorkingFile(const WorkingFile&) = delete;
    WorkingFile& operator=(const WorkingFile&) = delete;

    // Creates `path` as a new file for reading and writing and holds it exclusively until closed.
    // Fails with file_exists when anything (a file, a link, a folder) is there already.
    std::error_code create(const std::filesystem::path& path);
    // Opens the existing working file `path` and holds it exclusively until closed; `busy` is set
    // when another process holds it already. Only a plain file of this user with no other name
    // (no link, no hard link, no reparse point) is opened: anything else fails with
    // operation_not_permitted, so the download is never written through it to another file.
    std::error_code open_existing(const std::filesystem::path& path, bool& busy);
    bool is_open() const;
    // Which file this is on its disk (device and file number): a saved state records it, so a
    // state is only ever taken up again with the very file it was written for.
    std::string identity() const;
    // Whether `path` still names this open file (not another file or a link put there meanwhile).
    bool still_at(const std::filesystem::path& path) const;
    // Reads `size` bytes at `offset` into `out`; fewer only where the file ends.
    std::error_code read_at(std::int64_t offset, std::size_t size, std::string& out) const;
    // Writes all of `data` at `offset`; safe to call from several threads at once.
    std::error_code write_at(std::int64_t offset, const char* data, std::size_t size);
    // Allocates `size` bytes on disk so that the writes cannot run out of space. `supported` is
    // cleared (and no error returned) where the file system cannot do that.
    std::error_code reserve(std::int64_t size, bool& supported);
    std::error_code resize(std::int64_t size);
    std::int64_t size(std::error_code& ec) const;
    // Pushes the written data to the disk, so saved progress never claims bytes a power cut loses.
    std::error_code sync();
    // Starts writing back [offset, offset + size) without waiting, where the system can.
    void start_writeback(std::int64_t offset, std::int64_t size);
    std::error_code close();

private:
#ifdef _WIN32
    void* _handle = nullptr;
#else
    int _fd = -1;
#endif
};

// Whether anything is at `path`; a link counts itself, not what it points to.
bool file_exists(const std::filesystem::path& path);
bool is_folder(const std::filesystem::path& path);
// Whether `path` itself is a folder (a link to one is not).
bool is_real_folder(const std::filesystem::path& path);
// The names of the files in `folder`, in no particular order; none when it cannot be read.
std::vector<std::string> file_names(const std::filesystem::path& folder);
std::error_code remove_file(const std::filesystem::path& path);
// Renames `from` onto `to`, replacing a file that is there.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Writes `content` to `path` through a new file and a rename, readable by this user only.
std::error_code write_private_file(const std::filesystem::path& path, const std::string& content);
// Reads a plain file of this user of at most `max_size` bytes that nobody else may write and that
// has no other name; nothing when it is missing, a link, larger, someone else's or unreadable.
std::optional<std::string> read_own_file(const std::filesystem::path& path, std::size_t max_size);
// Bytes free for this user in `folder`; -1 when unknown.
std::int64_t free_space(const std::filesystem::path& folder);

} // namespace download_engine::fileio
