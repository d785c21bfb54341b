#include "update/installer_launch.h"

#include "update/installer_downloader.h"
#include "update/signature_check.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

QString start_verified_installer(const QString& path, const UpdateOffer& offer, const QString& public_key_b64,
                                 qint64 newest_release_seen) {
    QString problem = update_offer_problem(offer, public_key_b64, newest_release_seen);
    if (problem.isEmpty())
        problem = installer_signature_problem(path, offer, public_key_b64);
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
        QFile::remove(path);
        return reason;
    }
    return {};
}

void remove_leftover_installers(const QString& temp_dir, std::chrono::seconds min_age) {
    const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-qint64(min_age.count()));
    QDir dir(temp_dir);
    // Only the user's own files: in a shared temporary folder another user's are not ours to touch
    // (and the folder's sticky bit would refuse it anyway).
    for (const QFileInfo& entry : dir.entryInfoList(
             {QStringLiteral("*") + QLatin1String(INSTALLER_FILE_SUFFIX)}, QDir::Files | QDir::Hidden)) {
        if (entry.isSymLink() || entry.lastModified().toUTC() >= limit)
            continue;
#ifndef Q_OS_WIN
        if (entry.ownerId() != ::getuid())
            continue;
#endif
        QFile::remove(entry.absoluteFilePath());
    }
}
