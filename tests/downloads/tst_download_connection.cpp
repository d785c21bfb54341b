// Downloads of the manager with their real HTTP jobs through the fixture proxies and to a server that
// wants a login: the Network page's proxy and its password from the store, a download's own
// connection over it (kept in the notes without a password), a wrong proxy login read on the row,
// and the login box: asked once per 401, remembered for the site, asked again when the remembered
// login is refused, never for a browser's download.
#include "download_engine/engine_fixture.h"
#include "downloads/download_manager.h"
#include "downloads/unfinished_notes.h"
#include "support/login_fixture.h"
#include "support/proxy_fixture.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr std::size_t SIZE = 200000;

struct Rig {
    QTemporaryDir dir;
    DownloadList list;
    Settings settings = Settings::object();
    DownloadManager manager{list, settings};
    std::unique_ptr<SecretStore> secrets = SecretStore::memory_only();
    std::vector<QString> asked; // "site user" of every login box, in order
    std::deque<std::optional<DownloadManager::LoginAnswer>> answers;

    Rig() {
        settings["download_path"] = dir.path().toStdString();
        settings["tries"] = 1;
        manager.set_secret_store(secrets.get());
        manager.set_login_prompt([this](DownloadId, const QString& site, const QString& user) {
            asked.push_back(site + " " + user);
            if (answers.empty())
                return std::optional<DownloadManager::LoginAnswer>();
            auto a = answers.front();
            answers.pop_front();
            return a;
        });
    }
    QString status(DownloadId id) const { return record_text(list.find(id)->record, "status"); }
    // Waits until the download has ended, either way.
    bool ended(DownloadId id) {
        return QTest::qWaitFor(
            [&] {
                const QString s = status(id);
                return s == QLatin1String("Completed") || s == QLatin1String("Error");
            },
            30000);
    }
    QString row_text(DownloadId id) const {
        const DownloadFailure* f = list.find(id)->failure();
        return f ? failure_text(*f, QStringLiteral("en")) : QString();
    }
    QByteArray file(const char* name) const { return read_all(dir.filePath(name)); }
};

} // namespace

class TestDownloadConnection : public QObject {
    Q_OBJECT
    std::unique_ptr<HttpFixture> origin;
    std::unique_ptr<HttpProxyFixture> proxy;
    std::unique_ptr<LoginFixture> login_server;

