// QLR: either the one running instance, or a short-lived sender that hands its URL to it.
#include "app/browser_integration.h"
#include "app/instance_lock.h"
#include "app/instance_probe.h"
#include "app/plindor_app.h"
#include "app/quit_signal.h"
#include "intake/browser_registration.h"
#include "intake/handoff_file.h"
#include "intake/handoff_message.h"
#include "intake/socket_listener.h"
#include "intake/url_classify.h"
#include "prefs/app_paths.h"
#include "translations/qt_translations.h"
#include "translations/translations.h"

#include <QApplication>
#include <QDir>
#include <QThread>
#include <QTimer>
#include <csignal>
#ifndef Q_OS_WIN
#include <sys/resource.h>
#endif
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>
#endif

namespace {

// Long enough for any loopback peer, short enough that a hung one cannot block a start for long.
constexpr int PROBE_TIMEOUT_MS = 2000;
// A QLR that holds the instance lock but does not listen yet is still starting (two downloads
// handed over at once both start QLR); its listener is waited for this long.
constexpr int STARTING_INSTANCE_WAIT_MS = 5000;
constexpr int STARTING_INSTANCE_POLL_MS = 100;
// When the window takes its initial URL.
constexpr int INITIAL_URL_DELAY_MS = 100;

// The arguments after the program's name as UTF-8 (Windows: from the wide command line, which
// keeps every character).
std::vector<std::string> program_arguments(int argc, char** argv) {
    std::vector<std::string> out;
#ifdef Q_OS_WIN
    (void)argc;
    (void)argv;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide && i < count; ++i)
        out.push_back(QString::fromWCharArray(wide[i]).toStdString());
    if (wide)
        LocalFree(wide);
#else
    for (int i = 1; i < argc; ++i)
        out.push_back(QString::fromLocal8Bit(argv[i]).toStdString());
#endif
    return out;
}

// QLR --register-browsers / --unregister-browsers: one line per browser, then the exit status.
int run_browser_registration(bool do_register) {
    const BrowserRegistrationOptions options = this_users_browser_registration();
    // The host sends to whatever listens on the port while no instance lock file exists at all;
    // a registered host must find one, so that another program there never gets the browser's
    // downloads before QLR has run once.
    // Taken for a moment and let go, the lock leaves its file behind, naming no running QLR (a
    // running QLR keeps it, and the file is there already).
    if (do_register)
        InstanceLock(QDir(app_data_path()).filePath(INSTANCE_LOCK_FILE).toStdString()).acquire();
    const auto results = do_register ? register_browsers(options) : unregister_browsers(options);
    for (const QString& line : registration_report(results))
        std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
    for (const BrowserRegistration& r : results)
        if (!r.error.isEmpty())
            return 1;
    return 0;
}

const char* const PORT_TAKEN_LINE =
    "Port 61111 is held by another program, not by QLR: QLR runs without receiving links from the "
    "browser or from other starts.";

enum class StartRole { Sent, Instance, InstancePortTaken, Failed, NotTaken };

// What a send to the instance on the port comes to; Refused means nobody listens there.
std::optional<StartRole> role_of(ProbeResult probe) {
    switch (probe) {
    case ProbeResult::Sent:
        return StartRole::Sent;
    case ProbeResult::Rejected:
        return StartRole::NotTaken;
    case ProbeResult::NotOurs:
        return StartRole::InstancePortTaken; // another user's program: it gets nothing
    case ProbeResult::Failed:
        return StartRole::Failed;
    case ProbeResult::Refused:
        break;
    }
    return std::nullopt;
}

