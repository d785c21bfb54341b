// Why a download failed: the worker's message read into a failure kind (one table of the texts
// libcurl, the engine and the video worker write), and each kind's readable text in a language.
#include "downloads/download_failure.h"

#include <QtTest>

Q_DECLARE_METATYPE(FailureKind)
Q_DECLARE_METATYPE(DownloadFailure)
Q_DECLARE_METATYPE(download_engine::FailureKind)

class TestDownloadFailure : public QObject {
    Q_OBJECT
private slots:
    void kinds_from_messages_data();
    void kinds_from_messages();
    void kinds_from_transfers_data();
    void kinds_from_transfers();
    void causes_in_the_video_tools_words_data();
    void causes_in_the_video_tools_words();
    void readable_texts_data();
    void readable_texts();
};

void TestDownloadFailure::kinds_from_messages_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<FailureKind>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("host");
    const QString url = QStringLiteral("http://files.example.org:8080/a.zip");
    const auto row = [](const char* name, const char* message, FailureKind kind, int status = 0,
                        const char* host = "") {
        QTest::newRow(name) << QString::fromUtf8(message) << kind << status << QString::fromUtf8(host);
    };
    row("file-exists cancel", "Download cancelled by user.", FailureKind::Cancelled);
    row("404", "The requested URL returned error: 404", FailureKind::HttpStatus, 404);
    row("404 with reason, older libcurl", "The requested URL returned error: 404 Not Found",
        FailureKind::HttpStatus, 404);
    row("403 on a part", "Network error on part 3: The requested URL returned error: 403",
        FailureKind::HttpStatus, 403);
    row("engine wording", "HTTP error 503", FailureKind::HttpStatus, 503);
    row("media extractor", "ERROR: [generic] Unable to download webpage: HTTP Error 410: Gone",
        FailureKind::HttpStatus, 410);
    row("unknown host, named", "Could not resolve host: no.such.host.invalid", FailureKind::HostNotFound, 0,
        "no.such.host.invalid");
    row("unknown host, not named", "Couldn't resolve host name", FailureKind::HostNotFound, 0,
        "files.example.org");
    row("unknown host, extractor",
        "ERROR: Unable to download webpage: <urlopen error [Errno -2] Name or service not known>",
        FailureKind::HostNotFound, 0, "files.example.org");
    row("refused", "Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server",
        FailureKind::ConnectRefused, 0, "files.example.org");
    row("refused, older libcurl", "Failed to connect to files.example.org port 8080: Connection refused",
        FailureKind::ConnectRefused, 0, "files.example.org");
    row("connect time-out",
        "Failed to connect to files.example.org port 8080 after 10001 ms: Timeout was reached",
        FailureKind::Timeout);
    row("transfer time-out",
        "Network error on part 0: Operation timed out after 30001 milliseconds with 0 bytes "
        "received",
        FailureKind::Timeout);
    row("plain time-out", "Timeout was reached", FailureKind::Timeout);
    row("receive failure", "Network error on part 2: Failure when receiving data from the peer",
        FailureKind::ConnectionLost);
    row("reset", "Recv failure: Connection reset by peer", FailureKind::ConnectionLost);
    row("closed early", "Network error on part 4: transfer closed with 1713792 bytes remaining to read",
        FailureKind::ConnectionLost);
    row("empty reply", "Empty reply from server", FailureKind::ConnectionLost);
    row("short body", "The server sent 100000 of 5000000 bytes", FailureKind::ConnectionLost);
    row("certificate", "SSL certificate problem: self-signed certificate", FailureKind::Tls);
    row("disk full while writing", "Disk write error on part 1: No space left on device",
        FailureKind::DiskFull);
    row("disk full while joining", "Error merging files: No space left on device", FailureKind::DiskFull);
    row("Windows disk full", "There is not enough space on the disk.", FailureKind::DiskFull);
    row("other write failure", "Disk write error on part 0: Permission denied", FailureKind::WriteFailed);
    row("join failure", "Error merging files: Input/output error", FailureKind::WriteFailed);
    row("curl write failure", "Failed writing body", FailureKind::WriteFailed);
    row("unknown", "Could not start yt-dlp: No such file or directory", FailureKind::Other);
    row("empty", "", FailureKind::Other);
    row("cancel text inside another", "Network error: Download cancelled by user. (retry)",
        FailureKind::Other);
}

void TestDownloadFailure::kinds_from_messages() {
    QFETCH(QString, message);
    QFETCH(FailureKind, kind);
    QFETCH(int, status);
    QFETCH(QString, host);
    const DownloadFailure failure =
        failure_from_message(message, QStringLiteral("http://files.example.org:8080/a.zip"));
    QCOMPARE(failure.kind, kind);
    QCOMPARE(failure.http_status, status);
    QCOMPARE(failure.host, host);
    QCOMPARE(failure.technical, message); // kept as it came, for the tooltip
}