    QString origin_url(const char* name) const { return origin->url(QString("/bytes/") + name); }

private slots:
    void initTestCase() {
        for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(v);
        origin = std::make_unique<HttpFixture>();
        origin->server().Get(R"(/bytes/(.+))", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Accept-Ranges", "bytes");
            res.set_content(test_bytes(SIZE), "application/octet-stream");
        });
        origin->start();
        proxy = std::make_unique<HttpProxyFixture>();
        login_server = std::make_unique<LoginFixture>("ann", "s3cret", test_bytes(SIZE));
    }
    void init() {
        proxy->require_login("ann", "proxy-pw");
        proxy->clear();
        login_server->clear();
    }

    // The Network page's manual proxy carries the download, its password from the store; with the
    // wrong password the row says that the proxy refused the login.
    void network_page_proxy_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("row");
        QTest::newRow("right password") << "127.0.0.1"
                                        << "proxy-pw"
                                        << "";
        QTest::newRow("wrong password") << "127.0.0.1"
                                        << "nope"
                                        << "The proxy 127.0.0.1 refused the user name or password";
        // A manual proxy left without its host is an error, not a way around the proxy.
        QTest::newRow("no host") << ""
                                 << "proxy-pw"
                                 << "The manual proxy has no host: set one in Settings, Network";
    }
    void network_page_proxy() {
        QFETCH(QString, host);
        QFETCH(QString, password);
        QFETCH(QString, row);
        Rig rig;
        ConnectionChoice choice;
        choice.mode = ConnectionChoice::Mode::Manual;
        choice.host = host;
        choice.port = proxy->port();
        choice.user = QStringLiteral("ann");
        choice.to_settings(rig.settings);
        rig.secrets->write(choice.secret_key(), password);
        const DownloadId id = rig.manager.add(origin_url("a.bin"));
        QVERIFY(rig.ended(id));
        QCOMPARE(rig.row_text(id), row);
        if (row.isEmpty())
            QCOMPARE(rig.file("a.bin"), QByteArray::fromStdString(test_bytes(SIZE)));
        QCOMPARE(!proxy->passed().empty(), !host.isEmpty());
        QVERIFY(QString::fromStdString(rig.settings.dump()).indexOf(password) < 0);
    }

    // A download's own connection wins over the Network page's and is kept in the notes (without
    // its password) for the next start.
    void own_connection() {
        Rig rig;
        ConnectionChoice nowhere;
        nowhere.mode = ConnectionChoice::Mode::Manual;
        nowhere.host = QStringLiteral("127.0.0.1");
        nowhere.port = 1; // nothing listens
        nowhere.to_settings(rig.settings);
        ConnectionChoice own;
        own.mode = ConnectionChoice::Mode::Manual;
        own.host = QStringLiteral("127.0.0.1");
        own.port = proxy->port();
        own.user = QStringLiteral("ann");
        // One slot: the second waits in the queue while its own connection is set.
        rig.settings["concurrent_downloads"] = 1;
        const DownloadId blocker = rig.manager.add(origin_url("first.bin"));
        const DownloadId id = rig.manager.add(origin_url("b.bin"));
        QVERIFY(rig.manager.set_connection(id, own, QStringLiteral("proxy-pw")));
        QVERIFY(rig.ended(blocker));
        QCOMPARE(rig.row_text(blocker),
                 QString("The proxy 127.0.0.1 could not be reached or could not reach the server"));
        QVERIFY(rig.ended(id));
        QCOMPARE(rig.row_text(id), QString());
        QCOMPARE(rig.file("b.bin"), QByteArray::fromStdString(test_bytes(SIZE)));

        // The notes keep the choice of an unfinished download, never its password.
        DownloadRecord r = rig.list.find(id)->record;
        r["status"] = "Error";
        DownloadList source, later;
        source.load({r});
        later.load({r});
        source.set_connection(source.id_at(0), own);
        const auto notes = unfinished_notes(source);
        QVERIFY(notes.dump().find("proxy-pw") == std::string::npos);
        apply_unfinished_notes(later, notes);
        QCOMPARE(later.at(0).transfer.connection, std::optional<ConnectionChoice>(own));
    }

    // The login box: each row is a run of answers, what the boxes asked, and how it ends.
    void login_box_data() {
        QTest::addColumn<QStringList>("answers"); // "user:password", "user:password:remember", "cancel"
        QTest::addColumn<bool>("browser");        // handed over with the browser's session
        QTest::addColumn<QString>("url_login");   // given inside the URL
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QString>("row");
        QTest::newRow("right at once")
            << QStringList{"ann:s3cret"} << false << "" << QStringList{"127.0.0.1 "} << "";
        QTest::newRow("wrong, then right: asked again with the name tried")
            << QStringList{"ann:nope", "ann:s3cret"} << false << ""
            << QStringList{"127.0.0.1 ", "127.0.0.1 ann"} << "";
        QTest::newRow("cancelled: the 401 stands, asked once")
            << QStringList{"cancel"} << false << "" << QStringList{"127.0.0.1 "}
            << "The server refused the download (HTTP 401)";
        QTest::newRow("a browser's download is never asked")
            << QStringList{} << true << "" << QStringList{} << "The server refused the download (HTTP 401)";
        QTest::newRow("the URL's login, no box")
            << QStringList{} << false << "ann:s3cret" << QStringList{} << "";
        QTest::newRow("a wrong URL login asks, with its name")
            << QStringList{"ann:s3cret"} << false << "ann:bad" << QStringList{"127.0.0.1 ann"} << "";
    }
    void login_box() {
        QFETCH(QStringList, answers);
        QFETCH(bool, browser);
        QFETCH(QString, url_login);
        QFETCH(QStringList, asked);
        QFETCH(QString, row);
        Rig rig;
        for (const QString& a : answers) {
            if (a == QLatin1String("cancel"))
                rig.answers.push_back(std::nullopt);
            else
                rig.answers.push_back(DownloadManager::LoginAnswer{a.section(':', 0, 0), a.section(':', 1, 1),
                                                                   a.section(':', 2) == "remember"});
        }
        QString url = QString::fromStdString(login_server->url("/digest/c.bin"));
        if (!url_login.isEmpty())
            url.replace("http://", "http://" + url_login + "@");
        TransferSetup setup;
        if (browser)
            setup.request_headers = {"Cookie: session=1"};
        const DownloadId id = rig.manager.add(url, setup);
        // The record holds the URL without its login.
        QCOMPARE(record_text(rig.list.find(id)->record, "url"),
                 QString::fromStdString(login_server->url("/digest/c.bin")));
        QVERIFY(rig.ended(id));
        QCOMPARE(QStringList(rig.asked.begin(), rig.asked.end()), asked);
        QCOMPARE(rig.row_text(id), row);
        if (row.isEmpty())
            QCOMPARE(rig.file("c.bin"), QByteArray::fromStdString(test_bytes(SIZE)));
    }

    // "Remember for this site": the next download of the site asks nothing; once the remembered
    // login is refused, the box comes again with its name.
    void remembered_login() {
        Rig rig;
        rig.answers.push_back(DownloadManager::LoginAnswer{"ann", "s3cret", true});
        const DownloadId first = rig.manager.add(QString::fromStdString(login_server->url("/basic/d1.bin")));
        QVERIFY(rig.ended(first));
        QCOMPARE(rig.asked.size(), std::size_t(1));
        const DownloadId second =
            rig.manager.add(QString::fromStdString(login_server->url("/digest/d2.bin")));
        QVERIFY(rig.ended(second));
        QCOMPARE(rig.row_text(second), QString());
        QCOMPARE(rig.asked.size(), std::size_t(1));

        rig.secrets->write(login_secret_key(QString::fromStdString(login_server->url("/"))),
                           QStringLiteral(R"({"user":"ann","password":"changed"})"));
        rig.answers.push_back(std::nullopt);
        const DownloadId third = rig.manager.add(QString::fromStdString(login_server->url("/basic/d3.bin")));
        QVERIFY(rig.ended(third));
        QCOMPARE(rig.asked.back(), QString("127.0.0.1 ann"));
        QCOMPARE(rig.row_text(third), QString("The server refused the download (HTTP 401)"));
    }
};

QTEST_GUILESS_MAIN(TestDownloadConnection)
#include "tst_download_connection.moc"
