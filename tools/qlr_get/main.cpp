// qlr-get [-n PARTS] [-d DIR] [--overwrite | --rename] [--tries N] [--limit RATE] [--min-split SIZE]
//         [--ca-file FILE] [-H "Name: value"]... [--proxy URL] [--noproxy HOSTS] [--proxy-user USER[:PASS]]
//         [-u USER[:PASS]] [--netrc | --netrc-file FILE] [--continue-from OLD_URL [--restart-if-different]]
//         URL
// Fetches URL with the transfer engine; prints the final path on stdout, a failure on stderr. Run
// again with the same URL and folder, it continues from the progress the last run saved; given a
// new address of that file with --continue-from, it continues the old one's once it has checked
// that the new address serves the same file.
#include "download_engine/download_engine.h"
#include "download_engine/file_io.h"
#include "download_engine/saved_progress.h"
#include "http/system_proxy.h"
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <conio.h>
#include <io.h>
#include <vector>
#include <windows.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
namespace engine = download_engine;

namespace {

const char* const USAGE =
    "usage: qlr-get [-n PARTS] [-d DIR] [--overwrite | --rename] [--tries N] "
    "[--limit RATE] [--min-split SIZE] [--ca-file FILE] [-H \"Name: value\"]... [--proxy URL] "
    "[--noproxy HOSTS] [--proxy-user USER[:PASS]] [-u USER[:PASS]] "
    "[--netrc | --netrc-file FILE] [--continue-from OLD_URL [--restart-if-different]] URL";

const char* const HELP =
    "\n"
    "  -n PARTS               connections for one file, 1 to 32 (8)\n"
    "  -d DIR                 the folder to save into (the current folder)\n"
    "  --overwrite, --rename  replace an existing file, or save under a new name\n"
    "  --tries N              tries per connection without progress (5)\n"
    "  --limit RATE           at most RATE bytes per second (500K, 2M)\n"
    "  --min-split SIZE       no first range smaller than SIZE: a smaller file is one request (1M)\n"
    "  --ca-file FILE         trust the certificates in FILE as well\n"
    "  -H \"Name: value\"       a request header, e.g. a cookie (kept in the saved progress)\n"
    "  --proxy URL            http://, https://, socks5h:// (names resolved by the proxy) or\n"
    "                         socks5:// proxy; \"\" for none. Without it: http_proxy, https_proxy,\n"
    "                         all_proxy and no_proxy, then the system's settings\n"
    "  --noproxy HOSTS        comma-separated hosts (.domain for all of one, * for all) reached directly\n"
    "  --proxy-user USER[:PASS]  the proxy's login\n"
    "  -u, --user USER[:PASS] the server's login (Basic, Digest, ... as the server asks)\n"
    "  --netrc                take the server's login from ~/.netrc\n"
    "  --netrc-file FILE      the same from FILE\n"
    "  --continue-from OLD_URL  URL is a new address of the file OLD_URL was saving into this folder\n"
    "                         (an expired link given again): the saved bytes are continued from URL\n"
    "                         once it shows it serves the same file (the same size, no other strong\n"
    "                         ETag, and samples of the saved bytes fetched again compare equal);\n"
    "                         otherwise qlr-get says why and leaves them as they are (a URL that\n"
    "                         serves no parts of the file starts over at once)\n"
    "  --restart-if-different  ... or, with this, fetches URL from its first byte in their place\n"
    "\n"
    "A password after the colon can be read by other users of this computer while qlr-get runs\n"
    "(the process list). Give the user name alone and qlr-get takes the password from the\n"
    "variable QLR_GET_PASSWORD (QLR_GET_PROXY_PASSWORD for the proxy), or asks for it on the\n"
    "terminal; or keep the server's login in a netrc file. A user name and password inside the URL\n"
    "are used as the login and never shown or saved with the URL.\n"
    "\n"
    "Exit status:\n"
    "   0  the file is there\n"
    "   1  another failure\n"
    "   2  the command line is wrong\n"
    "   3  not an http or https address\n"
    "   4  the file exists already (use --overwrite or --rename)\n"
    "   5  the proxy could not be reached or could not reach the server\n"
    "   6  the server's name did not resolve\n"
    "   7  no connection to the server could be made\n"
    "   8  the server's answer cannot be used (its length, or a part of the file for all of it)\n"
    "   9  an https address was redirected to one that is not https\n"
    "  10  the new address (--continue-from) serves another file; the saved bytes are as they were\n"
    "  18  the connection was lost, or the file ended before its size\n"
    "  22  the server answered with an error status (404, 503, ...)\n"
    "  23  the file could not be written\n"
    "  24  the disk has no room for the file\n"
    "  28  the server stopped answering (timed out)\n"
    "  35  the secure connection or the server's certificate failed\n"
    "  97  the proxy refused its login, or wants one\n";

// The exit status of each kind of failure, as --help and the README list them; curl's number
// where curl has one for the same failure.
int exit_status(engine::FailureKind kind) {
    using K = engine::FailureKind;
    switch (kind) {
    case K::Other:
        return 1;
    case K::BadUrl:
        return 3;
    case K::Cancelled:
        return 4;
    case K::ProxyFailed:
        return 5;
    case K::HostNotFound:
        return 6;
    case K::ConnectFailed:
        return 7;
    case K::BadLength:
    case K::RangeRefused:
        return 8;
    case K::InsecureRedirect:
        return 9;
    case K::OtherFile:
        return 10;
    case K::ConnectionLost:
        return 18;
    case K::HttpStatus:
        return 22;
    case K::WriteFailed:
        return 23;
    case K::DiskFull:
        return 24;
    case K::TimedOut:
        return 28;
    case K::Tls:
        return 35;
    case K::ProxyLogin:
        return 97;
    }
    return 1;
}

int fail(const std::string& message, int code = 1) {
    std::cerr << "qlr-get: " << message << std::endl;
    return code;
}

std::string format_rate(double bytes_per_s) {
    char text[32];
    if (bytes_per_s >= 1048576.0)
        std::snprintf(text, sizeof text, "%.1f MB/s", bytes_per_s / 1048576.0);
    else if (bytes_per_s >= 1024.0)
        std::snprintf(text, sizeof text, "%.1f KB/s", bytes_per_s / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.1f B/s", bytes_per_s);
    return text;
}

std::string format_left(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ldh %02ldm", s / 3600, s / 60 % 60);
    else
        std::snprintf(text, sizeof text, "%ldm %02lds", s / 60, s % 60);
    return text;
}

// One updating line on stderr, redrawn every 200 ms on its own thread while the transfer runs.
class ProgressLine {
public:
    ProgressLine(const std::atomic<std::int64_t>& done, const std::atomic<std::int64_t>& size)
        : _done(done), _size(size), _start(std::chrono::steady_clock::now()), _thread([this] { loop(); }) {}
    ~ProgressLine() {
        {
            std::lock_guard lock(_mutex);
            _stop = true;
        }
        _wake.notify_all();
        _thread.join();
        draw();
        std::fputs("\n", stderr);
    }

private:
    void loop() {
        std::unique_lock lock(_mutex);
        while (!_wake.wait_for(lock, std::chrono::milliseconds(200), [this] { return _stop; }))
            draw();
    }
    void draw() {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - _start).count();
        const auto done = _done.load();
        const auto size = _size.load();
        const double rate = elapsed > 0 ? done / elapsed : 0.0;
        std::string line;
        if (size > 0) {
            char pct[16];
            std::snprintf(pct, sizeof pct, "%5.1f%%", 100.0 * static_cast<double>(done) / size);
            line = pct;
        } else {
            line = std::to_string(done) + " B";
        }
        line += "  " + format_rate(rate);
        if (size > 0 && rate > 0 && done < size)
            line += "  " + format_left((size - done) / rate) + " left";
        std::fprintf(stderr, "\r%-60s", line.c_str());
        std::fflush(stderr);
    }

    const std::atomic<std::int64_t>& _done;
    const std::atomic<std::int64_t>& _size;
    const std::chrono::steady_clock::time_point _start;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stop = false;
    std::thread _thread;
};

// A password typed on the terminal without echo; nothing when there is no terminal.
std::optional<std::string> ask_password(const std::string& prompt) {
#ifdef _WIN32
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return std::nullopt;
    DWORD mode = 0;
    if (!GetConsoleMode(in, &mode)) {
        CloseHandle(in);
        return std::nullopt;
    }
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    SetConsoleMode(in, mode & ~DWORD(ENABLE_ECHO_INPUT));
    std::wstring wide;
    wchar_t c = 0;
    DWORD read = 0;
    while (ReadConsoleW(in, &c, 1, &read, nullptr) && read == 1 && c != L'\r' && c != L'\n')
        wide += c;
    SetConsoleMode(in, mode);
    CloseHandle(in);
    std::fputs("\n", stderr);
    std::string password;
    if (!wide.empty()) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                          nullptr, nullptr);
        password.resize(static_cast<std::size_t>(n));
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), password.data(), n,
                            nullptr, nullptr);
    }
    return password;
