#include "download_engine/file_join.h"

#include <cerrno>
#include <system_error>
#include <vector>

#ifdef __linux__
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace download_engine::detail {

std::filesystem::path to_path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string from_path(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

std::FILE* open_for_write(const std::filesystem::path& path) {
#ifdef _WIN32
    std::FILE* f = _wfopen(path.c_str(), L"wb");
#else
    std::FILE* f = std::fopen(path.c_str(), "wbe"); // "e": close-on-exec
#endif
    if (f)
        std::setvbuf(f, nullptr, _IONBF, 0); // callers hand over large blocks; no second copy
    return f;
}

namespace {

[[noreturn]] void throw_errno() {
    throw std::system_error(errno, std::generic_category());
}

void buffered_append(std::FILE* out, std::FILE* in) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n > 0 && std::fwrite(buffer.data(), 1, n, out) != n)
            throw_errno();
        if (n < buffer.size()) {
            if (std::ferror(in))
                throw_errno();
            return;
        }
    }
}

#ifdef __linux__
// Returns false when neither in-kernel copy applies to these files, before anything was copied.
bool kernel_append(int out_fd, int in_fd, off_t length) {
    off_t copied = 0;
    bool use_sendfile = false;
    while (copied < length) {
        const std::size_t want = static_cast<std::size_t>(std::min<off_t>(length - copied, off_t(1) << 30));
        ssize_t n = -1;
        if (!use_sendfile) {
            n = ::copy_file_range(in_fd, nullptr, out_fd, nullptr, want, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) &&
                copied == 0) {
                use_sendfile = true;
                continue;
            }
        } else {
            n = ::sendfile(out_fd, in_fd, nullptr, want);
            if (n < 0 && (errno == EINVAL || errno == ENOSYS) && copied == 0)
                return false;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw_errno();
        }
        if (n == 0)
            break; // the source shrank meanwhile; what is there has been copied
        copied += n;
    }
    return true;
}
#endif

} // namespace

void append_file(std::FILE* out, const std::filesystem::path& source) {
#ifdef _WIN32
    std::FILE* in = _wfopen(source.c_str(), L"rb");
#else
    std::FILE* in = std::fopen(source.c_str(), "rbe");
#endif
    if (!in)
        throw_errno();
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{in};
    // Appending: a file opened for update starts at its beginning.
    if (std::fflush(out) != 0 || std::fseek(out, 0, SEEK_END) != 0)
        throw_errno();
#ifdef __linux__
    struct stat st {};
    if (::fstat(::fileno(in), &st) != 0)
        throw_errno();
    if (kernel_append(::fileno(out), ::fileno(in), st.st_size))
        return;
#endif
    buffered_append(out, in);
}

} // namespace download_engine::detail
