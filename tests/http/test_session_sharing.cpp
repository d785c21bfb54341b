// What the sessions of a process share: one TLS session cache, with OpenSSL one parsed copy of the
// system's trust store, and the connections that ended sessions kept for later ones. These cases
// show that the sharing saves handshakes and connections and weakens nothing: with a verified
// session (or a kept connection) for the very server at hand, another CA, the system's store and
// another host name still fail on every connection, before any request is sent; and the shared
// system store trusts exactly what the system's bundle and CA folder hold (checked with the real
// qlr-get in a private mount namespace whose /etc/ssl/certs carries the test CA).
#include "http/http_client.h"
#include "update/update_test_support.h"

#include <openssl/ssl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr int CONNECTIONS = 8; // as a download has by default
constexpr std::size_t SIZE = 4 << 20;

std::string body() {
    static const std::string bytes = [] {
        std::mt19937 gen(24);
        std::string s(SIZE, '\0');
        for (auto& c : s)
            c = static_cast<char>(gen() & 0xff);
        return s;
    }();
    return bytes;
}

// What one server saw: requests, and per connection (its client port) whether its handshake
// resumed an earlier session.
struct Seen {
    std::mutex mutex;
    int requests = 0;
    std::map<int, bool> connections;

    void note(const httplib::Request& req) {
        std::lock_guard lock(mutex);
        ++requests;
        connections.emplace(req.remote_port, SSL_session_reused(const_cast<SSL*>(req.ssl)) == 1);
    }
    std::pair<int, int> counts() { // requests, resumed connections
        std::lock_guard lock(mutex);
        int resumed = 0;
        for (const auto& [port, reused] : connections)
            resumed += reused ? 1 : 0;
        return {requests, resumed};
    }
    void clear() {
        std::lock_guard lock(mutex);
        requests = 0;
        connections.clear();
    }
};

struct Server {
    TestCertificate cert;
    std::unique_ptr<HttpsFixture> fixture;
    Seen seen;

    explicit Server(const TestCertificate& c) : cert(c), fixture(std::make_unique<HttpsFixture>(c)) {
        fixture->server().Get("/file", [this](const httplib::Request& req, httplib::Response& res) {
            seen.note(req);
            res.set_content(body(), "application/octet-stream");
        });
        fixture->start();
    }
};

// One ranged GET of the test file on a session of its own; `kept` leaves its connection for later.
qlr_http::Result fetch(const std::string& url, const std::string& ca, std::size_t receive_buffer = 0,
                       bool kept = false) {
    qlr_http::Request r;
    r.url = url;
    r.ca_file = ca;
    r.http_1_1 = true;
    r.receive_buffer = receive_buffer;
    r.connect_timeout = std::chrono::seconds(10);
    r.timeout = std::chrono::seconds(30);
    r.headers.push_back("Range: bytes=0-99");
    qlr_http::Session session;
    const qlr_http::Result result = session.perform(r);
    if (kept)
        session.keep_connection();
    return result;
}

QString run(const QString& program, const QStringList& args, QByteArray* err = nullptr) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return program + " did not finish";
    }
    if (err)
        *err = p.readAllStandardError();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString("%1 exited with %2: %3")
            .arg(program)
            .arg(p.exitCode())
            .arg(QString::fromUtf8(err ? *err : p.readAllStandardError()));
    return {};
}

} // namespace

class TestSessionSharing : public QObject {
    Q_OBJECT
    std::optional<QTemporaryDir> dir;
    std::unique_ptr<Server> own, stranger;

    // A row's trust: the CA file of the server ("own"), of the other one ("stranger"), or none
    // for the system's store.
    std::string ca_for(const QString& trust) const {
        return trust == "own"        ? own->cert.cert_file.toStdString()
               : trust == "stranger" ? stranger->cert.cert_file.toStdString()
                                     : std::string();
    }

private slots:
    void initTestCase() {
        dir.emplace();
        QVERIFY(QDir().mkpath(dir->filePath("own")) && QDir().mkpath(dir->filePath("stranger")));
        own = std::make_unique<Server>(make_loopback_certificate(dir->filePath("own")));
        stranger = std::make_unique<Server>(make_loopback_certificate(dir->filePath("stranger")));
    }
    void cleanupTestCase() {
        own.reset();
        stranger.reset();
    }