#else
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0)
        return std::nullopt;
    termios saved{};
    const bool is_terminal = ::tcgetattr(tty, &saved) == 0;
    if (!is_terminal) {
        ::close(tty);
        return std::nullopt;
    }
    if (::write(tty, prompt.data(), prompt.size()) < 0) {
        ::close(tty);
        return std::nullopt;
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSANOW: what was typed ahead of the prompt stays.
    ::tcsetattr(tty, TCSANOW, &quiet);
    std::string password;
    char c = 0;
    while (::read(tty, &c, 1) == 1 && c != '\n' && c != '\r')
        password += c;
    ::tcsetattr(tty, TCSANOW, &saved);
    [[maybe_unused]] const auto n = ::write(tty, "\n", 1);
    ::close(tty);
    return password;
#endif
}

// "USER:PASS" as it stands; "USER" alone takes its password from `variable`, else from the
// terminal. Nothing when neither has one.
std::optional<std::pair<std::string, std::string>> login_of(const std::string& value, const char* variable,
                                                            const std::string& whose) {
    const auto colon = value.find(':');
    if (colon != std::string::npos)
        return std::make_pair(value.substr(0, colon), value.substr(colon + 1));
    if (const char* v = std::getenv(variable))
        return std::make_pair(value, std::string(v));
    if (auto typed = ask_password("Password for " + whose + " user " + value + ": "))
        return std::make_pair(value, *typed);
    return std::nullopt;
}

