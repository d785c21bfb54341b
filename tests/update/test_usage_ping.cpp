// The daily ping: what the server receives, and the once-a-day decision with its settings writes.
#include "prefs/settings_store.h"
#include "update/usage_ping.h"
#include "update_test_support.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <mutex>

// Runs UsagePing against a loopback HTTPS server and calls prepare_usage_ping() with chosen dates.
// The server's handlers run on its own threads: they store requests under _mutex and answer with
// _status, while the tests read copies through received(). The once-a-day tests need no server;
// they pass a settings object and a save callback and count how often the callback runs. The
// server is built once in initTestCase() and its request list is never cleared, so the order of
// the tests matters to the first of them.
class TestUsagePing : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    TestCertificate _cert;
    std::unique_ptr<HttpsFixture> _https;
    std::mutex _mutex;
    std::vector<httplib::Request> _received;
    // Atomic because a test sets it while a server thread may read it.
    std::atomic<int> _status{204};

    // Returns a copy made under the lock, so the caller can go through it while the server may
    // still be adding.
    std::vector<httplib::Request> received() {
        std::lock_guard lock(_mutex);
        return _received;
    }

    // Runs one ping to its end and returns how long it took.
    std::chrono::milliseconds ping(const QString& url,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto start = std::chrono::steady_clock::now();
        // The certificate is self-signed, so its own file is passed as the CA file for the
        // connection to be accepted.
        UsagePing ping("0123456789abcdef0123456789abcdef", url, _cert.cert_file, timeout);
        ping.start();
        // The limit is twice the default time-out of 10 seconds. On failure the program is
        // aborted, because returning would destroy a thread that is still running.
        if (!ping.wait(20000))
            qFatal("usage ping did not end");
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                     start);
    }

    // One program start's ping step against a settings file; the number of times it was written.
    int start_on(const QString& settings_path, const QDate& today, std::optional<QString>& id) {
        // Settings are loaded anew on each call, so one simulated start passes data to the next
        // through the file alone, as real program starts do.
        Settings settings = load_settings(settings_path);
        int writes = 0;
        // The callback holds settings by reference and therefore saves whatever
        // prepare_usage_ping() has changed up to that moment. id is overwritten on each call and
        // is empty when no ping is due.
        id = prepare_usage_ping(settings, today, [&] {
            ++writes;
            save_settings(settings_path, settings);
        });
        return writes;
    }

