#pragma once
// Whether a file is the user's alone, as the program's private files must be: on Windows from its
// owner and access list in SDDL (read here on Windows, or by the file_acl helper under wine).
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#ifdef Q_OS_WIN
#include <QByteArray>
#include <QDir>
#include <windows.h>
// sddl.h needs windows.h first.
#include <sddl.h>
#endif

// Empty when the list is exactly the owner and SYSTEM with full access; else what is wrong.
inline QString sddl_not_private(const QString& sddl) {
    // O:<owner>D:<flags>(ace)(ace)...
    const QRegularExpressionMatch m = QRegularExpression("^O:([^D]+)D:[A-Z]*(\\(.*\\))$").match(sddl);
    if (!m.hasMatch())
        return "no access list: " + sddl;
    QStringList aces = m.captured(2).mid(1, m.captured(2).size() - 2).split(")(");
    aces.sort();
    const QStringList wanted = QStringList{"A;;FA;;;" + m.captured(1), "A;;FA;;;SY"};
    return aces == wanted ? QString() : "access list " + sddl;
}

// Empty when only the user (on Windows also the system) may open the file at path.
inline QString file_not_private(const QString& path) {
#ifdef Q_OS_WIN
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    const QString native_path = QDir::toNativeSeparators(path); // outlives the pointer into it
    const auto native = reinterpret_cast<const wchar_t*>(native_path.utf16());
    DWORD size = 0;
    ::GetFileSecurityW(native, what, nullptr, 0, &size);
    QByteArray sd(int(size ? size : 1), '\0');
    LPWSTR text = nullptr;
    if (!size || !::GetFileSecurityW(native, what, sd.data(), size, &size) ||
        !::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd.data(), SDDL_REVISION_1, what, &text,
                                                                nullptr))
        return QStringLiteral("its security cannot be read");
    const QString sddl = QString::fromWCharArray(text);
    ::LocalFree(text);
    return sddl_not_private(sddl);
#else
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    return QFileInfo(path).permissions() & others ? QStringLiteral("readable by others") : QString();
#endif
}
