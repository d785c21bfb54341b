// What a request's outcome says, in the boundary's own terms: libcurl's codes as kinds, a server's
// Retry-After as libcurl reads it (against a bare loopback server), and the stall watch on given
// times.
#include "http/http_client.h"
#include "http/stall_watch.h"
#include "support/raw_http_server.h"

#include <curl/curl.h>

#include <QDateTime>
#include <QLocale>
#include <QtTest>

Q_DECLARE_METATYPE(qlr_http::ErrorKind)

class TestHttpResults : public QObject {
    Q_OBJECT
private slots:
    void kinds_of_curl_codes_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<qlr_http::ErrorKind>("kind");
        using K = qlr_http::ErrorKind;
        QTest::newRow("ok") << int(CURLE_OK) << K::None;
        QTest::newRow("no such host") << int(CURLE_COULDNT_RESOLVE_HOST) << K::HostNotFound;
        QTest::newRow("refused") << int(CURLE_COULDNT_CONNECT) << K::ConnectFailed;
        QTest::newRow("time-out") << int(CURLE_OPERATION_TIMEDOUT) << K::TimedOut;
        QTest::newRow("connection dropped") << int(CURLE_PARTIAL_FILE) << K::ConnectionLost;
        QTest::newRow("receive error") << int(CURLE_RECV_ERROR) << K::ConnectionLost;
        QTest::newRow("send error") << int(CURLE_SEND_ERROR) << K::ConnectionLost;
        QTest::newRow("nothing came") << int(CURLE_GOT_NOTHING) << K::ConnectionLost;
        QTest::newRow("HTTP/2 stream") << int(CURLE_HTTP2_STREAM) << K::ConnectionLost;
        QTest::newRow("bad URL") << int(CURLE_URL_MALFORMAT) << K::BadUrl;
        QTest::newRow("protocol refused") << int(CURLE_UNSUPPORTED_PROTOCOL) << K::ProtocolRefused;
        QTest::newRow("certificate") << int(CURLE_PEER_FAILED_VERIFICATION) << K::CertificateRefused;
        QTest::newRow("unusable trust store") << int(CURLE_SSL_CACERT_BADFILE) << K::CertificateRefused;
        QTest::newRow("handshake") << int(CURLE_SSL_CONNECT_ERROR) << K::TlsFailed;
        QTest::newRow("too many redirects") << int(CURLE_TOO_MANY_REDIRECTS) << K::TooManyRedirects;
        QTest::newRow("a callback stopped it") << int(CURLE_ABORTED_BY_CALLBACK) << K::Aborted;
        QTest::newRow("anything else") << int(CURLE_OUT_OF_MEMORY) << K::Other;
    }
    void kinds_of_curl_codes() {
        QFETCH(int, code);
        QFETCH(qlr_http::ErrorKind, kind);
        QCOMPARE(qlr_http::error_kind_of(code), kind);
    }

    // A 503's Retry-After in seconds from now; -1 where it names no time ahead. "+N" is an HTTP
    // date N seconds from now (a second may pass on the way).
    void retry_after_data() {
        QTest::addColumn<QString>("value"); // absent when null
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("seconds") << "5" << qint64(5);
        QTest::newRow("zero") << "0" << qint64(-1);
        QTest::newRow("sixty") << "60" << qint64(60);
        QTest::newRow("huge") << "99999999999" << qint64(99999999999);
        QTest::newRow("date ahead") << "+30" << qint64(30);
        QTest::newRow("date past") << "+-600" << qint64(-1);
        QTest::newRow("date a day ahead") << "+86400" << qint64(86400);
        QTest::newRow("garbage") << "soon" << qint64(-1);
        QTest::newRow("negative") << "-3" << qint64(-1);
        QTest::newRow("absent") << QString() << qint64(-1);
    }
    void retry_after() {
        QFETCH(QString, value);
        QFETCH(qint64, seconds);
        if (value.startsWith('+'))
            value = QLocale::c().toString(QDateTime::currentDateTimeUtc().addSecs(value.mid(1).toLongLong()),
                                          "ddd, dd MMM yyyy hh:mm:ss 'GMT'");
        const std::string header = value.isNull() ? "" : "Retry-After: " + value.toStdString() + "\r\n";
        RawHttpServer server([&](const std::string&) {
            return "HTTP/1.1 503 Service Unavailable\r\n" + header + "Content-Length: 0\r\n\r\n";
        });
        qlr_http::Request request;
        request.url = server.url("/busy");
        request.fail_on_error_status = false;
        const qlr_http::Result result = qlr_http::perform(request);
        QCOMPARE(result.response.status, 503L);
        QVERIFY2(result.retry_after_s <= seconds && result.retry_after_s >= seconds - (seconds > 2 ? 2 : 0),
                 qPrintable(QString::number(result.retry_after_s)));
    }

    // Silence since the last data: data at the times given (ms), then asked at `at`.
    void stall_watch_data() {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QList<int>>("data");
        QTest::addColumn<int>("at");
        QTest::addColumn<bool>("stalled");
        QTest::newRow("before any data: libcurl's check") << 1000 << QList<int>{} << 60000 << false;
        QTest::newRow("within the limit") << 1000 << QList<int>{0, 500} << 1400 << false;
        QTest::newRow("at the limit") << 1000 << QList<int>{0, 500} << 1500 << true;
        QTest::newRow("long after a burst") << 1000 << QList<int>{0, 1, 2, 3} << 1003 << true;
        QTest::newRow("no limit") << 0 << QList<int>{0} << 60000 << false;
    }
    void stall_watch() {
        QFETCH(int, limit);
        QFETCH(QList<int>, data);
        QFETCH(int, at);
        QFETCH(bool, stalled);
        const auto t0 = std::chrono::steady_clock::now();
        qlr_http::StallWatch watch{std::chrono::milliseconds(limit)};
        for (int ms : data)
            watch.data(t0 + std::chrono::milliseconds(ms));
        QCOMPARE(watch.stalled(t0 + std::chrono::milliseconds(at)), stalled);
    }
};

QTEST_GUILESS_MAIN(TestHttpResults)
#include "test_http_results.moc"
