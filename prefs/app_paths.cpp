#include "prefs/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <iterator>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

QString env_text(const char* name) {
    return qEnvironmentVariable(name);
}

} // namespace

QString app_data_path() {
    QString base = env_text("APPDATA");
    if (base.isEmpty()) {
        // No APPDATA outside Windows: the XDG config folder takes its role.
        base = env_text("XDG_CONFIG_HOME");
        if (base.isEmpty() || QDir::isRelativePath(base))
            base = QDir::homePath() + QStringLiteral("/.config");
    }
    return QDir::cleanPath(QDir::fromNativeSeparators(base) + u'/' + QLatin1String(APP_DATA_FOLDER_NAME));
}

bool ensure_app_data_path() {
    const QString path = app_data_path();
    return QDir().mkpath(path) && QFileInfo(path).isDir();
}

QString executable_dir() {
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
#ifdef Q_OS_WIN
    wchar_t buffer[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
    if (n > 0 && n < std::size(buffer))
        return QFileInfo(QString::fromWCharArray(buffer, int(n))).absolutePath();
    return QDir::currentPath();
#else
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return exe.isEmpty() ? QDir::currentPath() : QFileInfo(exe).absolutePath();
#endif
}

QString get_base_path() {
    const QString forced = env_text("QLR_RESOURCES");
    if (!forced.isEmpty())
        return QDir::cleanPath(QDir::fromNativeSeparators(forced));
    const QString dir = executable_dir();
    const QString local = dir + QStringLiteral("/resources");
    if (QFileInfo(local).isDir())
        return local;
    // Installed layout: PREFIX/bin/QLR and PREFIX/share/quillary-qlr/resources.
    return QDir::cleanPath(dir + QStringLiteral("/../share/quillary-qlr/resources"));
}