    // The rows run in order in one process, so every failing row finds verified sessions for the
    // same server (and the same address) in the cache.
    void every_connection_checks_the_certificate_data() {
        QTest::addColumn<QString>("trust");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("the server's own CA") << "own"
                                             << "127.0.0.1" << true;
        QTest::newRow("another CA") << "stranger"
                                    << "127.0.0.1" << false;
        QTest::newRow("the system's store") << ""
                                            << "127.0.0.1" << false;
        QTest::newRow("another host name") << "own"
                                           << "localhost" << false;
        QTest::newRow("the server's own CA again") << "own"
                                                   << "127.0.0.1" << true;
    }
    void every_connection_checks_the_certificate() {
        QFETCH(QString, trust);
        QFETCH(QString, host);
        QFETCH(bool, trusted);
        own->seen.clear();
        const std::string ca = ca_for(trust);
        const std::string url =
            "https://" + host.toStdString() + ":" + std::to_string(own->fixture->port()) + "/file";
        // Two waves of a download's connections, each on a connection of its own: the second
        // wave finds the first one's sessions in the cache.
        std::vector<qlr_http::Result> results(2 * CONNECTIONS);
        std::vector<std::string> bodies(results.size());
        const std::size_t piece = SIZE / CONNECTIONS;
        for (int wave = 0; wave < 2; ++wave) {
            std::vector<std::thread> threads;
            for (int i = 0; i < CONNECTIONS; ++i) {
                const std::size_t k = static_cast<std::size_t>(wave * CONNECTIONS + i);
                threads.emplace_back([&, k, i] {
                    qlr_http::Request r;
                    r.url = url;
                    r.ca_file = ca;
                    r.http_1_1 = true;
                    r.connect_timeout = std::chrono::seconds(10);
                    r.timeout = std::chrono::seconds(30);
                    r.headers.push_back("Range: bytes=" + std::to_string(i * piece) + "-" +
                                        std::to_string((i + 1) * piece - 1));
                    r.on_data = [&, k](const char* data, std::size_t size) {
                        bodies[k].append(data, size);
                        return true;
                    };
                    qlr_http::Session session;
                    results[k] = session.perform(r);
                });
            }
            for (auto& t : threads)
                t.join();
        }
        const auto [requests, resumed] = own->seen.counts();
        for (std::size_t k = 0; k < results.size(); ++k) {
            const qlr_http::Result& r = results[k];
            if (trusted) {
                QVERIFY2(r.ok, r.error.c_str());
                QVERIFY(bodies[k] == body().substr((k % CONNECTIONS) * piece, piece));
            } else {
                QVERIFY2(
                    !r.ok && r.kind == qlr_http::ErrorKind::CertificateRefused,
                    qPrintable(QString("connection %1: %2").arg(k).arg(QString::fromStdString(r.error))));
                QVERIFY2(r.error.find("certificate") != std::string::npos, r.error.c_str());
            }
        }
        if (trusted) {
            QCOMPARE(requests, 2 * CONNECTIONS);
            // The second wave resumes (the first may too, from an earlier row). Now and then a
            // connection makes a full handshake all the same (nginx sees it too, more often with
            // many connections at once), so most, not all, must have resumed.
            QVERIFY2(resumed >= CONNECTIONS / 2, qPrintable(QString::number(resumed)));
        } else {
            QCOMPARE(requests, 0); // nothing was sent on any connection
        }
    }

    // A kept connection serves a later session to the same server with the same trust and
    // receive buffer, and no other, and only while a download holds the pool: each row first
    // leaves a verified connection to the server.
    void kept_connections_data() {
        QTest::addColumn<QString>("trust");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("receive_buffer");
        QTest::addColumn<bool>("reused");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("held");
        QTest::newRow("the same server and trust") << "own"
                                                   << "127.0.0.1" << 0 << true << true << true;
        QTest::newRow("no download running") << "own"
                                             << "127.0.0.1" << 0 << false << true << false;
        QTest::newRow("another CA") << "stranger"
                                    << "127.0.0.1" << 0 << false << false << true;
        QTest::newRow("the system's store") << ""
                                            << "127.0.0.1" << 0 << false << false << true;
        QTest::newRow("another host name") << "own"
                                           << "localhost" << 0 << false << false << true;
        QTest::newRow("another receive buffer") << "own"
                                                << "127.0.0.1" << 65536 << false << true << true;
    }
    void kept_connections() {
        QFETCH(QString, trust);
        QFETCH(QString, host);
        QFETCH(int, receive_buffer);
        QFETCH(bool, reused);
        QFETCH(bool, trusted);
        QFETCH(bool, held);
        std::optional<qlr_http::ConnectionReuse> reuse; // as a running download holds one
        if (held)
            reuse.emplace();
        const std::string own_ca = own->cert.cert_file.toStdString();
        const std::string ca = ca_for(trust);
        const std::string port = std::to_string(own->fixture->port());
        own->seen.clear();
        const qlr_http::Result first = fetch("https://127.0.0.1:" + port + "/file", own_ca, 0, true);
        QVERIFY2(first.ok, first.error.c_str());
        const qlr_http::Result later =
            fetch("https://" + host.toStdString() + ":" + port + "/file", ca, std::size_t(receive_buffer));
        std::lock_guard lock(own->seen.mutex);
        if (!trusted) {
            QVERIFY2(!later.ok && later.kind == qlr_http::ErrorKind::CertificateRefused, later.error.c_str());
            QCOMPARE(own->seen.requests, 1); // only the first one's
            return;
        }
        QVERIFY2(later.ok, later.error.c_str());
        QCOMPARE(own->seen.requests, 2);
        QCOMPARE(int(own->seen.connections.size()), reused ? 1 : 2);
    }