// Whether this process hands its URL to a running QLR or becomes the instance. Only a QLR that
// holds the instance lock and owns the port gets the URL: another program listening there gets
// nothing, and the user is told.
StartRole choose_role(InstanceLock& lock, const std::string& lock_path, const std::string& message, bool send,
                      std::string& error) {
    const auto port_in_use = [] {
        std::string ignored;
        return probe_and_send(APP_PORT, std::string(), false, PROBE_TIMEOUT_MS, ignored) !=
               ProbeResult::Refused;
    };
    for (int waited = 0;; waited += STARTING_INSTANCE_POLL_MS) {
        const auto holder = InstanceLock::live_holder(lock_path);
        if (holder && holder->listening) {
            if (const auto role = role_of(probe_and_send(APP_PORT, message, send, PROBE_TIMEOUT_MS, error)))
                return *role;
            // Refused: that QLR is quitting right now; look again.
        } else if (holder) {
            // A QLR that is still starting; past the wait, one that runs without the port.
            if (waited >= STARTING_INSTANCE_WAIT_MS)
                return port_in_use() ? StartRole::InstancePortTaken : StartRole::Instance;
        } else if (lock.acquire()) {
            // No other QLR runs: whatever answers on the port is another program.
            return port_in_use() ? StartRole::InstancePortTaken : StartRole::Instance;
        } else if (!InstanceLock::live_holder(lock_path)) {
            // The lock cannot be taken at all (a data folder that cannot be written): the port
            // alone decides, as it did before there was a lock.
            return role_of(probe_and_send(APP_PORT, message, send, PROBE_TIMEOUT_MS, error))
                .value_or(StartRole::Instance);
        }
        if (waited >= STARTING_INSTANCE_WAIT_MS)
            return StartRole::Instance;
        QThread::msleep(STARTING_INSTANCE_POLL_MS);
    }
}

#ifdef Q_OS_WIN
// Whether this program writes to the console of the one that started it (see main).
bool attached_console = false;

// Points a standard stream at the console.
void write_to_console(FILE* stream) {
    if (std::freopen("CONOUT$", "w", stream))
        return;
    // wine's C runtime reopens no stream that never had a file; a stream made on the console's
    // handle and copied over the standard one (the older way for GUI programs with msvcrt's FILE,
    // the C runtime mingw-w64 links) works there.
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE)
        return;
    const int fd = _open_osfhandle(intptr_t(console), _O_TEXT);
    FILE* opened = fd >= 0 ? _fdopen(fd, "w") : nullptr;
    if (!opened) {
        fd >= 0 ? void(_close(fd)) : void(CloseHandle(console));
        return;
    }
    *stream = *opened;
    std::setvbuf(stream, nullptr, _IONBF, 0);
}

// QLR.exe is a GUI program, so Windows gives it no console and no standard handles, even when it
// is started from one (cmd, PowerShell): its lines would go nowhere. It writes them to the console
// of the program that started it, where there is one, unless they were sent elsewhere already (a
// file or a pipe). A process attached to a console already (wine attaches GUI programs to their
// parent's) cannot attach again and uses that one.
void attach_parent_console() {
    const auto sent_elsewhere = [](DWORD which) {
        const HANDLE h = GetStdHandle(which);
        return h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
    };
    const bool out = sent_elsewhere(STD_OUTPUT_HANDLE), err = sent_elsewhere(STD_ERROR_HANDLE);
    if ((out && err) || (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED))
        return;
    attached_console = true;
    if (!out)
        write_to_console(stdout);
    if (!err)
        write_to_console(stderr);
}
#endif

// A process that becomes the window lets the console go: it runs long after the console's prompt
// came back, and Windows ends every process still attached to a console that is closed (or that
// gets Ctrl+C), downloads and all.
void release_parent_console() {
#ifdef Q_OS_WIN
    if (!attached_console)
        return;
    std::fflush(stdout);
    std::fflush(stderr);
    FreeConsole();
    attached_console = false;
#endif
}

// The descriptor limit a desktop gives is often 1,024 against a hard limit far above it; every
// connection, file and thread's wake-up pipe takes one, and some libraries abort when none is left.
void raise_descriptor_limit() {
#ifndef Q_OS_WIN
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
#endif
}

} // namespace

