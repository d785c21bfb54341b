#pragma once
#include <QByteArray>
#include <QString>

#include "prefs/app_paths.h"
#include "update/update_checker.h"

// Whether signature_b64 is a base64 Ed25519 signature of `text` made by the key public_key_b64
// (base64 of the raw 32-byte key or of its DER SubjectPublicKeyInfo); the kind of fault otherwise,
// for the caller to put in its own words.
enum class SignatureFault { None, NoKey, BadKey, NoSignature, Malformed, Mismatch };
SignatureFault ed25519_signature_fault(const QByteArray& text, const QString& signature_b64,
                                       const QString& public_key_b64);

// Checks that decide whether an update may be fetched and whether the downloaded installer may
// run. Each returns why not, in words for the update_error box, or an empty text when all is well.

// The largest installer ever fetched, whatever a manifest announces.
inline constexpr qint64 MAX_INSTALLER_BYTES = qint64(512) << 20;

// What an update's signature is made over, as UTF-8: "QLR-UPDATE\n<version>\n<release>\n<size>\n
// <lower-case hex SHA-256 of the installer>". It binds the offered version, the release's place in
// the sequence of releases and the installer's size to the installer, so an older signed installer
// can be offered neither as a newer version nor after a later release has been seen.
QByteArray update_signed_text(const QString& version, qint64 release, qint64 size,
                              const QByteArray& installer_sha256_hex);

// The installer must come over https.
QString download_url_problem(const QString& url);
// The offered version must be newer than the running one.
QString update_version_problem(const QString& version,
                               const QString& running_version = QString::fromLatin1(APP_VERSION));
// Everything that can be told before anything is downloaded: an https address, a newer version,
// a size within MAX_INSTALLER_BYTES, a release no older than newest_release_seen (the highest
// release whose offer verified on this machine), and a good signature by public_key_b64 (base64
// of the raw 32-byte Ed25519 key or of its DER SubjectPublicKeyInfo) over the offer's text.
QString update_offer_problem(const UpdateOffer& offer, const QString& public_key_b64,
                             qint64 newest_release_seen = 0,
                             const QString& running_version = QString::fromLatin1(APP_VERSION));
// The file at path must be the installer the offer's signature names: its size and SHA-256.
QString installer_signature_problem(const QString& path, const UpdateOffer& offer,
                                    const QString& public_key_b64);
