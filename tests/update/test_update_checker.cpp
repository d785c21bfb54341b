// The version rule and the manifest check against a loopback HTTPS server.
#include "update/update_checker.h"
#include "update/update_config.h"
#include "update_test_support.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <mutex>

// Checks the version comparison directly and runs complete update checks against a loopback HTTPS
// server. A test sets the next answer with serve(), and check() runs one UpdateChecker thread to
// its end and returns the offers it announced. An unusable answer counts as no offer, so many
// tests serve a version that would be announced if it got through; silence then proves the
// refusal. The manifest handler runs on a server thread and shares _status, _body and _user_agent
// with the tests, under _mutex.
class TestUpdateChecker : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    TestCertificate _cert;
    std::unique_ptr<HttpsFixture> _https;
    HttpFixture _plain;               // serves a newer manifest over http, for a redirect to reach
    std::atomic<qint64> _streamed{0}; // bytes of the endless body handed to the connection
    std::mutex _mutex;
    int _status = 200;
    std::string _body;
    std::string _user_agent;

    // Both values change under one lock, so a request cannot get the status of one test row with
    // the body of another.
    void serve(int status, const std::string& body) {
        std::lock_guard lock(_mutex);
        _status = status;
        _body = body;
    }

    // Runs one check to its end; the events it sent, delivered.
    QList<QList<QVariant>> check(const QString& url, const QString& ca_file) {
        UpdateChecker checker(url, ca_file, std::chrono::seconds(5));
        // Created before start(), so an early announcement is not missed.
        QSignalSpy announced(&checker, &UpdateChecker::update_available);
        checker.start();
        // The limit is well above the 5 seconds given to the checker, so a slow but correct end is
        // not cut off. As in any function returning a value, QVERIFY is not available here.
        if (!checker.wait(15000))
            qFatal("update check did not end");
        QCoreApplication::processEvents(); // delivers queued events, if any
        // Each offer as its four texts: version, download URL, notes, signature.
        QList<QList<QVariant>> events;
        // Unpacks the offers into plain values, so tests can compare a whole offer with a literal
        // list in one step.
        for (const QList<QVariant>& args : announced) {
            const auto offer = args.at(0).value<UpdateOffer>();
            events.append({offer.version, offer.download_url, offer.notes, offer.signature});
        }
        return events;
    }

