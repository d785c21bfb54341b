#include "update/installer_launch.h"

#include "update/signature_check.h"

#include <QFile>
#include <QProcess>

QString start_verified_installer(const QString& path, const QString& download_url, const QString& version,
                                 const QString& signature_b64, const QString& public_key_b64) {
    QString problem = download_url_problem(download_url);
    if (problem.isEmpty())
        problem = update_version_problem(version);
    if (problem.isEmpty())
        problem = installer_signature_problem(path, version, signature_b64, public_key_b64);
    if (!problem.isEmpty()) {
        QFile::remove(path); // an unverified installer is not left lying around
        return problem;
    }
#ifndef Q_OS_WIN
    // The temporary file is created private and not executable.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
#endif
    QProcess installer;
    installer.setProgram(path);
    installer.setArguments({QString::fromLatin1(SILENT_INSTALL_ARGUMENT)});
    installer.setStandardInputFile(QProcess::nullDevice());
    if (!installer.startDetached()) {
        QString reason = QStringLiteral("The installer could not be started: ") + path;
        if (installer.error() != QProcess::UnknownError)
            reason += QStringLiteral(" (") + installer.errorString() + QStringLiteral(")");
        return reason;
    }
    return {};
}