int main(int argc, char** argv) {
#ifndef Q_OS_WIN
    // Started by veskel_host, QLR writes to the browser's pipes, which the browser closes once the
    // host has answered: a console line must then fail quietly, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef Q_OS_WIN
    attach_parent_console();
#endif
    raise_descriptor_limit();
    const std::vector<std::string> args = program_arguments(argc, argv);
    // Only the version: nothing is made or looked for, so it answers even beside a running QLR.
    if (!args.empty() && args[0] == "--version") {
        std::printf("QLR %s\n", APP_VERSION);
        std::fflush(stdout);
        return 0;
    }
    if (!ensure_app_data_path()) {
        std::fprintf(stderr, "Cannot create the application data folder: %s\n", qPrintable(app_data_path()));
        return 1;
    }
    if (!args.empty() && (args[0] == "--register-browsers" || args[0] == "--unregister-browsers"))
        return run_browser_registration(args[0] == "--register-browsers");
    set_current_language(detect_language(executable_dir(), QDir(app_data_path()).filePath("settings.json")));

    std::optional<std::string> argument = args.empty() ? std::nullopt : std::optional(args[0]);
    // veskel_host starts QLR with the name of its hand-off file alone, which holds the URL (a
    // command line is readable by every local user); an older host put the URL first and the name
    // after it. Other arguments after the first are ignored.
    std::string handoff_name;
    const auto handoff_option = [](const std::string& arg) {
        const std::string name = arg.rfind(HANDOFF_OPTION, 0) == 0
                                     ? arg.substr(std::string(HANDOFF_OPTION).size())
                                     : std::string();
        return is_handoff_file_name(name) ? name : std::string();
    };
    if (argument && !handoff_option(*argument).empty()) {
        handoff_name = handoff_option(*argument);
        const auto url = handoff_file_url(handoff_dir(app_data_path()), QString::fromStdString(handoff_name));
        argument = url ? std::optional(url->toStdString()) : std::nullopt;
        if (!url)
            handoff_name.clear();
    } else if (args.size() > 1) {
        handoff_name = handoff_option(args[1]);
    }

    InstanceLock lock(QDir(app_data_path()).filePath(INSTANCE_LOCK_FILE).toStdString());
    std::string error;
    // Without a URL the running instance is asked to show its window.
    const StartRole role = choose_role(
        lock, QDir(app_data_path()).filePath(INSTANCE_LOCK_FILE).toStdString(),
        argument ? make_handoff_message(*argument, handoff_name) : make_show_message(), true, error);
    if (role == StartRole::Sent)
        return 0;
    if (role == StartRole::Failed) {
        std::fprintf(stderr, "Could not reach a running instance: %s\n", error.c_str());
        return 1;
    }
    if (role == StartRole::NotTaken) {
        std::fprintf(stderr, "The running QLR did not take the URL.\n");
        return 1;
    }
    if (role == StartRole::InstancePortTaken) {
        std::fprintf(stderr, "%s\n", PORT_TAKEN_LINE);
        std::fflush(stderr);
    }
    release_parent_console();

    // Qt reads options such as -reverse or -platform from its arguments; the URL comes from outside
    // (a browser page, through the host), so Qt sees only the program's own name.
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    // The installed desktop entry's name: docks and Wayland compositors match the window to it.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.quillary.qlr"));
    install_qt_translations(current_language());
    quit_on_termination_signals();
    std::optional<QString> initial_url;
    if (argument)
        initial_url = QString::fromStdString(*argument);
    // The host's hand-off file is read (and deleted) whatever becomes of the URL.
    std::optional<BrowserSession> session;
    if (initial_url && !handoff_name.empty())
        session = take_handoff_file(handoff_dir(app_data_path()), QString::fromStdString(handoff_name),
                                    *initial_url);
    // A URL with the browser's session goes in through the entry point that carries it, at the
    // time the initial URL would be taken.
    const bool through_entry_point = session && !session->empty() && !is_video_url(*initial_url);
    auto* window = new PlindorApp(through_entry_point ? std::nullopt : initial_url);
    if (through_entry_point)
        QTimer::singleShot(INITIAL_URL_DELAY_MS, window,
                           [window, url = *initial_url, s = *session] { window->handle_new_url(url, s); });
    window->start_socket_listener();
    // The lock's record tells later starts that this QLR owns the port.
    QObject::connect(window->socket_listener, &SocketListener::listening, window,
                     [&lock] { lock.mark_listening(); });
    if (window->socket_listener->is_listening)
        lock.mark_listening();
    window->start_clipboard_monitor();
    window->show();
    if (role == StartRole::InstancePortTaken)
        window->show_port_taken_notice(APP_PORT);
    const int status = app.exec();

    if (window->release_running_workers()) {
        // Transfers that did not end in time hold threads that must not be destroyed while they
        // run; the settings and history are saved already, so the process ends here without teardown.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    delete window;
    return status;
}