private slots:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        _cert = make_loopback_certificate(_dir.path());
        _https = std::make_unique<HttpsFixture>(_cert);
        _https->server().Get("/qlr/version.json",
                             [this](const httplib::Request& req, httplib::Response& res) {
                                 std::lock_guard lock(_mutex);
                                 // Recorded for the test to read after the check; it also shows
                                 // that a request really arrived.
                                 _user_agent = req.get_header_value("User-Agent");
                                 res.status = _status;
                                 res.set_content(_body, "application/json");
                             });
        _https->server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/qlr/version.json");
        });
        // Version 9 would be announced if it were accepted, so getting no offer from this server
        // means plain http was refused.
        _plain.server().Get("/qlr/version.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"version\":\"9\"}", "application/json");
        });
        _plain.start();
        _https->server().Get("/to-plain", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(_plain.url_std("/qlr/version.json"));
        });
        // 5 GB announced and made up as it is sent, never held.
        _https->server().Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
            // Static because the provider below runs after this handler has returned. The block is
            // 24 bytes of opening JSON and 65536 blanks, 65560 in all, and is sent from its
            // beginning on each call, whatever the offset.
            static const std::string block = "{\"version\":\"9\",\"notes\":\"" + std::string(65536, ' ');
            // The cast comes before the shift, because 5 << 30 does not fit a 32-bit int.
            res.set_content_provider(size_t(5) << 30, "application/json",
                                     [this](size_t, size_t length, httplib::DataSink& sink) {
                                         const size_t n = std::min(length, block.size());
                                         // Ends the stream when the server shuts down or the
                                         // client has hung up. Bytes are counted after a
                                         // successful write, so _streamed holds what the
                                         // connection took.
                                         if (_https->stopping() || !sink.write(block.data(), n))
                                             return false;
                                         _streamed += qint64(n);
                                         return true;
                                     });
        });
        _https->start();
    }

    // Versions are compared piece by piece as numbers: in "2.10" against "2.4" the second pieces
    // are 10 and 4, while as text "10" would sort first. When the shared pieces are equal, the
    // longer version wins. A version that cannot be read, on either side, gives false, so a broken
    // manifest never leads to an offer.
    void is_newer_data() {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("newer");
        QTest::newRow("patch") << "2.4.1"
                               << "2.4" << true;
        QTest::newRow("minor") << "2.5"
                               << "2.4" << true;
        QTest::newRow("numeric, not text") << "2.10"
                                           << "2.4" << true;
        QTest::newRow("major") << "3"
                               << "2.4" << true;
        QTest::newRow("trailing zero is longer") << "2.4.0"
                                                 << "2.4" << true;
        QTest::newRow("equal") << "2.4"
                               << "2.4" << false;
        // The second piece is 4 on both sides once the leading zero is ignored.
        QTest::newRow("leading zero") << "2.04"
                                      << "2.4" << false;
        QTest::newRow("older") << "2.3.9"
                               << "2.4" << false;
        QTest::newRow("shorter is older") << "2.4"
                                          << "2.4.0" << false;
        QTest::newRow("blanks ignored") << " 2 . 5 "
                                        << "2.4" << true;
        QTest::newRow("letters") << "2.5-beta"
                                 << "2.4" << false;
        QTest::newRow("empty") << ""
                               << "2.4" << false;
        QTest::newRow("empty piece") << "2..5"
                                     << "2.4" << false;
        QTest::newRow("sign") << "+3"
                              << "2.4" << false;
        // Even a plainly higher remote version is not newer when the running one cannot be read.
        QTest::newRow("bad current") << "3"
                                     << "2.x" << false;
        // The second piece is too large for a 64-bit integer, so it must be neither cut off nor
        // treated as unreadable.
        QTest::newRow("beyond 64 bits") << "2.99999999999999999999999"
                                        << "2.4" << true;
        QTest::newRow("huge equal") << "2.099999999999999999999"
                                    << "2.99999999999999999999" << false;
    }
    void is_newer() {
        QFETCH(QString, remote);
        QFETCH(QString, current);
        QFETCH(bool, newer);
        QCOMPARE(UpdateChecker::_is_newer(remote, current), newer);
    }

    // Any doubt about the answer ends in silence: a wrong status, a body that is not a JSON object
    // in valid UTF-8, a version that is missing or not text, or too many bytes. A version alone is
    // enough for an offer, as the "2.4.0" row shows.
    void manifest_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("announces");
        QTest::newRow("newer") << 200
                               << QByteArray("{\"version\":\"2.5\",\"download_url\":\"https://x/i.exe\","
                                             "\"notes\":\"<b>n</b>\",\"signature\":\"c2ln\"}")
                               << true;
        QTest::newRow("equal") << 200
                               << QByteArray("{\"version\":\"2.4\",\"download_url\":\"https://x/i.exe\"}")
                               << false;
        QTest::newRow("older") << 200 << QByteArray("{\"version\":\"2.3.9\"}") << false;
        QTest::newRow("2.4.0") << 200 << QByteArray("{\"version\":\"2.4.0\"}") << true;
        QTest::newRow("no version") << 200 << QByteArray("{\"download_url\":\"https://x/i.exe\"}") << false;
        QTest::newRow("version not text") << 200 << QByteArray("{\"version\":3}") << false;
        QTest::newRow("empty object") << 200 << QByteArray("{}") << false;
        QTest::newRow("array") << 200 << QByteArray("[{\"version\":\"9\"}]") << false;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>version 9</html>") << false;
        QTest::newRow("not UTF-8") << 200 << QByteArray("{\"version\":\"9\",\"notes\":\"\xff\xfe\"}")
                                   << false;
        QTest::newRow("error status") << 500 << QByteArray("{\"version\":\"9\"}") << false;
        // Pads the notes to reach an exact body size. The opening takes 24 bytes and the end 2, so
        // a size of 65536 gets 65510 filler letters.
        const auto of_size = [](qsizetype size) {
            const QByteArray head = "{\"version\":\"9\",\"notes\":\"";
            return head + QByteArray(size - head.size() - 2, 'n') + "\"}";
        };
        // The limit itself is still accepted and one byte more is not. Both bodies are otherwise
        // valid and newer, so size alone decides.
        QTest::newRow("64 KiB") << 200 << of_size(UpdateChecker::MAX_MANIFEST_BYTES) << true;
        QTest::newRow("one byte more") << 200 << of_size(UpdateChecker::MAX_MANIFEST_BYTES + 1) << false;
        QTest::newRow("not found") << 404 << QByteArray("{\"version\":\"9\"}") << false;
    }
    void manifest() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, announces);
        serve(status, body.toStdString());
        const auto events = check(_https->url("/qlr/version.json"), _cert.cert_file);
        QCOMPARE(events.size(), announces ? 1 : 0);
        {
            // Checked for silent rows too. It proves that the request reached the server, so the
            // silence comes from judging the answer and not from a failed connection. The expected
            // text contains the running version and has to change with it.
            std::lock_guard lock(_mutex);
            QCOMPARE(QString::fromStdString(_user_agent), QStringLiteral("QLR-UpdateChecker/2.4"));
        }
        // currentDataTag() returns a C string; wrapping it compares the text instead of two
        // pointers.
        if (QByteArray(QTest::currentDataTag()) == "newer") {
            QCOMPARE(events[0], (QList<QVariant>{"2.5", "https://x/i.exe", "<b>n</b>", "c2ln"}));
        }
    }

    void build_default_is_reserved() {
        // An unconfigured build must fail like an unreachable host, never reach a real one.
        if (QLatin1String(UPDATE_HOST) != QLatin1String("updates.qlr.invalid"))
            QSKIP("built with a configured UPDATE_HOST");
        QCOMPARE(update_check_url(), QStringLiteral("https://updates.qlr.invalid/qlr/version.json"));
        QCOMPARE(usage_ping_url(), QStringLiteral("https://ping.qlr.invalid/wp-json/qlr/v1/ping"));
    }

    // A number, a null and a missing signature all become empty text, and the unknown member is
    // ignored. The offer still goes out, because its version is usable.
    void members_that_are_not_text_count_as_empty() {
        serve(200, "{\"version\":\"2.5\",\"download_url\":7,\"notes\":null,\"extra\":[1]}");
        const auto events = check(_https->url("/qlr/version.json"), _cert.cert_file);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0], (QList<QVariant>{"2.5", "", "", ""}));
    }

    void redirect_is_followed() {
        serve(200, "{\"version\":\"3\"}");
        QCOMPARE(check(_https->url("/moved"), _cert.cert_file).size(), 1);
    }

    // The first address is plain http from the start; the second begins with HTTPS and is sent on
    // to http. Both lead to version 9, so an offer would reveal that the protocol was let through.
    void redirect_to_plain_http_is_refused() {
        QCOMPARE(check(_plain.url("/qlr/version.json"), _cert.cert_file).size(), 0);
        QCOMPARE(check(_https->url("/to-plain"), _cert.cert_file).size(), 0);
    }

    void endless_body_is_not_read_on() {
        // Reset so that the limit below measures this check alone.
        _streamed = 0;
        QCOMPARE(check(_https->url("/endless"), _cert.cert_file).size(), 0);
        // What was sent before the check hung up fits in the connection's buffers; nothing near 5 GB.
        QVERIFY2(_streamed < (qint64(64) << 20), qPrintable(QString::number(_streamed)));
    }

    // Unreachable hosts, untrusted certificates and refused protocols end in silence.
    void failures_are_silent_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("trust_fixture");
        QTest::newRow("certificate not trusted") << "fixture" << false;
        QTest::newRow("nothing listening") << "closed" << true;
        QTest::newRow("not http") << "file:///etc/hostname" << true;
    }
    void failures_are_silent() {
        QFETCH(QString, url);
        QFETCH(bool, trust_fixture);
        // Serves a newer version, so a connection that wrongly succeeds would show up as an offer.
        serve(200, "{\"version\":\"9\"}");
        if (url == "fixture") {
            url = _https->url("/qlr/version.json");
        } else if (url == "closed") {
            // Starts a second server just to obtain a real port. It is destroyed at the end of
            // this block, so nothing listens there by the time the check runs. It uses the trusted
            // certificate, so trust is not what makes this row fail.
            HttpsFixture closed(_cert);
            closed.start();
            url = closed.url("/qlr/version.json");
        }
        // Without the CA file nothing vouches for the test server's own certificate, and the
        // connection must be refused even though the manifest is good.
        QCOMPARE(check(url, trust_fixture ? _cert.cert_file : QString()).size(), 0);
    }
};

// A QCoreApplication is enough here: the checks need an event loop for queued signals but no
// display.
QTEST_GUILESS_MAIN(TestUpdateChecker)
#include "test_update_checker.moc"
