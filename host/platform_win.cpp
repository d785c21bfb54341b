// rand_s (the system random source) is declared only with this set before the first C runtime header.
#define _CRT_RAND_S
#include "host/platform.h"
#include "common/hex.h"
#include "intake/handoff_message.h"

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "common/private_acl.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace platform {

namespace {

std::wstring widen(const std::string& s) {
    if (s.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(const std::wstring& w) {
    if (w.empty())
        return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::string system_message(DWORD code) {
    wchar_t* buf = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring text = n && buf ? std::wstring(buf, n) : std::wstring();
    if (buf)
        LocalFree(buf);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    std::string out = narrow(text);
    if (out.empty())
        out = "system error";
    return out + " (error " + std::to_string(code) + ")";
}

bool is_sep(wchar_t c) {
    return c == L'\\' || c == L'/';
}
bool is_sep(char c) {
    return c == '\\' || c == '/';
}

// Length of the root of a path: "C:\" (3), "\\server\share\" or "\\?\C:\", else 0.
size_t root_length(const std::string& p) {
    if (p.size() >= 2 && p[1] == ':')
        return (p.size() >= 3 && is_sep(p[2])) ? 3 : 2;
    if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
        size_t i = 2, parts = 0;
        while (i < p.size() && parts < 2) {
            while (i < p.size() && !is_sep(p[i]))
                ++i;
            ++parts;
            if (i < p.size())
                ++i;
        }
        return i;
    }
    return (!p.empty() && is_sep(p[0])) ? 1 : 0;
}

HANDLE inheritable_copy(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return nullptr;
    HANDLE dup = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return dup;
}

bool write_all(HANDLE f, const std::string& bytes) {
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        ok = WriteFile(f, bytes.data() + done, chunk, &written, nullptr) && written > 0;
        done += written;
    }
    return ok;
}

} // namespace

void prepare_process() {
    // Text mode would turn CR LF into LF and stop at 0x1A inside the length and the message.
    _setmode(_fileno(stdin), _O_BINARY);
}

std::string read_stdin(long long max) {
    std::string out;
    char buf[65536];
    const int fd = _fileno(stdin);
    while (max < 0 || static_cast<long long>(out.size()) < max) {
        unsigned want = sizeof buf;
        if (max >= 0 && static_cast<long long>(want) > max - static_cast<long long>(out.size()))
            want = static_cast<unsigned>(max - static_cast<long long>(out.size()));
        const int n = _read(fd, buf, want);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

LocalTime local_now() {
    FILETIME utc, local;
    GetSystemTimePreciseAsFileTime(&utc);
    FileTimeToLocalFileTime(&utc, &local);
    SYSTEMTIME st;
    FileTimeToSystemTime(&local, &st);
    ULARGE_INTEGER ticks;
    ticks.LowPart = local.dwLowDateTime;
    ticks.HighPart = local.dwHighDateTime;
    return {st.wYear,
            st.wMonth,
            st.wDay,
            st.wHour,
            st.wMinute,
            st.wSecond,
            static_cast<int>((ticks.QuadPart / 10) % 1000000)};
}

std::string data_root() {
    const wchar_t* appdata = _wgetenv(L"APPDATA");
    return appdata ? narrow(appdata) : std::string();
}

bool make_dirs(const std::string& path) {
    const std::wstring w = widen(path);
    DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES)
        return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const size_t root = root_length(path);
    for (size_t pos = root; pos <= path.size(); ++pos) {
        if (pos != path.size() && !is_sep(path[pos]))
            continue;
        if (pos == root)
            continue;
        // An existing folder may answer "access denied" rather than "exists"; only its absence counts.
        const std::wstring part = widen(path.substr(0, pos));
        if (!CreateDirectoryW(part.c_str(), nullptr)) {
            const DWORD a = GetFileAttributesW(part.c_str());
            if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY))
                return false;
        }
    }
    attrs = GetFileAttributesW(w.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool make_private_dir(const std::string& path) {
    if (!make_dirs(parent_dir(path)))
        return false;
    // A new folder gets the user's own access list, which what is made in it inherits; one that
    // exists keeps its own (under APPDATA that of the user's profile).
    if (!CreateDirectoryW(widen(path).c_str(), private_acl::attributes(true))) {
        const DWORD a = GetFileAttributesW(widen(path).c_str());
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
    }
    return true;
}

bool append_to_file(const std::string& path, const std::string& bytes) {
    // Append-only access makes each write land at the end of the file, so hosts that run at once
    // never overwrite each other's lines; the bytes go out unchanged (the line ends in CR LF).
    // A new log gets the user's own access list.
    HANDLE f = CreateFileW(widen(path).c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, private_acl::attributes(),
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = write_all(f, bytes);
    return CloseHandle(f) && ok;
}

bool path_exists(const std::string& path) {
    return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

long long file_size(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data))
        return -1;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool replace_file(const std::string& from, const std::string& to) {
    return MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

std::string own_executable_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            throw std::runtime_error("cannot find the host's own path: " + system_message(GetLastError()));
        if (n < buf.size()) {
            buf.resize(n);
            return narrow(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

std::string parent_dir(const std::string& path) {
    const size_t root = root_length(path);
    size_t end = path.size();
    while (end > root && !is_sep(path[end - 1]))
        --end;
    while (end > root && is_sep(path[end - 1]))
        --end;
    return path.substr(0, std::max(end, root));
}

std::string join_path(const std::string& dir, const std::string& name) {
    if (dir.empty() || is_sep(dir.back()) || (dir.size() == 2 && dir[1] == ':'))
        return dir + name;
    return dir + "\\" + name;
}

std::string start_detached(const std::vector<std::string>& args) {
    const std::wstring application = widen(args[0]);
    std::wstring command_line = widen(join_windows_command_line(args));

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
    if (null_in == INVALID_HANDLE_VALUE)
        return "cannot open NUL: " + system_message(GetLastError());
    HANDLE out = inheritable_copy(GetStdHandle(STD_OUTPUT_HANDLE));
    HANDLE err = inheritable_copy(GetStdHandle(STD_ERROR_HANDLE));

    // Only these handles reach the new process, whatever else the host holds as inheritable.
    HANDLE handles[3];
    DWORD handle_count = 0;
    for (HANDLE h : {null_in, out, err})
        if (h)
            handles[handle_count++] = h;
    SIZE_T attr_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::string attr_buf(attr_size, '\0');
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    const bool have_list = InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) &&
                           UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                                     handle_count * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = null_in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = err;
    si.lpAttributeList = have_list ? attrs : nullptr;
    PROCESS_INFORMATION pi{};
    const DWORD flags = DETACHED_PROCESS | (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const BOOL started =
        have_list && CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                                    nullptr, nullptr, &si.StartupInfo, &pi);
    const DWORD error = started ? 0 : (have_list ? GetLastError() : ERROR_NOT_SUPPORTED);
    if (have_list)
        DeleteProcThreadAttributeList(attrs);
    for (DWORD i = 0; i < handle_count; ++i)
        CloseHandle(handles[i]);
    if (!started)
        return "cannot start " + args[0] + ": " + system_message(error);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

bool write_private_file(const std::string& dir, const std::string& name, const std::string& bytes) {
    // The file gets the user's own access list whatever the folder's (under APPDATA the profile's).
    if (!make_private_dir(parent_dir(dir)) || !make_dirs(dir))
        return false;
    const std::wstring path = widen(join_path(dir, name));
    HANDLE f =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, private_acl::attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = write_all(f, bytes);
    if (!CloseHandle(f) || !ok) {
        DeleteFileW(path.c_str());
        return false;
    }
    return true;
}

bool remove_file(const std::string& path) {
    return DeleteFileW(widen(path).c_str()) != 0;
}

std::string random_hex(std::size_t bytes) {
    std::string out;
    while (out.size() < bytes * 2) {
        unsigned int value = 0;
        if (rand_s(&value) != 0)
            throw std::runtime_error("the system's random source failed");
        for (int i = 0; i < 4 && out.size() < bytes * 2; ++i, value >>= 8)
            append_hex_byte(out, static_cast<unsigned char>(value));
    }
    return out;
}

bool write_stdout(const std::string& bytes) {
    // Binary, or every LF in the frame would gain a CR and the length would be wrong.
    const int fd = _fileno(stdout);
    _setmode(fd, _O_BINARY);
    size_t done = 0;
    while (done < bytes.size()) {
        const unsigned chunk = static_cast<unsigned>(std::min<size_t>(bytes.size() - done, 1u << 30));
        const int n = _write(fd, bytes.data() + done, chunk);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

QlrInstance qlr_instance(const std::string& lock_path) {
    HANDLE h = CreateFileW(widen(lock_path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? QlrInstance::NoRecord : QlrInstance::NotRunning;
    QlrInstance state = QlrInstance::NotRunning;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(INSTANCE_LOCK_OFFSET);
    if (LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        UnlockFileEx(h, 0, 1, 0, &at);
    } else {
        char buf[64] = {};
        DWORD n = 0;
        ReadFile(h, buf, sizeof buf - 1, &n, nullptr);
        const std::string record(buf, n);
        state = parse_instance_record(record).listening
                    ? QlrInstance::Listening
                    : QlrInstance::Starting;
    }
    CloseHandle(h);
    return state;
}

} // namespace platform
