// Stands in for QLR in the host's launch tests: records the arguments its C runtime parsed, what
// standard input holds and, on Linux, which descriptors it inherited and whether it leads a session
// of its own, into the file named by QLR_STANDIN_OUT. Written to a temporary name and renamed, so a
// reader never sees half a record.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

namespace {

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string read_all_stdin() {
    std::string out;
    char buf[4096];
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    int n;
    while ((n = _read(_fileno(stdin), buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
#else
    ssize_t n;
    while ((n = read(0, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
#endif
    return out;
}

#ifdef _WIN32
std::string narrow(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}
#endif

int record(const std::vector<std::string>& args, const std::string& out_path) {
    // Shows where the output handles it was given lead.
    if (std::getenv("QLR_STANDIN_ECHO")) {
        std::fputs("stand-in stdout", stdout);
        std::fflush(stdout);
        std::fputs("stand-in stderr", stderr);
        std::fflush(stderr);
    }
    std::string text;
    for (size_t i = 1; i < args.size(); ++i)
        text += "arg " + hex(args[i]) + "\n";
    text += "stdin " + hex(read_all_stdin()) + "\n";
#ifndef _WIN32
    text += "session_leader " + hex(getsid(0) == getpid() ? "1" : "0") + "\n";
    if (DIR* d = opendir("/proc/self/fd")) {
        const int own = dirfd(d);
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.' || std::atoi(e->d_name) == own)
                continue;
            text += std::string("fd ") + e->d_name + "\n";
        }
        closedir(d);
    }
#endif
    const std::string tmp = out_path + ".tmp";
#ifdef _WIN32
    const int wn = MultiByteToWideChar(CP_UTF8, 0, tmp.c_str(), -1, nullptr, 0);
    std::wstring wtmp(static_cast<size_t>(wn), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, tmp.c_str(), -1, wtmp.data(), wn);
    std::wstring wout = wtmp.substr(0, wtmp.size() - 5);
    FILE* f = _wfopen(wtmp.c_str(), L"wb");
#else
    FILE* f = std::fopen(tmp.c_str(), "wb");
#endif
    if (!f)
        return 1;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
#ifdef _WIN32
    return MoveFileExW(wtmp.c_str(), wout.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
#else
    return std::rename(tmp.c_str(), out_path.c_str()) == 0 ? 0 : 1;
#endif
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(narrow(argv[i]));
    const wchar_t* out = _wgetenv(L"QLR_STANDIN_OUT");
    return out ? record(args, narrow(out)) : 2;
}
#else
int main(int argc, char** argv) {
    const char* out = std::getenv("QLR_STANDIN_OUT");
    return out ? record(std::vector<std::string>(argv, argv + argc), out) : 2;
}
#endif
