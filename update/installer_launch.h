#pragma once
#include <QString>
#include <chrono>

#include "update/update_checker.h"

// The argument an update installer runs with; fixed here, never taken from the manifest.
inline constexpr const char* SILENT_INSTALL_ARGUMENT = "/SILENT";

// Checks the downloaded installer against its offer (update_offer_problem, then the file's size
// and SHA-256 under the signature) and starts it detached with SILENT_INSTALL_ARGUMENT, without
// waiting. Returns why it did not start, or an empty text once it runs. A file that fails the
// check is deleted.
QString start_verified_installer(const QString& path, const UpdateOffer& offer, const QString& public_key_b64,
                                 qint64 newest_release_seen = 0);

// Installers of earlier runs that are still in the temporary folder (started ones cannot delete
// themselves) are removed once they are this old, which leaves any download in flight alone. On
// Windows a running installer's file and one still being written cannot be deleted, so the rest go
// at once: the one an update started is gone by the time the new version's check runs.
#ifdef Q_OS_WIN
inline constexpr std::chrono::minutes LEFTOVER_INSTALLER_AGE{0};
#else
inline constexpr std::chrono::minutes LEFTOVER_INSTALLER_AGE{10};
#endif
void remove_leftover_installers(const QString& temp_dir,
                                std::chrono::seconds min_age = LEFTOVER_INSTALLER_AGE);