// A whole number from `low` to `high`, or nothing.
std::optional<long> whole_number(const std::string& value, long low, long high) {
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end || n < low || n > high)
        return std::nullopt;
    return n;
}

int run(int argc, char** argv) {
    engine::DownloadRequest request;
    engine::TransferOptions options;
    std::string dir = ".";
    bool answer_given = false;
    std::optional<std::string> proxy_arg, noproxy_arg, proxy_user_arg, user_arg;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool takes_value = arg == "-n" || arg == "-d" || arg == "--tries" || arg == "--limit" ||
                                 arg == "--min-split" || arg == "--ca-file" || arg == "-H" ||
                                 arg == "--header" || arg == "--proxy" || arg == "--noproxy" ||
                                 arg == "--proxy-user" || arg == "-u" || arg == "--user" ||
                                 arg == "--netrc-file" || arg == "--continue-from";
        if (takes_value && i + 1 >= argc)
            return fail(arg + " wants a value\n" + USAGE, 2);
        if (arg == "-d") {
            dir = argv[++i];
        } else if (arg == "-n") {
            const std::string value = argv[++i];
            const auto n = whole_number(value, 1, engine::MAX_CONNECTIONS);
            if (!n)
                return fail("-n wants a part count from 1 to " + std::to_string(engine::MAX_CONNECTIONS) +
                                ", not '" + value + "'",
                            2);
            request.connections = static_cast<int>(*n);
        } else if (arg == "--tries") {
            const std::string value = argv[++i];
            const auto n = whole_number(value, 1, 1000);
            if (!n)
                return fail("--tries wants a number from 1 to 1000, not '" + value + "'", 2);
            options.tries = static_cast<int>(*n);
        } else if (arg == "--limit") {
            const std::string value = argv[++i];
            const std::int64_t rate = engine::parse_rate(value);
            if (rate < 0)
                return fail("--limit wants a rate such as 500K or 2M, not '" + value + "'", 2);
            engine::global_limiter().set_rate(rate);
        } else if (arg == "--min-split") {
            const std::string value = argv[++i];
            const std::int64_t size = engine::parse_rate(value);
            if (size < 1)
                return fail("--min-split wants a size such as 1 or 512K, not '" + value + "'", 2);
            options.min_first_range = size;
        } else if (arg == "--ca-file") {
            options.ca_file = argv[++i];
        } else if (arg == "-H" || arg == "--header") {
            const std::string value = argv[++i];
            if (value.find(':') == std::string::npos)
                return fail("-H wants \"Name: value\"", 2);
            request.headers.push_back(value);
        } else if (arg == "--proxy") {
            proxy_arg = argv[++i];
        } else if (arg == "--noproxy") {
            noproxy_arg = argv[++i];
        } else if (arg == "--proxy-user") {
            proxy_user_arg = argv[++i];
        } else if (arg == "-u" || arg == "--user") {
            user_arg = argv[++i];
        } else if (arg == "--netrc") {
            request.login.netrc = true;
        } else if (arg == "--netrc-file") {
            request.login.netrc = true;
            request.login.netrc_file = argv[++i];
        } else if (arg == "--continue-from") {
            request.continue_from = argv[++i];
            if (request.continue_from.empty())
                return fail("--continue-from wants the old address", 2);
        } else if (arg == "--restart-if-different") {
            request.if_other_file = engine::DownloadRequest::IfOtherFile::StartOver;
        } else if (arg == "--overwrite" || arg == "--rename") {
            if (answer_given)
                return fail("give --overwrite or --rename, not both", 2);
            answer_given = true;
            request.if_exists =
                arg == "--rename" ? engine::OverwriteAction::Rename : engine::OverwriteAction::Overwrite;
        } else if (arg == "-h" || arg == "--help") {
            std::cout << USAGE << "\n" << HELP << std::flush;
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            return fail(std::string("unknown option '") + arg + "'\n" + USAGE, 2);
        } else if (request.url.empty()) {
            request.url = arg;
        } else {
            return fail(std::string("only one URL, please\n") + USAGE, 2);
        }
    }
    if (request.url.empty())
        return fail(USAGE, 2);
    if (proxy_arg) {
        if (proxy_arg->empty()) {
            request.proxy = qlr_http::Proxy{};
        } else {
            request.proxy = qlr_http::parse_proxy(*proxy_arg);
            if (!request.proxy)
                return fail(
                    "--proxy wants http://, https://, socks5h:// or socks5:// and a host[:port], not '" +
                        qlr_http::parse_proxy("x").value().url.substr(0, 0) + *proxy_arg + "'",
                    2);
        }
    }
    if (noproxy_arg) {
        // Over the variables' no_proxy, as curl does.
        if (!request.proxy)
            request.proxy = qlr_http::system_proxy(qlr_http::split_url_login(request.url).url);
        request.proxy->bypass = *noproxy_arg;
    }
    if (proxy_user_arg) {
        const auto login = login_of(*proxy_user_arg, "QLR_GET_PROXY_PASSWORD", "the proxy");
        if (!login)
            return fail(
                "no password for the proxy user: give it in QLR_GET_PROXY_PASSWORD or type it on a terminal",
                2);
        if (!request.proxy)
            request.proxy = qlr_http::system_proxy(qlr_http::split_url_login(request.url).url);
        request.proxy->user = login->first;
        request.proxy->password = login->second;
    }
    if (user_arg) {
        const auto login = login_of(*user_arg, "QLR_GET_PASSWORD", "the server");
        if (!login)
            return fail(
                "no password for the server user: give it in QLR_GET_PASSWORD or type it on a terminal", 2);
        request.login.user = login->first;
        request.login.password = login->second;
    }

    std::error_code ec;
    const fs::path folder = fs::absolute(engine::fileio::to_path(dir), ec);
    if (ec || !engine::fileio::is_folder(folder))
        return fail("no such folder: " + dir);
    request.folder = engine::fileio::from_path(folder);
    if (request.if_other_file == engine::DownloadRequest::IfOtherFile::StartOver &&
        request.continue_from.empty())
        return fail("--restart-if-different goes with --continue-from", 2);
    if (!request.continue_from.empty()) {
        const std::string old_url = qlr_http::split_url_login(request.continue_from).url;
        if (engine::find_saved(folder, old_url).empty())
            return fail("nothing of " + old_url + " is saved in " + engine::fileio::from_path(folder) +
                            " to continue",
                        2);
    }
    // Without --overwrite or --rename an existing target is left alone.
    request.ask = [](const std::string&) { return engine::OverwriteAction::Cancel; };

    std::atomic<std::int64_t> done{0};
    std::atomic<std::int64_t> size{0};
    engine::Callbacks callbacks;
    callbacks.progress = [&](std::int64_t n) { done.fetch_add(n, std::memory_order_relaxed); };
    callbacks.size = [&](std::int64_t s) { size = s; };
    callbacks.resumed = [&](std::int64_t saved, std::int64_t total) {
        if (total > 0)
            std::fprintf(stderr, "qlr-get: resuming at %d %%\n", static_cast<int>(saved * 100 / total));
        else
            std::fprintf(stderr, "qlr-get: resuming at %lld bytes\n", static_cast<long long>(saved));
    };
    callbacks.notice = [](const std::string& line) { std::fprintf(stderr, "qlr-get: %s\n", line.c_str()); };
    callbacks.address_taken = [](bool kept, const engine::AddressCheck&) {
        if (kept)
            std::fputs("qlr-get: the new address serves the same file; its saved bytes are kept\n", stderr);
    };
    try {
        engine::DownloadResult result;
        {
            std::unique_ptr<ProgressLine> line;
            if (isatty(fileno(stderr)))
                line = std::make_unique<ProgressLine>(done, size);
            result = engine::start_download(request, callbacks, options);
        }
        std::cout << engine::fileio::from_path(folder / engine::fileio::to_path(result.filename))
                  << std::endl;
        return 0;
    } catch (const engine::TransferError& e) {
        const engine::Failure& f = e.failure();
        if (f.kind == engine::FailureKind::Cancelled)
            return fail(f.path + " exists already (use --overwrite or --rename)", exit_status(f.kind));
        if (f.kind == engine::FailureKind::OtherFile)
            return fail(std::string(e.what()) +
                            "; the saved bytes are as they were (--restart-if-different fetches it anew in "
                            "their place)",
                        exit_status(f.kind));
        return fail(e.what(), exit_status(f.kind));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

} // namespace

#ifdef _WIN32
// Windows hands over the arguments in UTF-16; the engine takes UTF-8 (the narrow arguments are in
// the ANSI code page, which cannot hold every name). The path printed at the end is UTF-8 too.
int wmain(int argc, wchar_t** wargv) {
    ::SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        const int length = static_cast<int>(wcslen(wargv[i]));
        const int n = WideCharToMultiByte(CP_UTF8, 0, wargv[i], length, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<std::size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wargv[i], length, arg.data(), n, nullptr, nullptr);
        args.push_back(std::move(arg));
    }
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return run(argc, argv.data());
}
#else
int main(int argc, char** argv) {
    return run(argc, argv);
}
#endif
