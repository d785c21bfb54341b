#pragma once
#include <QByteArray>
#include <QString>

#include "prefs/app_paths.h"

// Checks that decide whether a downloaded installer may run. Each returns why not, in words for
// the update_error box, or an empty text when all is well.

// What an update's signature is made over, as UTF-8: "QLR-UPDATE\n<version>\n<lower-case hex
// SHA-256 of the installer>". It binds the offered version to the installer, so an older signed
// installer cannot be offered as a newer version.
QByteArray update_signed_text(const QString& version, const QByteArray& installer_sha256);

// The installer must come over https.
QString download_url_problem(const QString& url);
// The offered version must be newer than the running one.
QString update_version_problem(const QString& version,
                               const QString& running_version = QString::fromLatin1(APP_VERSION));
// What can be told before anything is downloaded: an https address, a usable key in this build, a
// well-formed signature in the manifest and a newer version.
QString update_offer_problem(const QString& download_url, const QString& version,
                             const QString& signature_b64, const QString& public_key_b64,
                             const QString& running_version = QString::fromLatin1(APP_VERSION));
// signature_b64 must be a base64 Ed25519 signature over update_signed_text(version, SHA-256 of the
// file at path), made by the key public_key_b64 (base64 of the raw 32-byte key or of its DER
// SubjectPublicKeyInfo).
QString installer_signature_problem(const QString& path, const QString& version, const QString& signature_b64,
                                    const QString& public_key_b64);