    // qlr-get trusts through the shared copy what libcurl itself trusts: the system's bundle and
    // its CA folder (hashed names), and nothing else. The test CA goes into a copy of
    // /etc/ssl/certs that is mounted over the real one in a mount namespace of qlr-get's own.
    void system_store_in_a_private_mount_data() {
        QTest::addColumn<QString>("placed"); // bundle, folder or nowhere
        QTest::addColumn<bool>("stranger_server");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("in the system's bundle") << "bundle" << false << true;
        QTest::newRow("in the system's CA folder only") << "folder" << false << true;
        QTest::newRow("a server from another CA") << "bundle" << true << false;
    }
    void system_store_in_a_private_mount() {
        QFETCH(QString, placed);
        QFETCH(bool, stranger_server);
        QFETCH(bool, trusted);
        if (geteuid() != 0 || !QFile::exists("/etc/ssl/certs/ca-certificates.crt"))
            QSKIP("needs root (for a private mount namespace) and the system's CA bundle");
        if (!run("unshare", {"-m", "--propagation", "private", "true"}).isEmpty())
            QSKIP("no private mount namespace can be made here");
        QTemporaryDir top;
        const QString certs = top.filePath("certs");
        QVERIFY(QDir().mkpath(certs));
        QCOMPARE(run("cp", {"-a", "/etc/ssl/certs/.", certs}), QString());
        const QString ca = own->cert.cert_file;
        if (placed == "bundle") {
            QFile bundle(certs + "/ca-certificates.crt");
            QFile pem(ca);
            QVERIFY(bundle.open(QIODevice::Append) && pem.open(QIODevice::ReadOnly));
            bundle.write(pem.readAll());
        } else {
            QProcess hash;
            hash.start("openssl", {"x509", "-hash", "-noout", "-in", ca});
            QVERIFY(hash.waitForFinished(30000) && hash.exitCode() == 0);
            const QString name = QString::fromLatin1(hash.readAllStandardOutput()).trimmed();
            int n = 0;
            while (QFile::exists(QString("%1/%2.%3").arg(certs, name).arg(n)))
                ++n;
            QVERIFY(QFile::copy(ca, QString("%1/%2.%3").arg(certs, name).arg(n)));
        }
        Server& server = stranger_server ? *stranger : *own;
        server.seen.clear();
        const QString out = top.filePath("out");
        QVERIFY(QDir().mkpath(out));
        QByteArray err;
        const QString failed =
            run("unshare",
                {"-m", "--propagation", "private", "sh", "-c",
                 R"(mount --bind "$1" /etc/ssl/certs && exec "$2" -n "$3" --tries 1 -d "$4" "$5")", "sh",
                 certs, qEnvironmentVariable("QLR_GET"), QString::number(CONNECTIONS), out,
                 server.fixture->url("/file")},
                &err);
        const auto [requests, resumed] = server.seen.counts();
        if (!trusted) {
            QVERIFY2(!failed.isEmpty(), "qlr-get trusted a server from another CA");
            QVERIFY2(err.contains("certificate"), err.constData());
            QCOMPARE(requests, 0);
            return;
        }
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QFile file(out + "/file");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == QByteArray::fromStdString(body()));
        // The probe's session is resumed by the connections that fetch the ranges (most of them,
        // as above).
        int connections = 0;
        {
            std::lock_guard lock(server.seen.mutex);
            connections = static_cast<int>(server.seen.connections.size());
        }
        QVERIFY2(connections > 1 && resumed >= (connections - 1) / 2,
                 qPrintable(QString("%1 connections, %2 resumed").arg(connections).arg(resumed)));
    }
};

QTEST_GUILESS_MAIN(TestSessionSharing)
#include "test_session_sharing.moc"
