// Why a download failed: the engine's failure as the row keeps it, and each kind's readable text
// in a language, made from the kind and its details.
#include "downloads/download_failure.h"

#include <QtTest>

Q_DECLARE_METATYPE(FailureKind)
Q_DECLARE_METATYPE(DownloadFailure)
Q_DECLARE_METATYPE(download_engine::Failure)

class TestDownloadFailure : public QObject {
    Q_OBJECT
private slots:
    void from_transfers_data();
    void from_transfers();
    void readable_texts_data();
    void readable_texts();
};

// The row keeps the engine's value whole, with its English text for the tooltip.
void TestDownloadFailure::from_transfers_data() {
    using download_engine::Failure;
    using download_engine::FileStep;
    QTest::addColumn<Failure>("engine");
    QTest::addColumn<QString>("technical");
    QTest::newRow("status") << Failure{.kind = FailureKind::HttpStatus,
                                       .http_status = 410,
                                       .host = "files.example.org"}
                            << "The requested URL returned error: 410";
    QTest::newRow("host from the engine") << Failure{.kind = FailureKind::HostNotFound,
                                                     .host = "nowhere.invalid",
                                                     .detail = "Could not resolve host: nowhere.invalid"}
                                          << "Could not resolve host: nowhere.invalid";
    QTest::newRow("short body is a lost connection") << Failure{.kind = FailureKind::ConnectionLost,
                                                                .host = "files.example.org",
                                                                .received = 100000,
                                                                .expected = 5000000}
                                                     << "The server sent 100000 of 5000000 bytes";
    QTest::newRow("space known before the transfer")
        << Failure{.kind = FailureKind::DiskFull,
                   .needed = 13107200,
                   .free = 3407872,
                   .step = FileStep::Reserve,
                   .path = "a.zip"}
        << "Not enough disk space for a.zip: 12.50 MB needed, 3.25 MB free";
    QTest::newRow("disk filled while writing")
        << Failure{.kind = FailureKind::DiskFull, .piece = 2, .detail = "No space left on device"}
        << "Disk write error on part 2: No space left on device";
    QTest::newRow("proxy login names the proxy")
        << Failure{.kind = FailureKind::ProxyLogin, .host = "proxy.example.org", .login_given = true}
        << "The proxy proxy.example.org refused the user name or password";
    QTest::newRow("a write failure") << Failure{.kind = FailureKind::WriteFailed,
                                                .piece = 0,
                                                .detail = "Permission denied"}
                                     << "Disk write error on part 0: Permission denied";
}

void TestDownloadFailure::from_transfers() {
    QFETCH(download_engine::Failure, engine);
    QFETCH(QString, technical);
    const DownloadFailure failure = download_failure(engine);
    QCOMPARE(static_cast<const download_engine::Failure&>(failure), engine);
    QCOMPARE(failure.technical, technical);
    QVERIFY(failure.cause.isEmpty());
}

void TestDownloadFailure::readable_texts_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<DownloadFailure>("failure");
    QTest::addColumn<QString>("text");
    const auto failure = [](FailureKind kind) {
        DownloadFailure f;
        f.kind = kind;
        f.technical = QStringLiteral("technical");
        return f;
    };
    DownloadFailure not_found = failure(FailureKind::HttpStatus);
    not_found.http_status = 404;
    DownloadFailure refused_status = not_found;
    refused_status.http_status = 403;
    DownloadFailure host = failure(FailureKind::HostNotFound);
    host.host = "example.org";
    DownloadFailure no_host = failure(FailureKind::HostNotFound);
    DownloadFailure connect = failure(FailureKind::ConnectFailed);
    connect.host = "127.0.0.1";
    DownloadFailure space = failure(FailureKind::DiskFull);
    space.needed = 2560LL * 1024 * 1024;
    space.free = 1536LL * 1024 * 1024;
    QTest::newRow("404") << "en" << not_found << "The server has no file at this address (404)";
    QTest::newRow("other status") << "en" << refused_status << "The server refused the download (HTTP 403)";
    QTest::newRow("host") << "en" << host << "Could not find the server example.org";
    QTest::newRow("host unknown: general") << "en" << no_host << "The download failed";
    QTest::newRow("refused") << "en" << connect << "The server 127.0.0.1 refused the connection";
    QTest::newRow("time-out") << "en" << failure(FailureKind::TimedOut)
                              << "The server stopped responding (timed out)";
    QTest::newRow("lost") << "en" << failure(FailureKind::ConnectionLost) << "The connection was lost";
    QTest::newRow("tls") << "en" << failure(FailureKind::Tls)
                         << "The server's certificate could not be verified";
    QTest::newRow("disk full") << "en" << failure(FailureKind::DiskFull) << "The disk is full";
    QTest::newRow("write") << "en" << failure(FailureKind::WriteFailed)
                           << "The file could not be written to the download folder";
    QTest::newRow("no space") << "en" << space
                              << QString::fromUtf8(
                                     "Not enough space: 2.50\u00a0GB needed, 1.50\u00a0GB free");
    QTest::newRow("cancelled") << "en" << failure(FailureKind::Cancelled) << "Download cancelled by user.";
    QTest::newRow("other") << "en" << failure(FailureKind::Other) << "The download failed";
    DownloadFailure named = failure(FailureKind::Other);
    named.cause = QStringLiteral("Video unavailable");
    QTest::newRow("other with its cause") << "en" << named << "The download failed: Video unavailable";
    QTest::newRow("fr cause") << "fr" << named
                              << QString::fromUtf8("Le téléchargement a échoué\u00a0: Video unavailable");
    DownloadFailure proxy_login = failure(FailureKind::ProxyLogin);
    proxy_login.host = "proxy.example.org";
    DownloadFailure proxy_failed = proxy_login;
    proxy_failed.kind = FailureKind::ProxyFailed;
    QTest::newRow("proxy login") << "en" << proxy_login
                                 << "The proxy proxy.example.org refused the user name or password";
    QTest::newRow("de proxy unreachable")
        << "de" << proxy_failed
        << "Der Proxy proxy.example.org ist nicht erreichbar oder erreicht den Server nicht";
    QTest::newRow("de 404") << "de" << not_found
                            << QString::fromUtf8("Unter dieser Adresse hat der Server keine Datei (404)");
    QTest::newRow("de no space") << "de" << space
                                 << QString::fromUtf8(
                                        "Nicht genug Speicherplatz: 2,50\u00a0GB nötig, 1,50\u00a0GB frei");
    DownloadFailure other_size = failure(FailureKind::OtherFile);
    other_size.address = {
        .verdict = download_engine::SameFile::SizeDiffers, .saved_size = 1048576, .new_size = 1048577};
    QTest::newRow("a new address, another size")
        << "en" << other_size
        << "The file at the new address is 1,048,577 bytes long, the one "
           "downloaded 1,048,576 bytes";
    DownloadFailure other_bytes = failure(FailureKind::OtherFile);
    other_bytes.address = {.verdict = download_engine::SameFile::BytesDiffer, .at = 65536};
    QTest::newRow("de a new address, other bytes")
        << "de" << other_bytes
        << QString::fromUtf8("Die Bytes unter der neuen Adresse weichen von den heruntergeladenen ab");
    QTest::newRow("ja host") << "ja" << host << QString::fromUtf8("サーバー example.org が見つかりません");
}

void TestDownloadFailure::readable_texts() {
    QFETCH(QString, code);
    QFETCH(DownloadFailure, failure);
    QFETCH(QString, text);
    QCOMPARE(failure_text(failure, code), text);
}

QTEST_GUILESS_MAIN(TestDownloadFailure)
#include "tst_download_failure.moc"
