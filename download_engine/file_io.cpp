#include "download_engine/file_io.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "common/private_acl.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace download_engine::fileio {

fs::path to_path(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string from_path(const fs::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

namespace {

std::error_code last_error() {
#ifdef _WIN32
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
#else
    return std::error_code(errno, std::generic_category());
#endif
}

#ifdef _WIN32
// An absolute "\\?\" path, so names past MAX_PATH and names Windows would otherwise rewrite
// (trailing dots and spaces) reach the file system as they are.
std::wstring long_path(const fs::path& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec)
        p = path;
    std::wstring w = p.lexically_normal().make_preferred().wstring();
    if (w.rfind(L"\\\\?\\", 0) == 0)
        return w;
    if (w.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + w.substr(2);
    return L"\\\\?\\" + w;
}

// Only this user and the system may open saved progress: it can hold the browser's cookies, and
// a download folder outside the user's profile (such as D:\) would hand them the ACL of that
// folder, readable by every local user.
SECURITY_ATTRIBUTES* private_attributes() {
    return private_acl::attributes();
}
#endif

} // namespace

#ifdef _WIN32

namespace {

// The user this process runs as, and the owner its new files get (an administrator's may be the
// Administrators group); null when the token cannot be read.
struct ProcessSids {
    std::vector<unsigned char> user, owner;
};
const ProcessSids& process_sids() {
    static const ProcessSids sids = [] {
        ProcessSids out;
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
            return out;
        for (const auto& [kind, into] :
             {std::pair{TokenUser, &out.user}, std::pair{TokenOwner, &out.owner}}) {
            DWORD size = 0;
            ::GetTokenInformation(token, kind, nullptr, 0, &size);
            into->resize(size);
            if (!size || !::GetTokenInformation(token, kind, into->data(), size, &size))
                into->clear();
        }
        ::CloseHandle(token);
        return out;
    }();
    return sids;
}

bool owned_by_this_user(HANDLE h) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &sd) != ERROR_SUCCESS)
        return false;
    const ProcessSids& me = process_sids();
    const bool mine =
        owner &&
        ((!me.user.empty() &&
          ::EqualSid(owner,
                     reinterpret_cast<TOKEN_USER*>(const_cast<unsigned char*>(me.user.data()))->User.Sid)) ||
         (!me.owner.empty() &&
          ::EqualSid(owner,
                     reinterpret_cast<TOKEN_OWNER*>(const_cast<unsigned char*>(me.owner.data()))->Owner)));
    ::LocalFree(sd);
    return mine;
}

// A plain file of this user with no second name and no reparse point (a link or junction): the
// only kind the engine takes up again from a folder others may write to.
bool own_plain_file(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileInformationByHandle(h, &info) &&
           !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
           info.nNumberOfLinks == 1 && ::GetFileType(h) == FILE_TYPE_DISK && owned_by_this_user(h);
}

} // namespace

std::error_code WorkingFile::create(const fs::path& path) {
    close();
    // No sharing for writing or deleting: a second download (of any process) that opens the same
    // working file is refused, which is how names stay claimed across processes. CREATE_NEW fails
    // on anything already there, a link included.
    HANDLE h = ::CreateFileW(long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS)
            return std::make_error_code(std::errc::file_exists);
        return std::error_code(static_cast<int>(e), std::system_category());
    }
    _handle = h;
    return {};
}

std::error_code WorkingFile::open_existing(const fs::path& path, bool& busy) {
    close();
    busy = false;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which the check below then refuses.
    HANDLE h =
        ::CreateFileW(long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, FILE_SHARE_READ,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        busy = e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION;
        return std::error_code(static_cast<int>(e), std::system_category());
    }
    if (!own_plain_file(h)) {
        ::CloseHandle(h);
        return std::make_error_code(std::errc::operation_not_permitted);
    }
    _handle = h;
    return {};
}

