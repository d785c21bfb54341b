/*
 * Runs winget as a child process on a worker thread and then searches the disk for the FFmpeg
 * executable. The search result, not winget's exit code, decides success; the exit code and error
 * output only choose the failure text. Each pass through run that returns emits install_finished
 * once, and the static search helpers use no member data.
 */
#include "video/winget_installer.h"

#include "video/ffmpeg_locator.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

WingetInstaller::WingetInstaller(int timeout_ms, QObject* parent) : QThread(parent), timeout_ms(timeout_ms) {}

// The two accept flags answer the agreement prompts in advance, which nobody could do later
// because run connects standard input to the null device.
QStringList WingetInstaller::winget_arguments() {
    return {QStringLiteral("install"), QStringLiteral(FFMPEG_WINGET_ID),
            QStringLiteral("--accept-source-agreements"), QStringLiteral("--accept-package-agreements")};
}

QString WingetInstaller::_find_in_path_list(const QString& path_list) {
    const QStringList entries = path_list.split(QLatin1Char(';'));
    for (const QString& raw : entries) {
        const QString entry = raw.trimmed();
        // An empty entry would name a file in the current folder.
        if (entry.isEmpty())
            continue;
        const QString candidate = QDir(entry).filePath(FFMPEG_EXE_NAME);
        // A folder with the executable's name doesn't count, and the search goes on with the next
        // entry.
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return {};
}

QString WingetInstaller::_find_ffmpeg() {
    // This process's PATH is the one it started with, so a fresh installation shows only below.
    const QString on_path = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (!on_path.isEmpty())
        return on_path;

#ifdef Q_OS_WIN
    const char* const keys[] = {
        R"(HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Session Manager\Environment)",
        R"(HKEY_CURRENT_USER\Environment)",
    };
    // The system value is searched before the user one, the order in which Windows joins them. A
    // missing value reads as an empty string and finds nothing.
    for (const char* key : keys) {
        const QSettings reg(QString::fromLatin1(key), QSettings::NativeFormat);
        const QString found = _find_in_path_list(reg.value(QStringLiteral("Path")).toString());
        if (!found.isEmpty())
            return found;
    }
#endif

    const QString local_app_data = qEnvironmentVariable("LOCALAPPDATA");
    if (local_app_data.isEmpty())
        return {};
    const QDir packages(QDir(local_app_data).filePath(QStringLiteral("Microsoft/WinGet/Packages")));
    // The wildcard allows for whatever winget appends to the package id in the folder name.
    const QStringList folders = packages.entryList({QStringLiteral(FFMPEG_WINGET_ID) + QLatin1Char('*')},
                                                   QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& folder : folders) {
        // The name filter above ignores case, so this narrows the matches to the exact spelling of
        // the id.
        if (!folder.startsWith(QLatin1String(FFMPEG_WINGET_ID)))
            continue;
        // The executable may lie several levels down, so the whole package folder is walked and
        // the first hit ends the search.
        QDirIterator it(packages.filePath(folder), {FFMPEG_EXE_NAME}, QDir::Files,
                        QDirIterator::Subdirectories);
        if (it.hasNext())
            return it.next();
    }
    return {};
}

void WingetInstaller::run() {
    // Installer thread: touches no shared state, reports through install_finished only.
    QProcess proc;
#ifdef Q_OS_WIN
    // Must be set before start; it keeps a console window from popping up.
    proc.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
#endif
    // A prompt that still appears reads end of input instead of waiting for the user.
    proc.setStandardInputFile(QProcess::nullDevice());
    proc.start(QStringLiteral("winget"), winget_arguments());
    // Starting and finishing each get the full timeout, so a run can last about twice timeout_ms.
    if (!proc.waitForStarted(timeout_ms)) {
        const QString reason = proc.errorString();
        proc.kill();
        emit install_finished(false, reason);
        return;
    }
    // waitForFinished also returns false for a process that has already ended, so the state check
    // keeps a quick exit from being reported as a timeout.
    if (!proc.waitForFinished(timeout_ms) && proc.state() != QProcess::NotRunning) {
        proc.kill();
        // Gives the killed process up to ten seconds to end before proc is destroyed. No search
        // follows a timeout.
        proc.waitForFinished(10000);
        emit install_finished(false, QStringLiteral("Installation timed out."));
        return;
    }
    const QString error_output = QString::fromLocal8Bit(proc.readAllStandardError()).trimmed();
    proc.readAllStandardOutput(); // captured but not used

    // Found counts as success even when winget failed, e.g. because FFmpeg was already installed.
    const QString found = _find_ffmpeg();
    if (!found.isEmpty()) {
        emit install_finished(true, found);
        return;
    }
    // The exit code means something only after a normal exit, so a crash is tested first.
    if (proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0) {
        emit install_finished(false, error_output.isEmpty() ? QStringLiteral("winget failed") : error_output);
        return;
    }
    emit install_finished(false, QStringLiteral("FFmpeg was installed but could not be located.\n"
                                                "Please restart QLR and try again."));
}
