#include "app/instance_lock.h"

#include <cstdlib>
#include <string>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
constexpr DWORD LOCK_OFFSET = INSTANCE_LOCK_OFFSET;

std::wstring widen(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

bool lock_region(HANDLE h, DWORD flags) {
    OVERLAPPED at{};
    at.Offset = LOCK_OFFSET;
    return LockFileEx(h, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}
#endif

} // namespace

InstanceLock::InstanceLock(std::string path) : path_(std::move(path)) {}

#ifdef _WIN32
InstanceLock::~InstanceLock() {
    if (handle_)
        CloseHandle(static_cast<HANDLE>(handle_));
}

bool InstanceLock::held() const {
    return handle_ != nullptr;
}

bool InstanceLock::acquire() {
    if (handle_)
        return true;
    HANDLE h =
        CreateFileW(widen(path_).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    if (!lock_region(h, LOCKFILE_EXCLUSIVE_LOCK)) {
        CloseHandle(h);
        return false;
    }
    handle_ = h;
    write_record(false);
    return true;
}

void InstanceLock::mark_listening() {
    if (handle_)
        write_record(true);
}

void InstanceLock::write_record(bool listening) {
    HANDLE h = static_cast<HANDLE>(handle_);
    const std::string record = instance_record_text(GetCurrentProcessId(), listening);
    DWORD written = 0;
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
    WriteFile(h, record.data(), DWORD(record.size()), &written, nullptr);
    FlushFileBuffers(h);
}

std::optional<InstanceLock::Holder> InstanceLock::live_holder(const std::string& path) {
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::optional<Holder> holder;
    if (lock_region(h, 0)) {
        OVERLAPPED at{};
        at.Offset = LOCK_OFFSET;
        UnlockFileEx(h, 0, 1, 0, &at);
    } else {
        char buf[64] = {};
        DWORD n = 0;
        ReadFile(h, buf, sizeof buf - 1, &n, nullptr);
        holder = parse_instance_record(std::string(buf, n));
    }
    CloseHandle(h);
    return holder;
}
#else
InstanceLock::~InstanceLock() {
    // The file stays: removing it would let a process that opened it just before lock a file
    // that no longer has a name, beside a new one that a third process locks.
    if (fd_ >= 0)
        ::close(fd_);
}

bool InstanceLock::held() const {
    return fd_ >= 0;
}

bool InstanceLock::acquire() {
    if (fd_ >= 0)
        return true;
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    if (!write_record(false)) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

void InstanceLock::mark_listening() {
    if (fd_ >= 0)
        write_record(true);
}

bool InstanceLock::write_record(bool listening) {
    const std::string record = instance_record_text(::getpid(), listening);
    return ::ftruncate(fd_, 0) == 0 &&
           ::pwrite(fd_, record.data(), record.size(), 0) == ssize_t(record.size());
}

std::optional<InstanceLock::Holder> InstanceLock::live_holder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    std::optional<Holder> holder;
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
    } else if (errno == EWOULDBLOCK) {
        char buf[64] = {};
        const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
        holder = parse_instance_record(std::string(buf, n > 0 ? size_t(n) : 0));
    }
    ::close(fd);
    return holder;
}
#endif