std::string WorkingFile::identity() const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!_handle || !::GetFileInformationByHandle(static_cast<HANDLE>(_handle), &info))
        return {};
    const unsigned long long index =
        (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return std::to_string(static_cast<unsigned long long>(info.dwVolumeSerialNumber)) + ":" +
           std::to_string(index);
}

bool WorkingFile::still_at(const fs::path& path) const {
    HANDLE h = ::CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION there{}, mine{};
    const bool same = ::GetFileInformationByHandle(h, &there) && _handle &&
                      ::GetFileInformationByHandle(static_cast<HANDLE>(_handle), &mine) &&
                      !(there.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                      there.dwVolumeSerialNumber == mine.dwVolumeSerialNumber &&
                      there.nFileIndexHigh == mine.nFileIndexHigh &&
                      there.nFileIndexLow == mine.nFileIndexLow;
    ::CloseHandle(h);
    return same;
}

bool WorkingFile::is_open() const {
    return _handle != nullptr;
}

std::error_code WorkingFile::read_at(std::int64_t offset, std::size_t size, std::string& out) const {
    out.assign(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        OVERLAPPED at{};
        const auto from = static_cast<std::uint64_t>(offset) + got;
        at.Offset = static_cast<DWORD>(from & 0xffffffffu);
        at.OffsetHigh = static_cast<DWORD>(from >> 32);
        DWORD n = 0;
        if (!::ReadFile(static_cast<HANDLE>(_handle), out.data() + got,
                        static_cast<DWORD>(std::min<std::size_t>(size - got, 1u << 30)), &n, &at)) {
            if (::GetLastError() == ERROR_HANDLE_EOF)
                break;
            return last_error();
        }
        if (n == 0)
            break;
        got += n;
    }
    out.resize(got);
    return {};
}

std::error_code WorkingFile::write_at(std::int64_t offset, const char* data, std::size_t size) {
    while (size > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xffffffffu);
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(static_cast<HANDLE>(_handle), data, chunk, &written, &at))
            return last_error();
        if (written == 0)
            return std::make_error_code(std::errc::io_error);
        data += written;
        size -= written;
        offset += written;
    }
    return {};
}

std::error_code WorkingFile::reserve(std::int64_t size, bool& supported) {
    supported = true;
    FILE_ALLOCATION_INFO alloc{};
    alloc.AllocationSize.QuadPart = size;
    if (!::SetFileInformationByHandle(static_cast<HANDLE>(_handle), FileAllocationInfo, &alloc,
                                      sizeof alloc)) {
        const DWORD e = ::GetLastError();
        if (e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL)
            return std::make_error_code(std::errc::no_space_on_device);
        supported = false; // not on this file system
    }
    // The whole size either way: saved progress is only taken up again from a file of that size.
    return resize(size);
}

std::error_code WorkingFile::resize(std::int64_t size) {
    FILE_END_OF_FILE_INFO eof{};
    eof.EndOfFile.QuadPart = size;
    if (!::SetFileInformationByHandle(static_cast<HANDLE>(_handle), FileEndOfFileInfo, &eof, sizeof eof))
        return last_error();
    return {};
}

std::int64_t WorkingFile::size(std::error_code& ec) const {
    LARGE_INTEGER s{};
    if (!::GetFileSizeEx(static_cast<HANDLE>(_handle), &s)) {
        ec = last_error();
        return -1;
    }
    ec.clear();
    return s.QuadPart;
}

std::error_code WorkingFile::sync() {
    if (!::FlushFileBuffers(static_cast<HANDLE>(_handle)))
        return last_error();
    return {};
}

void WorkingFile::start_writeback(std::int64_t, std::int64_t) {}

std::error_code WorkingFile::close() {
    if (!_handle)
        return {};
    const BOOL ok = ::CloseHandle(static_cast<HANDLE>(_handle));
    _handle = nullptr;
    return ok ? std::error_code() : last_error();
}

