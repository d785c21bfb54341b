#pragma once
// What the Windows installer tests look at under wine: the installed folder, the entry in the
// user's installed programs, a program's version resource, the running QLR and its windows.
#include "support/wine_session.h"

#include <QRegularExpression>
#include <QTest>
#include <QtEndian>

namespace windows_install {

using namespace wine_session;

inline const QString UNINSTALL_KEY =
    QStringLiteral(R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuillaryQLR)");
// Below %LOCALAPPDATA%.
inline const QString INSTALL_DIR = QStringLiteral("Programs/Quillary QLR");
// Below %APPDATA%.
inline const QString SHORTCUT = QStringLiteral("Microsoft/Windows/Start Menu/Programs/Quillary QLR.lnk");

// A value of a registry key as `reg query` prints it, the key's default value for an empty name;
// empty when there is none.
inline QString reg_value(const Session& session, const QString& key, const QString& name) {
    QByteArray out;
    const QStringList which = name.isEmpty() ? QStringList{"/ve"} : QStringList{"/v", name};
    if (session.run(QStringList{"reg", "query", key} + which, &out) != 0)
        return {};
    // "    <name>    REG_SZ    <value>"; the default value's name is printed as "(Default)".
    const QString shown = name.isEmpty() ? QStringLiteral("\\(\\w+\\)") : QRegularExpression::escape(name);
    const QRegularExpressionMatch m =
        QRegularExpression("^\\s+" + shown + "\\s+REG_\\w+\\s+(.*)$", QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(out));
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

// The file version of a Windows program's version resource ("2.4.0.0"), read from its fixed part;
// empty when it has none.
inline QString file_version(const QString& path) {
    const QByteArray bytes = read_file(path);
    // VS_FIXEDFILEINFO: the signature, the structure's version, then the file version's two halves.
    QByteArray signature(4, '\0');
    qToLittleEndian<quint32>(0xFEEF04BD, signature.data());
    const qsizetype at = bytes.indexOf(signature);
    if (at < 0 || at + 16 > bytes.size())
        return {};
    const quint32 high = qFromLittleEndian<quint32>(bytes.constData() + at + 8);
    const quint32 low = qFromLittleEndian<quint32>(bytes.constData() + at + 12);
    return QStringLiteral("%1.%2.%3.%4").arg(high >> 16).arg(high & 0xffff).arg(low >> 16).arg(low & 0xffff);
}

// The Windows process id the instance lock of the data folder names, empty when none.
inline QString instance_pid(const QString& appdata) {
    return QString::fromUtf8(read_file(appdata + "/Plindor/instance.lock")).section('\n', 0, 0).trimmed();
}

// The X windows of that exact title that are shown, as xdotool names them.
inline QStringList windows_titled(const QString& display, const QString& title) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    QProcess search;
    search.setProcessEnvironment(env);
    search.start("xdotool",
                 {"search", "--onlyvisible", "--name", "^" + QRegularExpression::escape(title) + "$"});
    search.waitForFinished(10000);
    return QString::fromUtf8(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Gives the window the keyboard and presses Return in it, as a user answering with the default
// button.
inline bool press_return(const QString& display, const QString& window) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    QProcess key;
    key.setProcessEnvironment(env);
    key.start("xdotool", {"windowfocus", "--sync", window, "key", "--clearmodifiers", "Return"});
    return key.waitForFinished(10000) && key.exitCode() == 0;
}

} // namespace windows_install
