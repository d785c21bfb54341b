#include "prefs/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <iterator>

#ifdef Q_OS_WIN
#include <windows.h>

#include "common/private_acl.h"
#else
#include <unistd.h>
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

bool ensure_private_folder(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        if (!QDir().mkpath(info.absolutePath()))
            return false;
#ifdef Q_OS_WIN
        // The user's own access list, which everything made in the folder inherits.
        if (!CreateDirectoryW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                              private_acl::attributes(true)) &&
            !QFileInfo(path).isDir())
            return false;
#else
        if (!QDir().mkdir(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner) &&
            !QFileInfo(path).isDir())
            return false;
#endif
    }
#ifndef Q_OS_WIN
    // A folder of this user's left open to others by an older version is narrowed.
    const QFileInfo now(path);
    constexpr auto OTHERS = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    if (now.isDir() && !now.isSymLink() && now.ownerId() == ::geteuid() && (now.permissions() & OTHERS))
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                        QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
#endif
    return QFileInfo(path).isDir();
}

bool ensure_app_data_path() {
    return ensure_private_folder(app_data_path());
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
