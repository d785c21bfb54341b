// QLR: either the one running instance, or a short-lived sender that hands its URL to it.
#include "app/instance_probe.h"
#include "app/plindor_app.h"
#include "app/quit_signal.h"
#include "intake/handoff_message.h"
#include "prefs/app_paths.h"
#include "prefs/qt_translations.h"
#include "prefs/translations.h"

#include <QApplication>
#include <QDir>
#include <cstdio>
#include <cstdlib>
#include <optional>

#ifdef Q_OS_WIN
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>
#endif

namespace {

// Long enough for any loopback peer, short enough that a hung one cannot block a start for long.
constexpr int PROBE_TIMEOUT_MS = 2000;

// The first argument as UTF-8 (Windows: from the wide command line, which keeps every character).
std::optional<std::string> first_argument(int argc, char** argv) {
#ifdef Q_OS_WIN
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::optional<std::string> result;
    if (wide && count > 1)
        result = QString::fromWCharArray(wide[1]).toStdString();
    if (wide)
        LocalFree(wide);
    return result;
#else
    if (argc < 2)
        return std::nullopt;
    return QString::fromLocal8Bit(argv[1]).toStdString();
#endif
}

} // namespace

int main(int argc, char** argv) {
    if (!ensure_app_data_path()) {
        std::fprintf(stderr, "Cannot create the application data folder: %s\n", qPrintable(app_data_path()));
        return 1;
    }
    set_current_language(detect_language(executable_dir(), QDir(app_data_path()).filePath("settings.json")));

    const std::optional<std::string> argument = first_argument(argc, argv);
    std::string error;
    // Without a URL the running instance is asked to show its window.
    const ProbeResult probe =
        probe_and_send(APP_PORT, argument ? make_handoff_message(*argument) : make_show_message(), true,
                       PROBE_TIMEOUT_MS, error);
    if (probe == ProbeResult::Sent)
        return 0;
    if (probe == ProbeResult::Failed) {
        std::fprintf(stderr, "Could not reach a running instance: %s\n", error.c_str());
        return 1;
    }

    // Qt reads options such as -reverse or -platform from its arguments; the URL comes from outside
    // (a browser page, through the host), so Qt sees only the program's own name.
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    install_qt_translations(current_language());
    quit_on_termination_signals();
    std::optional<QString> initial_url;
    if (argument)
        initial_url = QString::fromStdString(*argument);
    auto* window = new PlindorApp(initial_url);
    window->start_socket_listener();
    window->start_clipboard_monitor();
    window->show();
    const int status = app.exec();

    if (window->release_running_workers()) {
        // Transfers still running hold threads that must not be destroyed while they run; the
        // settings and history are saved already, so the process ends here without teardown.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    delete window;
    return status;
}
