#pragma once
#include <QString>

// The argument an update installer runs with; fixed here, never taken from the manifest.
inline constexpr const char* SILENT_INSTALL_ARGUMENT = "/SILENT";

// Checks the downloaded installer (https origin, a version newer than the running one, Ed25519
// signature with public_key_b64 over that version and the file) and starts it detached with
// SILENT_INSTALL_ARGUMENT, without waiting. Returns why it did not start, or an empty text once it
// runs. A file that fails the check is deleted.
QString start_verified_installer(const QString& path, const QString& download_url, const QString& version,
                                 const QString& signature_b64, const QString& public_key_b64);
