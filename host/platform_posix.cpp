#include "host/platform.h"

#include "common/hex.h"
#include "intake/handoff_message.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void close_inherited_fds(int keep) {
    // Only 0, 1 and 2 (and the exec-status pipe, closed by exec itself) may reach the program.
#ifdef __linux__
    if (keep > 3)
        ::close_range(3, static_cast<unsigned>(keep - 1), 0);
    if (::close_range(static_cast<unsigned>(keep + 1), UINT_MAX, 0) == 0)
        return;
#endif
    long max = ::sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536)
        max = 65536;
    for (int fd = 3; fd < max; ++fd)
        if (fd != keep)
            ::close(fd);
}

} // namespace

void prepare_process() {}

std::string read_stdin(long long max) {
    std::string out;
    char buf[65536];
    while (max < 0 || static_cast<long long>(out.size()) < max) {
        size_t want = sizeof buf;
        if (max >= 0 && static_cast<long long>(want) > max - static_cast<long long>(out.size()))
            want = static_cast<size_t>(max - static_cast<long long>(out.size()));
        const ssize_t n = ::read(STDIN_FILENO, buf, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

LocalTime local_now() {
    const auto now = std::chrono::system_clock::now();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(us / 1000000);
    std::tm tm{};
    ::localtime_r(&secs, &tm);
    return {tm.tm_year + 1900,
            tm.tm_mon + 1,
            tm.tm_mday,
            tm.tm_hour,
            tm.tm_min,
            tm.tm_sec,
            static_cast<int>(us % 1000000)};
}

std::string data_root() {
    // The same rule as QLR's data folder, so both programs meet in one place.
    if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata)
        return appdata;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return xdg;
    // Without HOME, QLR's home folder is the root folder; the host follows it there.
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "") + "/.config";
}

bool make_dirs(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        const std::string part = path.substr(0, pos);
        // An existing folder may answer EACCES rather than EEXIST; only its absence counts.
        if (::mkdir(part.c_str(), 0777) != 0 && (::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
            return false;
    }
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool make_private_dir(const std::string& path) {
    if (!make_dirs(parent_dir(path)))
        return false;
    struct stat st;
    if (::mkdir(path.c_str(), 0700) != 0 && (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        return false;
    // A folder left with wider rights by an older version is narrowed; another user's is not ours.
    if (::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::chmod(path.c_str(), 0700);
    return true;
}

bool append_to_file(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::fchmod(fd, 0600);
    const bool ok = write_all(fd, bytes.data(), bytes.size());
    return ::close(fd) == 0 && ok;
}

long long file_size(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

bool replace_file(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool path_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string own_executable_path() {
    std::string buf(4096, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            throw std::runtime_error(std::string("cannot find the host's own path: ") + std::strerror(errno));
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

std::string parent_dir(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    size_t end = slash;
    while (end > 0 && path[end - 1] == '/')
        --end;
    return end == 0 ? "/" : path.substr(0, end);
}

std::string join_path(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

std::string start_detached(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0)
        return std::string("cannot open /dev/null: ") + std::strerror(errno);
    // Carries the errno of a failed exec back; closed by a successful exec.
    int status_pipe[2];
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(null_fd);
        return std::string("cannot start ") + args[0] + ": " + std::strerror(e);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Child: a session of its own, so it outlives the browser's process group and has no terminal.
        ::setsid();
        if (null_fd == STDIN_FILENO ? ::fcntl(null_fd, F_SETFD, 0) < 0 : ::dup2(null_fd, STDIN_FILENO) < 0) {
            const int e = errno;
            (void)!::write(status_pipe[1], &e, sizeof e);
            ::_exit(127);
        }
        close_inherited_fds(status_pipe[1]);
        ::execv(argv[0], argv.data());
        const int e = errno;
        (void)!::write(status_pipe[1], &e, sizeof e);
        ::_exit(127);
    }
    const int fork_errno = errno;
    ::close(status_pipe[1]);
    ::close(null_fd);
    if (pid < 0) {
        ::close(status_pipe[0]);
        return std::string("cannot start ") + args[0] + ": " + std::strerror(fork_errno);
    }
    int child_errno = 0;
    ssize_t n;
    do
        n = ::read(status_pipe[0], &child_errno, sizeof child_errno);
    while (n < 0 && errno == EINTR);
    ::close(status_pipe[0]);
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        ::waitpid(pid, nullptr, 0);
        return std::string("cannot start ") + args[0] + ": " + std::strerror(child_errno);
    }
    return {};
}

bool write_private_file(const std::string& dir, const std::string& name, const std::string& bytes) {
    if (!make_private_dir(parent_dir(dir)))
        return false;
    struct stat st;
    if (::mkdir(dir.c_str(), 0700) != 0 &&
        (errno != EEXIST || ::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        return false;
    // A folder left with wider rights by an older run is narrowed again; failing that, the file's
    // own rights still keep its content private.
    if (::lstat(dir.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::chmod(dir.c_str(), 0700);
    const std::string path = join_path(dir, name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = write_all(fd, bytes.data(), bytes.size());
    if (::close(fd) != 0 || !ok) {
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

bool remove_file(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

std::string random_hex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(std::string("cannot read /dev/urandom: ") + std::strerror(errno));
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::read(fd, raw.data() + done, bytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot read /dev/urandom");
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    std::string out;
    for (const unsigned char c : raw)
        append_hex_byte(out, c);
    return out;
}

bool write_stdout(const std::string& bytes) {
    return write_all(STDOUT_FILENO, bytes.data(), bytes.size());
}

QlrInstance qlr_instance(const std::string& lock_path) {
    const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? QlrInstance::NoRecord : QlrInstance::NotRunning;
    QlrInstance state = QlrInstance::NotRunning;
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
    } else if (errno == EWOULDBLOCK) {
        char buf[64] = {};
        const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
        const std::string record(buf, n > 0 ? static_cast<size_t>(n) : 0);
        state = parse_instance_record(record).listening ? QlrInstance::Listening : QlrInstance::Starting;
    }
    ::close(fd);
    return state;
}

} // namespace platform
