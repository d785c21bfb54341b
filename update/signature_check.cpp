#include "update/signature_check.h"

#include "update/update_checker.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QUrl>
#include <memory>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <optional>

namespace {

std::optional<QByteArray> strict_base64(const QString& text) {
    auto decoded =
        QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

PKey ed25519_key(const QByteArray& bytes) {
    if (bytes.size() == 32) {
        return PKey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(bytes.constData()),
                                                32),
                    &EVP_PKEY_free);
    }
    const auto* der = reinterpret_cast<const unsigned char*>(bytes.constData());
    PKey key(d2i_PUBKEY(nullptr, &der, bytes.size()), &EVP_PKEY_free);
    if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        key.reset();
    return key;
}

} // namespace

QByteArray update_signed_text(const QString& version, qint64 release, qint64 size,
                              const QByteArray& installer_sha256_hex) {
    return QByteArrayLiteral("QLR-UPDATE\n") + version.toUtf8() + '\n' + QByteArray::number(release) + '\n' +
           QByteArray::number(size) + '\n' + installer_sha256_hex;
}

QString update_version_problem(const QString& version, const QString& running_version) {
    if (UpdateChecker::_is_newer(version, running_version))
        return {};
    return QStringLiteral(
               "The update's version (%1) is not newer than this one (%2), so it was not installed.")
        .arg(version, running_version);
}

QString download_url_problem(const QString& url) {
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (url.trimmed().isEmpty())
        return QStringLiteral("The update has no download address.");
    if (!parsed.isValid() || parsed.scheme().compare(u"https", Qt::CaseInsensitive) != 0 ||
        parsed.host().isEmpty())
        return QStringLiteral("The update is not offered over a secure (https) connection: ") + url;
    return {};
}

namespace {

// The key and the signature decoded, or why they cannot be used.
SignatureFault key_and_signature(const QString& signature_b64, const QString& public_key_b64, PKey& key,
                                 QByteArray& signature_out) {
    if (public_key_b64.trimmed().isEmpty())
        return SignatureFault::NoKey;
    const auto key_bytes = strict_base64(public_key_b64);
    key = key_bytes ? ed25519_key(*key_bytes) : PKey(nullptr, &EVP_PKEY_free);
    if (!key)
        return SignatureFault::BadKey;
    if (signature_b64.trimmed().isEmpty())
        return SignatureFault::NoSignature;
    const auto signature = strict_base64(signature_b64);
    if (!signature || signature->size() != 64)
        return SignatureFault::Malformed;
    signature_out = *signature;
    return SignatureFault::None;
}

// An update's signature fault in words for the update_error box.
QString update_fault_text(SignatureFault fault) {
    switch (fault) {
    case SignatureFault::None:
        return {};
    case SignatureFault::NoKey:
        return QStringLiteral(
            "This build has no key to check updates with, so the installer was not started.");
    case SignatureFault::BadKey:
        return QStringLiteral("This build's update key is not a valid Ed25519 public key.");
    case SignatureFault::NoSignature:
        return QStringLiteral("The update carries no signature, so the installer was not started.");
    case SignatureFault::Malformed:
        return QStringLiteral("The update's signature is malformed, so the installer was not started.");
    case SignatureFault::Mismatch:
        break;
    }
    return QStringLiteral("The update does not match its signature, so the installer was not started.");
}

bool is_sha256_hex(const QString& text) {
    if (text.size() != 64)
        return false;
    for (QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

// Whether the offer's signature holds over its text with this installer hash.
QString signature_problem(const UpdateOffer& offer, const QString& public_key_b64,
                          const QByteArray& installer_sha256_hex) {
    return update_fault_text(ed25519_signature_fault(
        update_signed_text(offer.version, offer.release, offer.size, installer_sha256_hex), offer.signature,
        public_key_b64));
}

} // namespace

SignatureFault ed25519_signature_fault(const QByteArray& text, const QString& signature_b64,
                                       const QString& public_key_b64) {
    PKey key(nullptr, &EVP_PKEY_free);
    QByteArray signature;
    if (const SignatureFault fault = key_and_signature(signature_b64, public_key_b64, key, signature);
        fault != SignatureFault::None)
        return fault;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    const bool good =
        ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                         static_cast<size_t>(signature.size()),
                         reinterpret_cast<const unsigned char*>(text.constData()),
                         static_cast<size_t>(text.size())) == 1;
    return good ? SignatureFault::None : SignatureFault::Mismatch;
}

QString update_offer_problem(const UpdateOffer& offer, const QString& public_key_b64,
                             qint64 newest_release_seen, const QString& running_version) {
    if (QString problem = download_url_problem(offer.download_url); !problem.isEmpty())
        return problem;
    PKey key(nullptr, &EVP_PKEY_free);
    QByteArray signature;
    if (QString problem =
            update_fault_text(key_and_signature(offer.signature, public_key_b64, key, signature));
        !problem.isEmpty())
        return problem;
    if (QString problem = update_version_problem(offer.version, running_version); !problem.isEmpty())
        return problem;
    if (offer.size <= 0 || offer.size > MAX_INSTALLER_BYTES)
        return QStringLiteral("The update names no installer size up to %1 MB, so it was not installed.")
            .arg(MAX_INSTALLER_BYTES >> 20);
    if (offer.release <= 0 || !is_sha256_hex(offer.sha256))
        return QStringLiteral("The update names no release or installer checksum, so it was not installed.");
    // A replayed older release: a later one has been seen here already.
    if (offer.release < newest_release_seen)
        return QStringLiteral("The update (release %1) is older than one already offered (release %2), so it "
                              "was not installed.")
            .arg(offer.release)
            .arg(newest_release_seen);
    return signature_problem(offer, public_key_b64, offer.sha256.toLatin1());
}

QString installer_signature_problem(const QString& path, const UpdateOffer& offer,
                                    const QString& public_key_b64) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Could not read the downloaded installer: ") + file.errorString();
    if (file.size() != offer.size)
        return QStringLiteral("The downloaded installer has %1 bytes, not the %2 its signature names, so it "
                              "was not started.")
            .arg(file.size())
            .arg(offer.size);
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    if (!sha256.addData(&file) || file.error() != QFileDevice::NoError)
        return QStringLiteral("Could not read the downloaded installer: ") + file.errorString();
    return signature_problem(offer, public_key_b64, sha256.result().toHex());
}
