/*
 * Reads a theme file from the themes folder under the base path; a missing or unreadable one is
 * reported on stderr and gives an empty string.
 */
#include "prefs/stylesheet.h"

#include "prefs/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

QString load_stylesheet(const QString& file_name) {
    const QString path = QDir(get_base_path()).filePath(QStringLiteral("themes/") + file_name);
    if (!QFileInfo::exists(path)) {
        std::fprintf(stderr, "Error: Stylesheet '%s' not found at '%s'.\n", qUtf8Printable(file_name),
                     qUtf8Printable(QDir::toNativeSeparators(path)));
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A theme that cannot be read behaves like a missing one: the platform look.
        std::fprintf(stderr, "Error: Stylesheet '%s' could not be read: %s\n", qUtf8Printable(file_name),
                     qUtf8Printable(file.errorString()));
        return {};
    }
    // Bytes that are not valid UTF-8 become replacement characters here instead of failing the
    // load.
    return QString::fromUtf8(file.readAll());
}
