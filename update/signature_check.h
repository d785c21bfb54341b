#pragma once
#include <QString>

// Checks that decide whether a downloaded installer may run. Each returns why not, in words for
// the update_error box, or an empty text when all is well.

// The installer must come over https.
QString download_url_problem(const QString& url);
// What can be told before anything is downloaded: an https address, a usable key in this build and
// a well-formed signature in the manifest.
QString update_offer_problem(const QString& download_url, const QString& signature_b64,
                             const QString& public_key_b64);
// The file at path must carry signature_b64, a base64 Ed25519 signature over its bytes, made by
// the key public_key_b64 (base64 of the raw 32-byte key or of its DER SubjectPublicKeyInfo).
QString installer_signature_problem(const QString& path, const QString& signature_b64,
                                    const QString& public_key_b64);
