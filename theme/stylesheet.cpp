#include "theme/stylesheet.h"

#include "prefs/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstdio>

namespace {
// Qt resolves a relative url() in a style sheet against the working directory; a theme names its
// images beside itself, so those become absolute paths under the theme folder.
QString anchor_image_urls(const QString& text, const QString& folder) {
    static const QRegularExpression url_re(QStringLiteral(R"(url\(\s*(['"]?)([^'")]+)\1\s*\))"));
    QString out;
    qsizetype last = 0;
    for (auto it = url_re.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString target = m.captured(2).trimmed();
        out += text.mid(last, m.capturedStart() - last);
        if (target.startsWith(QLatin1Char(':')) || QDir::isAbsolutePath(target))
            out += m.captured(0);
        else
            out += QStringLiteral("url(\"%1\")").arg(QDir(folder).filePath(target));
        last = m.capturedEnd();
    }
    out += text.mid(last);
    return out;
}
} // namespace

QString load_stylesheet(const QString& file_name) {
    const QString folder = QDir(get_base_path()).filePath(QStringLiteral("themes"));
    const QString path = QDir(folder).filePath(file_name);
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
    return anchor_image_urls(QString::fromUtf8(file.readAll()), QFileInfo(path).absolutePath());
}
