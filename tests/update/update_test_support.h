#pragma once
// Test-time material for the update tests: a loopback HTTPS server whose certificate is made when
// the test starts, and an Ed25519 key pair that signs installers.
#include "support/http_fixture.h"
#include "update/update_checker.h"

#include <httplib.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <string>
#include <thread>

struct TestCertificate {
    QString cert_file; // also the CA file handed to the components
    QString key_file;
};

// A self-signed certificate for 127.0.0.1 (P-256, valid for two days), written into dir. Made with
// OpenSSL's library rather than its command, which the Windows test programs do not have. The
// address is also a DNS name: Schannel's name check in libcurl compares names only.
inline TestCertificate make_loopback_certificate(const QString& dir) {
    TestCertificate c{dir + "/cert.pem", dir + "/key.pem"};
    const auto fail = [](const char* step) {
        throw std::runtime_error(std::string("test certificate: ") + step);
    };
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    if (!key || !cert)
        fail("key");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()),
                     long(QDateTime::currentSecsSinceEpoch() & 0x7fffffff));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:127.0.0.1"},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (!ext || !X509_add_ext(cert.get(), ext, -1))
            fail("extension");
        X509_EXTENSION_free(ext);
    }
    if (!X509_sign(cert.get(), key.get(), EVP_sha256()))
        fail("signature");
    const auto write = [&](const QString& path, auto&& put) {
        std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new_file(QFile::encodeName(path).constData(), "wb"),
                                                      &BIO_free);
        if (!out || !put(out.get()))
            fail("file");
    };
    write(c.key_file, [&](BIO* b) {
        return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    write(c.cert_file, [&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
    return c;
}

// An HTTPS server on 127.0.0.1 at a free port, serving from its own thread until destroyed.
// Register handlers on server() before start(). Waiting handlers poll stopping().
class HttpsFixture : public BasicHttpFixture<httplib::SSLServer> {
public:
    explicit HttpsFixture(const TestCertificate& c)
        : BasicHttpFixture(c.cert_file.toLocal8Bit().constData(), c.key_file.toLocal8Bit().constData()) {}
};

// The private half of QLR_UPDATE_TEST_PUBLIC_KEY (cmake/QlrTesting.cmake), the key that the
// update's test builds trust; test use only.
inline constexpr char UPDATE_TEST_PRIVATE_KEY[] = "owYA85JvhfMiDUKnSySwVlJ22L/uLjrYyctTA5Mb3rA=";

// An Ed25519 key pair made at test time, or the fixed test key.
class TestSigningKey {
public:
    TestSigningKey() : _key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {
        if (!_key)
            throw std::runtime_error("Ed25519 key generation failed");
    }
    // A fixed test key, from the base64 of its raw 32-byte private key.
    explicit TestSigningKey(const QByteArray& private_b64) : _key(nullptr, &EVP_PKEY_free) {
        const QByteArray raw = QByteArray::fromBase64(private_b64);
        _key.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(raw.constData()),
                                                size_t(raw.size())));
        if (!_key)
            throw std::runtime_error("not an Ed25519 private key");
    }

    // Base64 of the raw 32-byte public key, the form UPDATE_PUBLIC_KEY takes.
    QString public_key_b64() const {
        unsigned char raw[32];
        size_t len = sizeof raw;
        EVP_PKEY_get_raw_public_key(_key.get(), raw, &len);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(raw), int(len)).toBase64());
    }

    QString sign_b64(const QByteArray& data) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        unsigned char sig[64];
        size_t len = sizeof sig;
        if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, _key.get()) != 1 ||
            EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(data.constData()),
                           size_t(data.size())) != 1)
            throw std::runtime_error("Ed25519 signing failed");
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(sig), int(len)).toBase64());
    }

    // What an update's signature is made over, spelt out here on its own: the version, the release
    // number, the installer's size and its SHA-256 in lower-case hex, one per line after a fixed
    // first line.
    QString sign_update_b64(const QString& version, const QByteArray& installer, qint64 release = 1) const {
        return sign_b64("QLR-UPDATE\n" + version.toUtf8() + "\n" + QByteArray::number(release) + "\n" +
                        QByteArray::number(installer.size()) + "\n" +
                        QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex());
    }

    // A whole offer for this installer as a manifest would make it, signed by this key.
    UpdateOffer offer(const QString& version, const QString& url, const QByteArray& installer,
                      qint64 release = 1) const {
        return UpdateOffer{
            version,
            url,
            "Fixes",
            sign_update_b64(version, installer, release),
            QString::fromLatin1(QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex()),
            installer.size(),
            release};
    }

    // What a yt-dlp release's signature is made over, spelt out on its own: a fixed first line and
    // the checksum file's bytes.
    QString sign_yt_dlp_sums_b64(const QByteArray& sums) const { return sign_b64("QLR-YT-DLP\n" + sums); }

    EVP_PKEY* pkey() const { return _key.get(); }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> _key;
};

// A release folder "/rel/" on a loopback HTTPS server: what it serves is set per case, and the
// requests for each file are counted.
class ReleaseFixture {
public:
    explicit ReleaseFixture(const TestCertificate& c) : _https(c) {
        _https.server().Get("/rel/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(_mutex);
            const std::string name = req.matches[1].str();
            ++_requests[name];
            const auto found = _files.find(name);
            if (found == _files.end()) {
                res.status = 404;
                return;
            }
            res.set_content(found->second.toStdString(), "application/octet-stream");
        });
        _https.start();
    }

    // Serves these files from now on, with the counts back at 0.
    void serve(std::map<std::string, QByteArray> files) {
        std::lock_guard lock(_mutex);
        _files = std::move(files);
        _requests.clear();
    }
    int requests(const std::string& name) {
        std::lock_guard lock(_mutex);
        return _requests[name];
    }
    QString url() const { return _https.url("/rel/"); }

    // A good release of one program for this system: the checksum file (which also lists another
    // system's build), its signature by `key`, and the program.
    static std::map<std::string, QByteArray> yt_dlp_release(const TestSigningKey& key,
                                                            const QByteArray& program) {
        const QByteArray sums =
            QCryptographicHash::hash("windows build", QCryptographicHash::Sha256).toHex() + "  yt-dlp.exe\n" +
            QCryptographicHash::hash(program, QCryptographicHash::Sha256).toHex() + "  yt-dlp\n";
        return {{"SHA2-256SUMS", sums},
                {"SHA2-256SUMS.sig", key.sign_yt_dlp_sums_b64(sums).toLatin1()},
                {"yt-dlp", program}};
    }

private:
    HttpsFixture _https;
    std::mutex _mutex;
    std::map<std::string, QByteArray> _files;
    std::map<std::string, int> _requests;
};