private slots:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        _cert = make_loopback_certificate(_dir.path());
        _https = std::make_unique<HttpsFixture>(_cert);
        _https->server().Post("/wp-json/qlr/v1/ping",
                              [this](const httplib::Request& req, httplib::Response& res) {
                                  {
                                      std::lock_guard lock(_mutex);
                                      // Stored before the response is sent, so a ping that got its
                                      // answer always finds its request in the list.
                                      _received.push_back(req);
                                  }
                                  res.status = _status;
                              });
        _https->server().Post("/silent", [this](const httplib::Request&, httplib::Response&) {
            // Never answers while the test runs, which leaves the client's time-out as the way
            // out. Polling stopping() lets the handler return when the server shuts down.
            while (!_https->stopping())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
        _https->start();
    }

    void body_and_headers_as_received() {
        _status = 204;
        ping(_https->url("/wp-json/qlr/v1/ping"));
        const auto got = received();
        // Exactly one, since this is the first test to post and nothing removes entries. A test
        // that posts placed before it would break this count.
        QCOMPARE(got.size(), size_t(1));
        const httplib::Request& req = got[0];
        QCOMPARE(QString::fromStdString(req.get_header_value("User-Agent")), QStringLiteral("QLR-Ping/2.4"));
        QCOMPARE(QString::fromStdString(req.get_header_value("Content-Type")),
                 QStringLiteral("application/json"));

        // The ordered type keeps the keys as they were sent. The plain json type would sort them,
        // giving install_id, lang, os, version, and the order check below would fail.
        const auto body = nlohmann::ordered_json::parse(req.body);
        QVERIFY(body.is_object());
        std::vector<std::string> keys;
        for (const auto& item : body.items())
            keys.push_back(item.key());
        QCOMPARE(keys, (std::vector<std::string>{"install_id", "version", "os", "lang"}));
        QCOMPARE(body["install_id"].get<std::string>(), std::string("0123456789abcdef0123456789abcdef"));
        QCOMPARE(body["version"].get<std::string>(), std::string("2.4"));
        const QString os = QString::fromStdString(body["os"].get<std::string>());
#ifdef Q_OS_LINUX
        // "Linux " is six characters long, so a size above 6 requires something after the space.
        QVERIFY2(os.startsWith("Linux ") && os.size() > 6, qPrintable(os));
#endif
        QCOMPARE(os, UsagePing::os_text());
        if (qgetenv("LC_ALL") == "pt_BR.UTF-8") // as ctest runs it
            QCOMPARE(body["lang"].get<std::string>(), std::string("pt_BR"));
        QCOMPARE(QString::fromStdString(body["lang"].get<std::string>()), UsagePing::lang_text());
    }

    // Whatever the server does, the ping ends on its own and quietly.
    void every_outcome_ends_the_thread_data() {
        QTest::addColumn<QString>("target");
        QTest::newRow("error status") << "error";
        QTest::newRow("nothing listening") << "closed";
        QTest::newRow("no answer, time-out") << "silent";
    }
    void every_outcome_ends_the_thread() {
        QFETCH(QString, target);
        // Matters to the "error" row alone; the other two rows never reach the handler that reads
        // it.
        _status = 500;
        QString url = _https->url("/wp-json/qlr/v1/ping");
        if (target == "closed") {
            // Started only to obtain a port that was free. The fixture is destroyed at the end of
            // this block, so the ping then goes to a port where nothing listens.
            HttpsFixture closed(_cert);
            closed.start();
            url = closed.url("/wp-json/qlr/v1/ping");
        } else if (target == "silent") {
            url = _https->url("/silent");
        }
        const auto took = ping(url, std::chrono::milliseconds(400));
        // The silent row should take about 400 ms. Five seconds leaves room for a slow machine,
        // yet is short enough to notice if the given time-out were ignored and the default of 10
        // seconds used.
        QVERIFY2(took < std::chrono::seconds(5), qPrintable(QString::number(took.count())));
    }

    void install_id_form() {
        // A version 4 UUID without dashes: 12 + 1 + 3 + 1 + 15 = 32 hex digits. The 13th is the
        // version, 4, and the 17th is the variant, one of 8, 9, a or b.
        const QRegularExpression form("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$");
        const QString a = new_install_id();
        QVERIFY2(form.match(a).hasMatch(), qPrintable(a));
        QVERIFY(a != new_install_id());
    }

    void once_a_day_with_its_settings_writes() {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        const QDate day(2026, 3, 9);
        std::optional<QString> id;

        // First start ever: the identifier is saved, then the date: two writes, one ping.
        QCOMPARE(start_on(path, day, id), 2);
        QVERIFY(id && id->size() == 32);
        Settings saved = load_settings(path);
        QCOMPARE(setting_text(saved, "install_id"), *id);
        QCOMPARE(setting_text(saved, "last_ping"), QStringLiteral("2026-03-09"));
        // Copied now, because the next start_on() empties id.
        const QString first_id = *id;

        // Second start the same day: nothing written, no ping.
        const QDateTime written_at = QFileInfo(path).lastModified();
        QCOMPARE(start_on(path, day, id), 0);
        QVERIFY(!id);
        // Checks the file itself, so a write that bypassed the counting callback would be noticed
        // too. A new QFileInfo is used so that no cached time is compared.
        QCOMPARE(QFileInfo(path).lastModified(), written_at);

        // A later day, and a day set back: one write each, the same identifier.
        QCOMPARE(start_on(path, day.addDays(1), id), 1);
        QCOMPARE(id, std::optional<QString>(first_id));
        // The stored date is 2026-03-10 by now and this start is on 2026-03-06. A ping is due
        // whenever the two differ, not only when today is later, so a clock set back does not
        // silence it.
        QCOMPARE(start_on(path, day.addDays(-3), id), 1);
        QCOMPARE(setting_text(load_settings(path), "last_ping"), QStringLiteral("2026-03-06"));
    }

    void identifier_saved_before_the_date() {
        Settings settings = Settings::object();
        std::vector<Settings> snapshots;
        // Each callback stores a copy of the settings at that moment, which makes the order of the
        // two changes visible.
        prepare_usage_ping(settings, QDate(2026, 1, 2), [&] { snapshots.push_back(settings); });
        QCOMPARE(snapshots.size(), size_t(2));
        // If the program stopped between the two writes, the file would hold an identifier without
        // a date, and the next start would still ping under that identifier.
        QVERIFY(snapshots[0].contains("install_id") && !snapshots[0].contains("last_ping"));
        QCOMPARE(snapshots[1]["last_ping"].get<std::string>(), std::string("2026-01-02"));
    }

    void unusable_identifier_is_replaced_data() {
        QTest::addColumn<QByteArray>("settings_json");
        // Both rows already carry the test's date, so the only reason left to write is the
        // identifier.
        QTest::newRow("empty") << QByteArray("{\"install_id\": \"\", \"last_ping\": \"2026-01-02\"}");
        QTest::newRow("not text") << QByteArray("{\"install_id\": 42, \"last_ping\": \"2026-01-02\"}");
    }
    void unusable_identifier_is_replaced() {
        QFETCH(QByteArray, settings_json);
        Settings settings = Settings::parse(settings_json.toStdString());
        int writes = 0;
        const auto id = prepare_usage_ping(settings, QDate(2026, 1, 2), [&] { ++writes; });
        QCOMPARE(writes, 1); // the new identifier; the date was already today
        // A new identifier does not bring a second ping on a day that already had one.
        QVERIFY(!id);
        QCOMPARE(QString::fromStdString(settings["install_id"].get<std::string>()).size(), 32);
    }
};

// Nothing here needs widgets, so a QCoreApplication is enough and no display is required.
QTEST_GUILESS_MAIN(TestUsagePing)
#include "test_usage_ping.moc"