bool file_exists(const fs::path& path) {
    return ::GetFileAttributesW(long_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_folder(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(long_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_real_folder(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(long_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::vector<std::string> file_names(const fs::path& folder) {
    // The C runtime's folder listing (behind std::filesystem) stops at MAX_PATH.
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    HANDLE h = ::FindFirstFileExW((long_path(folder) + L"\\*").c_str(), FindExInfoBasic, &found,
                                  FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(from_path(fs::path(found.cFileName)));
    } while (::FindNextFileW(h, &found));
    ::FindClose(h);
    return names;
}

std::int64_t free_space(const fs::path& folder) {
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(long_path(folder).c_str(), &available, nullptr, nullptr))
        return -1;
    return static_cast<std::int64_t>(available.QuadPart);
}

std::error_code remove_file(const fs::path& path) {
    if (!::DeleteFileW(long_path(path).c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
        return last_error();
    return {};
}

std::error_code replace_file(const fs::path& from, const fs::path& to) {
    if (!::MoveFileExW(long_path(from).c_str(), long_path(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return last_error();
    return {};
}

std::error_code write_private_file(const fs::path& path, const std::string& content) {
    // A new file of its own, with the private ACL; a rename keeps a file's ACL.
    const fs::path temp = fs::path(path).concat(L".new");
    ::DeleteFileW(long_path(temp).c_str());
    HANDLE h = ::CreateFileW(long_path(temp).c_str(), GENERIC_WRITE, 0, private_attributes(), CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_error();
    DWORD written = 0;
    const BOOL ok = ::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                    written == content.size() && ::FlushFileBuffers(h);
    const std::error_code write_error = ok ? std::error_code() : last_error();
    ::CloseHandle(h);
    if (write_error) {
        ::DeleteFileW(long_path(temp).c_str());
        return write_error;
    }
    return replace_file(temp, path);
}

std::optional<std::string> read_own_file(const fs::path& path, std::size_t max_size) {
    HANDLE h = ::CreateFileW(long_path(path).c_str(), GENERIC_READ | READ_CONTROL,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    LARGE_INTEGER s{};
    std::optional<std::string> out;
    if (own_plain_file(h) && ::GetFileSizeEx(h, &s) && s.QuadPart >= 0 &&
        static_cast<std::uint64_t>(s.QuadPart) <= max_size) {
        std::string content(static_cast<std::size_t>(s.QuadPart), '\0');
        DWORD got = 0;
        if (::ReadFile(h, content.data(), static_cast<DWORD>(content.size()), &got, nullptr) &&
            got == content.size())
            out = std::move(content);
    }
    ::CloseHandle(h);
    return out;
}

#else

namespace {

// A plain file of this user that nobody else may write and that has no second name: the only kind
// the engine takes up again (a working file, a saved state) from a folder others may write to.
bool own_plain_file(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// An advisory lock, so another process (a second qlr-get, the window) leaves the file alone.
std::error_code lock_exclusively(int fd, bool& busy) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return {};
    const std::error_code e = last_error();
    busy = errno == EWOULDBLOCK;
    return e;
}

} // namespace

std::error_code WorkingFile::create(const fs::path& path) {
    close();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return last_error();
    bool busy = false;
    if (const std::error_code e = lock_exclusively(fd, busy)) {
        ::close(fd);
        return e;
    }
    _fd = fd;
    return {};
}

std::error_code WorkingFile::open_existing(const fs::path& path, bool& busy) {
    close();
    busy = false;
    // No O_CREAT: a missing working file is no working file. O_NONBLOCK keeps a FIFO put there
    // from blocking the open; it has no effect on a plain file.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP ? std::make_error_code(std::errc::operation_not_permitted) : last_error();
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !own_plain_file(st)) {
        ::close(fd);
        return std::make_error_code(std::errc::operation_not_permitted);
    }
    if (const std::error_code e = lock_exclusively(fd, busy)) {
        ::close(fd);
        return e;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    _fd = fd;
    return {};
}

std::string WorkingFile::identity() const {
    struct stat st {};
    if (_fd < 0 || ::fstat(_fd, &st) != 0)
        return {};
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

bool WorkingFile::still_at(const fs::path& path) const {
    struct stat open_st {
    }, path_st{};
    return _fd >= 0 && ::fstat(_fd, &open_st) == 0 && ::lstat(path.c_str(), &path_st) == 0 &&
           S_ISREG(path_st.st_mode) && open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

bool WorkingFile::is_open() const {
    return _fd >= 0;
}

std::error_code WorkingFile::read_at(std::int64_t offset, std::size_t size, std::string& out) const {
    out.assign(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(_fd, out.data() + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return {};
}

std::error_code WorkingFile::write_at(std::int64_t offset, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::pwrite(_fd, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        if (n == 0)
            return std::make_error_code(std::errc::io_error);
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return {};
}

std::error_code WorkingFile::reserve(std::int64_t size, bool& supported) {
    supported = true;
#ifdef __linux__
    if (size > 0 && ::fallocate(_fd, 0, 0, static_cast<off_t>(size)) != 0) {
        if (errno == ENOSPC || errno == EFBIG)
            return last_error();
        supported = false; // not on this file system (or not a regular file)
    }
#else
    supported = false;
#endif
    struct stat st {};
    if (::fstat(_fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < size)
        return resize(size);
    return {};
}

std::error_code WorkingFile::resize(std::int64_t size) {
    if (::ftruncate(_fd, static_cast<off_t>(size)) != 0)
        return last_error();
    return {};
}

std::int64_t WorkingFile::size(std::error_code& ec) const {
    struct stat st {};
    if (::fstat(_fd, &st) != 0) {
        ec = last_error();
        return -1;
    }
    ec.clear();
    return static_cast<std::int64_t>(st.st_size);
}

std::error_code WorkingFile::sync() {
#ifdef __linux__
    const int rc = ::fdatasync(_fd);
#else
    const int rc = ::fsync(_fd);
#endif
    if (rc != 0 && errno != EINVAL) // EINVAL: a special file that cannot be synced
        return last_error();
    return {};
}

void WorkingFile::start_writeback(std::int64_t offset, std::int64_t size) {
#ifdef __linux__
    ::sync_file_range(_fd, static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)size;
#endif
}

std::error_code WorkingFile::close() {
    if (_fd < 0)
        return {};
    const int rc = ::close(_fd);
    _fd = -1;
    return rc == 0 ? std::error_code() : last_error();
}

bool file_exists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_folder(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_real_folder(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> file_names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_directory(ec))
            names.push_back(from_path(it->path().filename()));
    return names;
}

std::int64_t free_space(const fs::path& folder) {
    std::error_code ec;
    const fs::space_info info = fs::space(folder, ec);
    if (ec || info.available == static_cast<std::uintmax_t>(-1))
        return -1;
    return static_cast<std::int64_t>(info.available);
}

std::error_code remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return last_error();
    return {};
}

std::error_code replace_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return last_error();
    return {};
}

std::error_code write_private_file(const fs::path& path, const std::string& content) {
    const fs::path temp = fs::path(path).concat(".new");
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return last_error();
    std::error_code ec;
    std::size_t done = 0;
    while (done < content.size() && !ec) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno != EINTR)
            ec = last_error();
        else if (n > 0)
            done += static_cast<std::size_t>(n);
    }
    if (!ec && ::fsync(fd) != 0)
        ec = last_error();
    if (::close(fd) != 0 && !ec)
        ec = last_error();
    if (ec) {
        ::unlink(temp.c_str());
        return ec;
    }
    return replace_file(temp, path);
}

std::optional<std::string> read_own_file(const fs::path& path, std::size_t max_size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && own_plain_file(st) && static_cast<std::uint64_t>(st.st_size) <= max_size) {
        std::string content(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t got = 0;
        while (got < content.size()) {
            const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        if (got == content.size())
            out = std::move(content);
    }
    ::close(fd);
    return out;
}

#endif

} // namespace download_engine::fileio
