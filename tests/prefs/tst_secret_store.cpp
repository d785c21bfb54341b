// The credential store against a real Secret Service (gnome-keyring on a private session bus, see
// with_secret_service.sh), and without one; and the connection choice as the settings and the
// notes keep it. The same program runs twice: `kept_by_the_service` beside the service, and
// `without_a_service` with a session bus address that leads nowhere.
#include "prefs/connection_choice.h"
#include "prefs/secret_store.h"

#include <QDirIterator>
#include <QFile>
#include <QtTest>

namespace {

// Whether any file under `dir` holds `text` as it stands.
bool in_some_file(const QString& dir, const QByteArray& text) {
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text))
            return true;
    }
    return false;
}

const QString SERVICE = QStringLiteral("QLR test store");

} // namespace

class TestSecretStore : public QObject {
    Q_OBJECT
private slots:
    void kept_by_the_service() {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
            qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS") == QLatin1String("unix:path=/nonexistent/bus"))
            QSKIP("runs beside its own Secret Service (with_secret_service.sh)");
        const QString key = QStringLiteral("proxy:http://ann@proxy.test:3128");
        const QString secret = QString::fromUtf8("pr0xy s\u00e9cret");
        {
            auto store = SecretStore::system(SERVICE);
            QVERIFY(store->write(key, secret));
            QVERIFY(store->available());
        }
        // A new store, as at the next start, finds it in the service.
        auto again = SecretStore::system(SERVICE);
        QCOMPARE(again->read(key), std::optional<QString>(secret));
        QCOMPARE(again->read(QStringLiteral("login:http://other.test:80")), std::nullopt);
        QVERIFY(again->available());
        QVERIFY2(!in_some_file(QDir::homePath(), secret.toUtf8()),
                 "the password lies in a file as it stands");
        again->remove(key);
        QCOMPARE(SecretStore::system(SERVICE)->read(key), std::nullopt);
    }

    void without_a_service() {
        if (qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS") != QLatin1String("unix:path=/nonexistent/bus"))
            QSKIP("runs with a session bus that leads nowhere");
        QTemporaryDir home;
        qputenv("HOME", home.path().toUtf8());
        const QString key = QStringLiteral("login:https://files.test:443");
        auto store = SecretStore::system(SERVICE);
        QVERIFY(!store->write(key, QStringLiteral("{\"user\":\"ann\",\"password\":\"s3cret\"}")));
        QVERIFY(!store->available());
        // Kept for this run only, and in no file at all.
        QVERIFY(store->read(key).has_value());
        QCOMPARE(SecretStore::system(SERVICE)->read(key), std::nullopt);
        QVERIFY(!in_some_file(home.path(), "s3cret"));
    }

    // A store that cannot be reached is asked once a run, whichever key comes next, until a write
    // reaches it again.
    void an_unreachable_store_is_asked_once() {
        struct Unreachable : SecretStore {
            int asked = 0;
            bool answers = false;
            std::optional<QString> stored(const QString&, bool& reached) override {
                ++asked;
                reached = answers;
                return std::nullopt;
            }
            bool store(const QString&, const QString&) override { return answers; }
            void forget(const QString&) override {}
        } store;
        QCOMPARE(store.read(QStringLiteral("login:http://a.test:80")), std::nullopt);
        QCOMPARE(store.read(QStringLiteral("login:http://b.test:80")), std::nullopt);
        QCOMPARE(store.asked, 1);
        QVERIFY(!store.available());
        // A write it refuses is kept for the run, and answers the next read.
        QVERIFY(!store.write(QStringLiteral("login:http://c.test:80"), QStringLiteral("s")));
        QCOMPARE(store.read(QStringLiteral("login:http://c.test:80")),
                 std::optional<QString>(QStringLiteral("s")));
        QCOMPARE(store.asked, 1);
        store.answers = true;
        QVERIFY(store.write(QStringLiteral("login:http://c.test:80"), QStringLiteral("t")));
        QCOMPARE(store.read(QStringLiteral("login:http://d.test:80")), std::nullopt);
        QCOMPARE(store.asked, 2);
        QVERIFY(store.available());
    }

    // The choice as the Network page's settings and a download's notes keep it, with what a
    // hand-edited file may hold.
    void connection_choices_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("settings"); // read as the settings (else as notes)
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("url");
        QTest::newRow("settings default") << QByteArray("{}") << true << "system"
                                          << "";
        QTest::newRow("settings manual")
            << QByteArray(
                   R"({"proxy_mode":"manual","proxy_type":"socks5h","proxy_host":"p.test","proxy_port":1080})")
            << true << "manual"
            << "socks5h://p.test:1080";
        QTest::newRow("settings: unknown type and port")
            << QByteArray(
                   R"({"proxy_mode":"manual","proxy_type":"gopher","proxy_host":"p.test","proxy_port":0})")
            << true << "manual"
            << "http://p.test:8080";
        QTest::newRow("settings: 'settings' is no mode of its own")
            << QByteArray(R"({"proxy_mode":"settings"})") << true << "system"
            << "";
        QTest::newRow("notes: nothing") << QByteArray("null") << false << "settings"
                                        << "";
        QTest::newRow("notes: none") << QByteArray(R"({"mode":"none"})") << false << "none"
                                     << "";
        QTest::newRow("notes: IPv6 manual")
            << QByteArray(R"({"mode":"manual","type":"https","host":"::1","port":8443})") << false << "manual"
            << "https://[::1]:8443";
    }
    void connection_choices() {
        QFETCH(QByteArray, json);
        QFETCH(bool, settings);
        QFETCH(QString, mode);
        QFETCH(QString, url);
        const auto j = nlohmann::ordered_json::parse(json.toStdString());
        const ConnectionChoice c =
            settings ? ConnectionChoice::from_settings(j) : ConnectionChoice::from_json(j);
        const char* names[] = {"settings", "none", "system", "manual"};
        QCOMPARE(QString::fromLatin1(names[int(c.mode)]), mode);
        QCOMPARE(c.mode == ConnectionChoice::Mode::Manual ? c.proxy_url() : QString(), url);
        // What is written reads back the same.
        if (settings) {
            Settings s = Settings::object();
            c.to_settings(s);
            QCOMPARE(ConnectionChoice::from_settings(s), c);
            QVERIFY(s.dump().find("password") == std::string::npos);
        } else {
            QCOMPARE(ConnectionChoice::from_json(c.to_json()), c);
        }
    }

    void login_keys() {
        QCOMPARE(login_secret_key("https://Files.Test/a/b.zip?x=1"), QString("login:https://files.test:443"));
        QCOMPARE(login_secret_key("http://files.test:8080/b"), QString("login:http://files.test:8080"));
        QCOMPARE(login_secret_key("http://files.test/b"), QString("login:http://files.test:80"));
    }
};

QTEST_GUILESS_MAIN(TestSecretStore)
#include "tst_secret_store.moc"