void TestDownloadFailure::kinds_from_transfers_data() {
    using Engine = download_engine::FailureKind;
    QTest::addColumn<Engine>("engine_kind");
    QTest::addColumn<int>("engine_status");
    QTest::addColumn<QString>("engine_host");
    QTest::addColumn<QString>("message");
    QTest::addColumn<DownloadFailure>("failure");
    const QString url = QStringLiteral("http://files.example.org:8080/a.zip");
    const auto failure = [](FailureKind kind, const QString& technical, const QString& host = {},
                            int status = 0, qint64 needed = 0, qint64 free = 0) {
        return DownloadFailure{kind, status, host, needed, free, technical};
    };
    const QString gone = QStringLiteral("The requested URL returned error: 410");
    QTest::newRow("status") << Engine::HttpStatus << 410 << "files.example.org" << gone
                            << failure(FailureKind::HttpStatus, gone, "files.example.org", 410);
    const QString dns = QStringLiteral("Could not resolve host: nowhere.invalid");
    QTest::newRow("host from the engine") << Engine::HostNotFound << 0 << "nowhere.invalid" << dns
                                          << failure(FailureKind::HostNotFound, dns, "nowhere.invalid");
    const QString refused = QStringLiteral("Failed to connect to 127.0.0.1 port 9: Connection refused");
    QTest::newRow("host from the address")
        << Engine::ConnectFailed << 0 << "" << refused
        << failure(FailureKind::ConnectRefused, refused, "files.example.org");
    const QString short_body = QStringLiteral("The server ended the file after 100000 of 5000000 bytes");
    QTest::newRow("short body is a lost connection")
        << Engine::ShortBody << 0 << "files.example.org" << short_body
        << failure(FailureKind::ConnectionLost, short_body, "files.example.org");
    const QString space = QStringLiteral("Not enough disk space for a.zip: 12.50 MB needed, 3.25 MB free");
    QTest::newRow("space known before the transfer")
        << Engine::DiskFull << 0 << "files.example.org" << space
        << failure(FailureKind::NoSpace, space, "files.example.org", 0, 13107200, 3407872);
    const QString full = QStringLiteral("Disk write error on part 2: No space left on device");
    QTest::newRow("disk filled while writing") << Engine::DiskFull << 0 << "files.example.org" << full
                                               << failure(FailureKind::DiskFull, full, "files.example.org");
    const QString proxy_login =
        QStringLiteral("The proxy proxy.example.org refused the user name or password");
    QTest::newRow("proxy login names the proxy")
        << Engine::ProxyLogin << 0 << "proxy.example.org" << proxy_login
        << failure(FailureKind::ProxyLogin, proxy_login, "proxy.example.org");
    const QString other = QStringLiteral("Disk write error on part 0: Permission denied");
    QTest::newRow("unclassified: read from the text")
        << Engine::Other << 0 << "" << other << failure(FailureKind::WriteFailed, other);
}

void TestDownloadFailure::kinds_from_transfers() {
    using Engine = download_engine::FailureKind;
    QFETCH(Engine, engine_kind);
    QFETCH(int, engine_status);
    QFETCH(QString, engine_host);
    QFETCH(QString, message);
    QFETCH(DownloadFailure, failure);
    QCOMPARE(failure_from_transfer(engine_kind, engine_status, engine_host, message,
                                   QStringLiteral("http://files.example.org:8080/a.zip")),
             failure);
}

void TestDownloadFailure::causes_in_the_video_tools_words_data() {
    QTest::addColumn<QString>("technical");
    QTest::addColumn<QString>("cause");
    QTest::newRow("site and id left out")
        << "ERROR: [youtube] dQw4w9WgXcQ: Video unavailable. This video is private"
        << "Video unavailable. This video is private";
    QTest::newRow("no site") << "ERROR: Unsupported URL: https://example.org/page"
                             << "Unsupported URL: https://example.org/page";
    QTest::newRow("site without an id") << "ERROR: [generic] Unable to extract title; please report this"
                                        << "Unable to extract title; please report this";
    QTest::newRow("the first of several")
        << "ERROR: [vimeo] 42: Requested format is not available\nERROR: second"
        << "Requested format is not available";
    QTest::newRow("an error after other lines") << "[download] 3%\nERROR: Postprocessing: ffprobe not found"
                                                << "Postprocessing: ffprobe not found";
    QTest::newRow("our own sentence") << "yt-dlp was not found. Install yt-dlp or place it beside QLR."
                                      << "yt-dlp was not found. Install yt-dlp or place it beside QLR.";
    QTest::newRow("first line of another text") << "yt-dlp stopped unexpectedly.\nmore"
                                                << "yt-dlp stopped unexpectedly.";
    QTest::newRow("nothing") << ""
                             << "";
}

void TestDownloadFailure::causes_in_the_video_tools_words() {
    QFETCH(QString, technical);
    QFETCH(QString, cause);
    QCOMPARE(failure_cause(technical), cause);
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
    host.host = QStringLiteral("example.org");
    DownloadFailure no_host = failure(FailureKind::HostNotFound);
    DownloadFailure connect = failure(FailureKind::ConnectRefused);
    connect.host = QStringLiteral("127.0.0.1");
    DownloadFailure space = failure(FailureKind::NoSpace);
    space.needed = 2560LL * 1024 * 1024;
    space.free = 1536LL * 1024 * 1024;
    QTest::newRow("404") << "en" << not_found << "The server has no file at this address (404)";
    QTest::newRow("other status") << "en" << refused_status << "The server refused the download (HTTP 403)";
    QTest::newRow("host") << "en" << host << "Could not find the server example.org";
    QTest::newRow("host unknown: general") << "en" << no_host << "The download failed";
    QTest::newRow("refused") << "en" << connect << "The server 127.0.0.1 refused the connection";
    QTest::newRow("time-out") << "en" << failure(FailureKind::Timeout)
                              << "The server stopped responding (timed out)";
    QTest::newRow("lost") << "en" << failure(FailureKind::ConnectionLost) << "The connection was lost";
    QTest::newRow("tls") << "en" << failure(FailureKind::Tls)
                         << "The server's certificate could not be verified";
    QTest::newRow("disk full") << "en" << failure(FailureKind::DiskFull) << "The disk is full";
    QTest::newRow("write") << "en" << failure(FailureKind::WriteFailed)
                           << "The file could not be written to the download folder";
    QTest::newRow("changed") << "en" << failure(FailureKind::FileChanged) << "The file changed on the server";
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
    proxy_login.host = QStringLiteral("proxy.example.org");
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
