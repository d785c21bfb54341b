// qlr-get as a real process against the fixture servers on 127.0.0.1. The same program runs
// against the Linux qlr-get and, under wine, against qlr-get.exe; the environment says which:
//   QLR_GET       the program
//   QLR_GET_WINE  when set, the wine loader: the program is a Windows one, run in the prefix
//                 named by WINEPREFIX
#include "engine_fixture.h"
#include "support/login_fixture.h"
#include "support/private_file.h"
#include "support/proxy_fixture.h"
#include "support/raw_http_server.h"
#include "update/update_test_support.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <unistd.h>

namespace {

struct Result {
    int code = -1;
    QString out, err;
};

// Where a row's file comes from.
enum class Server {
    Plain,     // the engine fixture
    Raw,       // a bare server for answers no HTTP library sends
    Https,     // HTTPS, certificate from the test CA for 127.0.0.1
    UnknownCa, // HTTPS, certificate for 127.0.0.1 from a CA that nobody trusts
    OtherHost, // HTTPS, certificate from the test CA for another host name
};

QString wine() {
    return qEnvironmentVariable("QLR_GET_WINE");
}
bool windows() {
    return !wine().isEmpty();
}

// A path as the program sees it: Z:\... under wine.
QString shown(const QString& native) {
    if (!windows())
        return native;
    QString p = native;
    return "Z:" + p.replace('/', '\\');
}

// Starts qlr-get with these arguments; under wine its output lines end in CR LF, read here as LF.
void start(QProcess& p, const QStringList& args) {
    if (windows()) {
        p.setProgram(wine());
        p.setArguments(QStringList{qEnvironmentVariable("QLR_GET")} + args);
    } else {
        p.setProgram(qEnvironmentVariable("QLR_GET"));
        p.setArguments(args);
    }
    p.start();
}

Result finish(QProcess& p) {
    Result r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput()).replace("\r\n", "\n");
    r.err = QString::fromUtf8(p.readAllStandardError()).replace("\r\n", "\n");
    return r;
}

Result qlr_get(const QStringList& args) {
    QProcess p;
    start(p, args);
    return finish(p);
}

// The same in an environment changed by `variables` (NAME=value; NAME= removes it), in a session
// of its own on Linux, so that it has no terminal to ask on.
Result qlr_get_in(const QStringList& args, const QStringList& variables) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& v : variables) {
        const QString name = v.section('=', 0, 0), value = v.section('=', 1);
        if (value.isEmpty())
            env.remove(name);
        else
            env.insert(name, value);
    }
    p.setProcessEnvironment(env);
    if (!windows())
        p.setChildProcessModifier([] { ::setsid(); });
    start(p, args);
    return finish(p);
}

// Empty when only the user (and, on Windows, the system) may open the file; else what is wrong.
// Under wine the helper QLR_FILE_ACL prints the file's access list as SDDL.
QString not_private(const QString& path) {
    if (!windows())
        return file_not_private(path);
    QProcess p;
    p.start(wine(), {qEnvironmentVariable("QLR_FILE_ACL"), shown(path)});
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return QStringLiteral("the access list helper did not finish");
    }
    const QString problem = sddl_not_private(QString::fromUtf8(p.readAllStandardOutput()).trimmed());
    return problem.isEmpty() ? problem : problem + " " + QString::fromUtf8(p.readAllStandardError());
}

QString failed_run(const Result& r) {
    return QString("exit %1: %2").arg(r.code).arg(r.err);
}

// Runs the openssl command; throws with its complaint when it fails.
void openssl(const QStringList& args) {
    QProcess p;
    p.start("openssl", args);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
    }
    if (p.error() == QProcess::FailedToStart || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error("openssl " + args.join(' ').toStdString() + ": " +
                                 p.readAllStandardError().toStdString());
}

// A certificate authority made for the run, and server certificates signed by it. RSA: wine's
// ECDSA check refuses about one signature in a hundred (those whose r or s is shorter than the
// curve), which would fail a run now and then.
struct TestCa {
    QString cert, key;

    TestCa(const QString& dir, const QString& name)
        : cert(dir + "/" + name + ".pem"), key(dir + "/" + name + ".key") {
        openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
                 "-subj", "/CN=QLR " + name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                 "keyUsage=critical,keyCertSign,cRLSign"});
    }

    // A server certificate for `names` (subjectAltName entries) into dir/stem.pem, for the key in
    // server_key (the servers share one: making RSA keys takes a while).
    TestCertificate issue(const QString& dir, const QString& stem, const QString& names,
                          const QString& server_key) const {
        TestCertificate c{dir + "/" + stem + ".pem", server_key};
        const QString request = dir + "/" + stem + ".csr", extensions = dir + "/" + stem + ".ext";
        openssl({"req", "-new", "-key", server_key, "-out", request, "-subj", "/CN=" + stem});
        QFile ext(extensions);
        if (!ext.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write " + extensions.toStdString());
        ext.write(("subjectAltName=" + names + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
                      .toUtf8());
        ext.close();
        openssl({"x509", "-req", "-in", request, "-CA", cert, "-CAkey", key, "-CAcreateserial", "-out",
                 c.cert_file, "-days", "2", "-extfile", extensions});
        return c;
    }
};

// The HTTPS servers serve /bytes/N (httplib answers the ranges) and send /tohttp on to the plain
// address `http_url`.
std::unique_ptr<HttpsFixture> https_server(const TestCertificate& c, const std::string& http_url) {
    auto server = std::make_unique<HttpsFixture>(c);
    server->server().Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(test_bytes(std::stoul(req.matches[1])), "application/octet-stream");
    });
    server->server().Get("/tohttp", [http_url](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(http_url);
    });
    server->start();
    return server;
}

// The prefix's machine-wide root store, where Windows keeps the authorities it trusts: one key
// per certificate, named by its SHA-1 hash, whose "Blob" holds the certificate as a property
// (id 32, the encoded certificate) in the store's serialized form.
QString root_store_key(const QByteArray& der) {
    return "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" +
           QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex().toUpper());
}

QByteArray der_of(const QString& pem_file) {
    QFile f(pem_file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString pem = QString::fromLatin1(f.readAll());
    const auto begin = pem.indexOf("-----BEGIN CERTIFICATE-----"),
               end = pem.indexOf("-----END CERTIFICATE-----");
    return QByteArray::fromBase64(pem.mid(begin + 27, end - begin - 27).toLatin1(),
                                  QByteArray::IgnoreBase64DecodingErrors);
}

bool wine_reg(const QStringList& args) {
    QProcess p;
    p.start(wine(), QStringList{"reg"} + args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QByteArray little_endian(quint32 v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xff);
    return b;
}

} // namespace

Q_DECLARE_METATYPE(Server)

class TestQlrGet : public QObject {
    Q_OBJECT
    EngineFixture* fx = nullptr;
    std::unique_ptr<RawHttpServer> raw;
    std::optional<QTemporaryDir> certs;
    std::unique_ptr<TestCa> ca, stranger;
    std::unique_ptr<HttpsFixture> https, unknown_ca, other_host;
    QString trusted_key; // the test CA in the prefix's store, removed at the end
    std::unique_ptr<HttpProxyFixture> proxy;
    std::unique_ptr<Socks5ProxyFixture> socks;
    std::unique_ptr<LoginFixture> login_server;

    QString url_of(Server server, const QString& path) const {
        switch (server) {
        case Server::Plain:
            return QString::fromStdString(fx->url(path.toStdString()));
        case Server::Raw:
            return QString::fromStdString(raw->url(path.toStdString()));
        case Server::Https:
            return https->url(path);
        case Server::UnknownCa:
            return unknown_ca->url(path);
        case Server::OtherHost:
            return other_host->url(path);
        }
        return {};
    }

private slots:
    void initTestCase() {
        QVERIFY2(QFile::exists(qEnvironmentVariable("QLR_GET")), "QLR_GET names no program");
        fx = new EngineFixture;
        EngineFixture::Fault short_stream;
        short_stream.size = 5000;
        short_stream.accept_ranges = "none";
        short_stream.chunked = true;
        short_stream.stream_cut = 1000;
        fx->fault("short", short_stream);
        EngineFixture::Fault named; // any name under /f/named/, ranges honoured
        named.size = 1000;
        fx->fault("named", named);
        EngineFixture::Fault dropped;
        dropped.size = 300007;
        dropped.drop_after = 5000;
        dropped.drop_once = true;
        fx->fault("drop", dropped);
        EngineFixture::Fault disposition;
        disposition.size = 1000;
        disposition.disposition =
            "attachment; filename=\"rates.pdf\"; filename*=UTF-8''%E2%82%AC%20rates%20%C3%A9t%C3%A9.pdf";
        fx->fault("cd", disposition);
        disposition.disposition = "attachment; filename*=UTF-8''what%3F%20why%3F.txt";
        fx->fault("cdq", disposition);
        // A HEAD that announces more than any disk holds; under /h/part a stream whose GET brings
        // a 206 of its second half.
        raw = std::make_unique<RawHttpServer>([](const std::string& head) {
            if (head.find(" /h/part/") != std::string::npos) {
                if (head.rfind("HEAD ", 0) == 0)
                    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 800\r\nConnection: close\r\n\r\n");
                return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 400-799/800\r\nContent-Length: "
                       "400\r\nConnection: close\r\n\r\n" +
                       test_bytes(800).substr(400);
            }
            return std::string("HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000\r\n"
                               "Accept-Ranges: bytes\r\nConnection: close\r\n\r\n");
        });

        certs.emplace();
        ca = std::make_unique<TestCa>(certs->path(), "test CA");
        stranger = std::make_unique<TestCa>(certs->path(), "unknown CA");
        const QString key = certs->filePath("server.key");
        openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key});
        // Windows matches a host only with DNS names, so the address is given as one as well.
        const std::string plain = fx->url("/bytes/800");
        https = https_server(ca->issue(certs->path(), "loopback", "IP:127.0.0.1,DNS:127.0.0.1", key), plain);
        unknown_ca = https_server(
            stranger->issue(certs->path(), "stranger", "IP:127.0.0.1,DNS:127.0.0.1", key), plain);
        other_host = https_server(ca->issue(certs->path(), "elsewhere", "DNS:elsewhere.invalid", key), plain);
        proxy = std::make_unique<HttpProxyFixture>();
        socks = std::make_unique<Socks5ProxyFixture>();
        login_server = std::make_unique<LoginFixture>("ann", "pa:ss w0rd", test_bytes(5000));
        if (windows()) {
            const QByteArray der = der_of(ca->cert);
            QVERIFY(!der.isEmpty());
            const QByteArray blob =
                little_endian(32) + little_endian(1) + little_endian(quint32(der.size())) + der;
            trusted_key = root_store_key(der);
            QVERIFY2(wine_reg({"add", trusted_key, "/v", "Blob", "/t", "REG_BINARY", "/d",
                               QString::fromLatin1(blob.toHex()), "/f"}),
                     "could not put the test CA into the wine prefix's root store");
        }
    }
    void cleanupTestCase() {
        if (!trusted_key.isEmpty())
            wine_reg({"delete", trusted_key, "/f"});
        https.reset();
        unknown_ca.reset();
        other_host.reset();
        proxy.reset();
        socks.reset();
        login_server.reset();
        raw.reset();
        delete fx;
    }

    void fetches_and_prints_the_path() {
        QTemporaryDir dir;
        const Result r = qlr_get({"-n", "4", "--min-split", "1", "-d", shown(dir.path()),
                                  QString::fromStdString(fx->url("/bytes/803"))});
        QVERIFY2(r.code == 0, qPrintable(failed_run(r)));
        QCOMPARE(r.out, shown(dir.filePath("803")) + "\n");
        QCOMPARE(r.err, QString()); // no progress line without a terminal
        QCOMPARE(read_all(dir.filePath("803")), QByteArray::fromStdString(test_bytes(803)));
        QCOMPARE(fx->ranges("/bytes/803").back(), std::string("bytes=600-802"));
    }

    // Each row fetches one file into a fresh folder and checks the file's name and exact bytes,
    // or the failure and that nothing is left behind.
    void transfers_data() {
        QTest::addColumn<Server>("server");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("folder");       // made inside the temporary folder; "" for none
        QTest::addColumn<QString>("name");         // expected file name; * stands for any text
        QTest::addColumn<QString>("windows_name"); // where Windows differs, else ""
        QTest::addColumn<int>("size");             // the file's test bytes; -1: the run must fail
        QTest::addColumn<QString>("error");        // part of the failure's text
        QTest::addColumn<int>("ranges");           // at least this many range requests (fixture only)
        QTest::addColumn<int>("code");             // the exit status

        // The small fixtures split into eight as large files are.
        const QStringList n8{"-n", "8", "--min-split", "1"};
        const QString fallback = "downloaded_file_*";
        // Deeper than Windows' old 260-character limit for a whole path.
        const QString deep = QString(100, 'd') + "/" + QString(100, 'e') + "/" + QString(80, 'f');
        QTest::newRow("empty file") << Server::Plain << "/bytes/0" << n8 << ""
                                    << "0"
                                    << "" << 0 << "" << 0 << 0;
        QTest::newRow("one byte") << Server::Plain << "/bytes/1" << n8 << ""
                                  << "1"
                                  << "" << 1 << "" << 1 << 0;
        QTest::newRow("seven bytes, fewer than the parts") << Server::Plain << "/bytes/7" << n8 << ""
                                                           << "7"
                                                           << "" << 7 << "" << 7 << 0;
        QTest::newRow("4 MiB and 3 bytes in 8 parts") << Server::Plain << "/bytes/4194307" << n8 << ""
                                                      << "4194307"
                                                      << "" << 4194307 << "" << 8 << 0;
        QTest::newRow("server ignores ranges") << Server::Plain << "/ignore" << n8 << ""
                                               << "ignore"
                                               << "" << 800 << "" << 0 << 0;
        QTest::newRow("dropped connections retried") << Server::Plain << "/f/drop/d.bin" << n8 << ""
                                                     << "d.bin"
                                                     << "" << 300007 << "" << 8 << 0;
        QTest::newRow("percent-encoded name beyond ASCII")
            << Server::Plain << "/f/named/gr%C3%BC%C3%9Fe%20%E6%97%A5%E6%9C%AC.bin" << n8 << ""
            << "gr\u00fc\u00dfe \u65e5\u672c.bin"
            << "" << 1000 << "" << 0 << 0;
        QTest::newRow("typed name beyond ASCII")
            << Server::Plain << "/f/named/\u0416\u0443\u043a.txt" << n8 << ""
            << "\u0416\u0443\u043a.txt"
            << "" << 1000 << "" << 0 << 0;
        QTest::newRow("Content-Disposition name beyond ASCII")
            << Server::Plain << "/f/cd/download.php?id=5" << n8 << ""
            << "\u20ac rates \u00e9t\u00e9.pdf"
            << "" << 1000 << "" << 0 << 0;
        QTest::newRow("folder with spaces beyond ASCII")
            << Server::Plain << "/bytes/1001" << n8 << "Downloads \u00e9 \u0416 1"
            << "1001"
            << "" << 1001 << "" << 0 << 0;
        QTest::newRow("path beyond 260 characters") << Server::Plain << "/bytes/1004" << n8 << deep << "1004"
                                                    << "" << 1004 << "" << 0 << 0;
        QTest::newRow("device name") << Server::Plain << "/f/named/CON" << n8 << ""
                                     << "CON" << fallback << 1000 << "" << 0 << 0;
        QTest::newRow("device name with extension") << Server::Plain << "/f/named/aux.txt" << n8 << ""
                                                    << "aux.txt" << fallback << 1000 << "" << 0 << 0;
        QTest::newRow("device name with a digit") << Server::Plain << "/f/named/com1.log" << n8 << ""
                                                  << "com1.log" << fallback << 1000 << "" << 0 << 0;
        QTest::newRow("device name with superscript digit")
            << Server::Plain << "/f/named/COM%C2%B9.log" << n8 << ""
            << "COM\u00b9.log" << fallback << 1000 << "" << 0 << 0;
        QTest::newRow("trailing dots and spaces") << Server::Plain << "/f/named/report.pdf.%20." << n8 << ""
                                                  << "report.pdf"
                                                  << "" << 1000 << "" << 0 << 0;
        QTest::newRow("characters Windows refuses")
            << Server::Plain << "/f/named/a%3Cb%3E%3A%22%7C%2A%5Cc.txt" << n8 << ""
            << "abc.txt"
            << "" << 1000 << "" << 0 << 0;
        QTest::newRow("question marks in a suggested name") << Server::Plain << "/f/cdq/get" << n8 << ""
                                                            << "what why.txt"
                                                            << "" << 1000 << "" << 0 << 0;
        QTest::newRow("no room on the disk") << Server::Raw << "/huge" << n8 << ""
                                             << ""
                                             << "" << -1 << "MB needed" << 0 << 24;
        QTest::newRow("HTTPS") << Server::Https << "/bytes/300007" << n8 << ""
                               << "300007"
                               << "" << 300007 << "" << 0 << 0;
        QTest::newRow("HTTPS from an unknown authority")
            << Server::UnknownCa << "/bytes/1002" << QStringList{"--tries", "1"} << ""
            << ""
            << "" << -1 << "certificate" << 0 << 35;
        QTest::newRow("HTTPS certificate of another host") << Server::OtherHost << "/bytes/1003" << n8 << ""
                                                           << ""
                                                           << "" << -1 << "certificate" << 0 << 35;
        QTest::newRow("HTTPS authority given with --ca-file")
            << Server::UnknownCa << "/bytes/1005" << QStringList{"--ca-file", "unknown CA"} << ""
            << "1005"
            << "" << 1005 << "" << 0 << 0;
        QTest::newRow("HTTPS redirected to http") << Server::Https << "/tohttp" << n8 << ""
                                                  << ""
                                                  << "" << -1 << "to an insecure one" << 0 << 9;
        QTest::newRow("HTTPS, --ca-file of another authority")
            << Server::Https << "/bytes/1006" << QStringList{"--ca-file", "unknown CA"} << ""
            << ""
            << "" << -1 << "certificate" << 0 << 35;
    }
    void transfers() {
        QFETCH(Server, server);
        QFETCH(QString, path);
        QFETCH(QStringList, args);
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, windows_name);
        QFETCH(int, size);
        QFETCH(QString, error);
        QFETCH(int, ranges);
        QFETCH(int, code);
        const int ca_file = args.indexOf("--ca-file");
        if (ca_file >= 0)
            args[ca_file + 1] = shown(stranger->cert);
        else if ((server == Server::Https || server == Server::OtherHost) && !windows())
            args << "--ca-file" << ca->cert; // Linux trusts the system's bundle, not the prefix's store
        QTemporaryDir top;
        const QString dir = folder.isEmpty() ? top.path() : top.filePath(folder);
        QVERIFY(QDir().mkpath(dir));
        args << "-d" << shown(dir) << url_of(server, path);

        const Result r = qlr_get(args);
        const QStringList files = QDir(dir).entryList(QDir::Files);
        if (size < 0) {
            QVERIFY2(r.code == code, qPrintable(failed_run(r)));
            QCOMPARE(r.out, QString());
            QVERIFY2(r.err.contains(error, Qt::CaseInsensitive), qPrintable(r.err));
            QCOMPARE(files, QStringList());
            return;
        }
        QVERIFY2(r.code == 0, qPrintable(failed_run(r)));
        const QString expected_name = windows() && !windows_name.isEmpty() ? windows_name : name;
        QCOMPARE(files.size(), 1);
        const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(expected_name));
        QVERIFY2(pattern.match(files[0]).hasMatch(), qPrintable(files[0]));
        QCOMPARE(r.out, shown(dir + "/" + files[0]) + "\n");
        QCOMPARE(read_all(dir + "/" + files[0]), QByteArray::fromStdString(test_bytes(std::size_t(size))));
        if (server == Server::Plain && ranges > 0) {
            int asked = 0;
            for (const auto& range : fx->ranges(path.toStdString()))
                asked += range.empty() ? 0 : 1;
            QVERIFY2(asked >= ranges, qPrintable(QString::number(asked)));
        }
    }

    void existing_target() {
        QTemporaryDir dir;
        const Result fresh =
            qlr_get({"--rename", "-d", shown(dir.path()), QString::fromStdString(fx->url("/bytes/801"))});
        QVERIFY2(fresh.code == 0, qPrintable(failed_run(fresh)));
        QCOMPARE(fresh.out, shown(dir.filePath("801")) + "\n"); // nothing there to rename away from
        {
            QFile f(dir.filePath("800"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old");
        }
        const QString url = QString::fromStdString(fx->url("/bytes/800"));
        const Result refused = qlr_get({"-d", shown(dir.path()), url});
        QCOMPARE(refused.code, 4);
        QCOMPARE(refused.out, QString());
        QVERIFY2(refused.err.contains("exists"), qPrintable(refused.err));
        QCOMPARE(read_all(dir.filePath("800")), QByteArray("old"));

        const Result renamed = qlr_get({"--rename", "-d", shown(dir.path()), url});
        QVERIFY2(renamed.code == 0, qPrintable(failed_run(renamed)));
        QCOMPARE(renamed.out, shown(dir.filePath("800 (1)")) + "\n");
        QCOMPARE(read_all(dir.filePath("800")), QByteArray("old"));

        const Result replaced = qlr_get({"--overwrite", "-d", shown(dir.path()), url});
        QVERIFY2(replaced.code == 0, qPrintable(failed_run(replaced)));
        QCOMPARE(read_all(dir.filePath("800")), QByteArray::fromStdString(test_bytes(800)));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList{"800", "800 (1)", "801"}));
    }

    // Two runs at once into one folder never share a name: the second finds the first's working
    // file held and takes the next free name. Windows' names do not differ by case alone.
    void two_at_once_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("windows_names"); // where Windows differs, else empty
        QTest::newRow("same URL") << "/f/pair/x.bin"
                                  << "/f/pair/x.bin" << QStringList{"x (1).bin", "x.bin"} << QStringList{};
        QTest::newRow("names that differ by case")
            << "/f/pair/Report.pdf"
            << "/f/pair2/report.pdf" << QStringList{"Report.pdf", "report.pdf"}
            << QStringList{"Report.pdf", "report (1).pdf"};
    }
    void two_at_once() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QStringList, names);
        QFETCH(QStringList, windows_names);
        EngineFixture::Fault slow; // about 2.4 s per run: the second starts while the first runs
        slow.size = 3 * 1024 * 1024;
        slow.delay_ms = 100;
        fx->fault("pair", slow);
        slow.version = 8;
        fx->fault("pair2", slow);
        fx->reset_sent(first.toStdString());
        QTemporaryDir dir;
        QProcess one, two;
        start(one,
              {"-n", "2", "-d", shown(dir.path()), QString::fromStdString(fx->url(first.toStdString()))});
        QVERIFY(one.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(fx->sent(first.toStdString()) > 0, 20000);
        start(two,
              {"-n", "2", "-d", shown(dir.path()), QString::fromStdString(fx->url(second.toStdString()))});
        const Result a = finish(one), b = finish(two);
        QVERIFY2(a.code == 0, qPrintable(failed_run(a)));
        QVERIFY2(b.code == 0, qPrintable(failed_run(b)));
        QStringList files = QDir(dir.path()).entryList(QDir::Files);
        files.sort();
        QCOMPARE(files, windows() && !windows_names.isEmpty() ? windows_names : names);
        // Each run printed its own file, which holds its own URL's bytes.
        const auto check = [&](const Result& r, const QString& path) {
            const QString file = dir.filePath(r.out.trimmed().section(windows() ? '\\' : '/', -1));
            return read_all(file) ==
                   QByteArray::fromStdString(test_bytes(slow.size, path.contains("pair2") ? 8 : 7));
        };
        QVERIFY(check(a, first));
        QVERIFY(check(b, second));
        QVERIFY(a.out != b.out);
    }

    // With a terminal on stderr one line is redrawn in place; stdout still holds only the path.
    void progress_line_on_a_terminal() {
        if (windows())
            QSKIP("wine gives the program no terminal here");
        const QString script = QStandardPaths::findExecutable("script");
        if (script.isEmpty())
            QSKIP("no script(1) to give qlr-get a terminal");
        QTemporaryDir dir;
        const QString out = dir.filePath("stdout.txt");
        const QString command = QString("'%1' -n 2 -d '%2' '%3' >'%4'")
                                    .arg(qEnvironmentVariable("QLR_GET"), dir.path(),
                                         QString::fromStdString(fx->url("/slow/1000000")), out);
        QProcess p;
        p.start(script, {"-qec", command, "/dev/null"});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        const QString terminal = QString::fromUtf8(p.readAllStandardOutput());
        QVERIFY2(terminal.contains("\r") && terminal.contains("100.0%") && terminal.contains("/s"),
                 qPrintable(terminal));
        QCOMPARE(QString::fromUtf8(read_all(out)), dir.filePath("1000000") + "\n");
    }

    // Killed half way and run again with the same URL and folder, qlr-get continues from the saved
    // progress and ends with the exact file; only what the last second before the kill fetched is
    // fetched again. The folder's name has spaces and characters beyond ASCII, and its path is
    // longer than Windows' old limit of 260 characters, so the saved state is found and read back
    // through wide-character long paths on Windows.
    void killed_and_run_again() {
        QTemporaryDir top;
        const QDir dir(top.filePath("T\u00e9l\u00e9chargements \u65e5\u672c/" + QString(120, 'd') + "/" +
                                    QString(120, 'e')));
        QVERIFY(dir.mkpath("."));
        EngineFixture::Fault f;
        f.size = 8 * 1024 * 1024;
        f.delay_ms = 120;
        fx->fault("kill", f);
        const std::string path = "/f/kill/big.bin";
        const QString url = QString::fromStdString(fx->url(path));
        QProcess first;
        start(first, {"-n", "4", "-d", shown(dir.path()), url});
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(fx->sent(path) >= f.size / 2, 30000);
        // Progress is saved about once a second, and what the server has sent may still sit in
        // buffers: the kill comes once the state has been saved again after half way.
        const QString state = dir.filePath("big.bin.qlrstate");
        const QDateTime half_way = QFileInfo(state).lastModified();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(state).lastModified() > half_way, 10000);
        first.kill(); // SIGKILL: nothing of it runs after this
        QVERIFY(first.waitForFinished());
        const long long sent_before = fx->sent(path);
        QVERIFY(!QFile::exists(dir.filePath("big.bin")));
        // The state may hold the request's headers (a browser's cookies): nobody else reads it.
        const QString exposed = not_private(state);
        QVERIFY2(exposed.isEmpty(), qPrintable(exposed));

        const Result again = qlr_get({"-n", "4", "-d", shown(dir.path()), url});
        QVERIFY2(again.code == 0, qPrintable(failed_run(again)));
        QVERIFY2(again.err.contains(QRegularExpression("^qlr-get: resuming at \\d+ %\n")),
                 qPrintable(again.err));
        QCOMPARE(read_all(dir.filePath("big.bin")), QByteArray::fromStdString(test_bytes(f.size, 7)));
        QCOMPARE(dir.entryList(QDir::Files), QStringList{"big.bin"});
        const long long fetched_again = fx->sent(path) - f.size;
        qInfo("sent before the kill %lld, fetched again %lld of %lld bytes", sent_before, fetched_again,
              static_cast<long long>(f.size));
        QVERIFY2(fetched_again < f.size / 2, "the second run started over");
    }

    // --continue-from: a new address of the file an earlier run was saving continues its bytes
    // when it serves the same file; otherwise they stay as they are, or with
    // --restart-if-different the new address's file takes their place. Nothing saved of the old
    // address is a wrong command line.
    void continue_from_a_new_address_data() {
        QTest::addColumn<QString>("to"); // the new address's path on the fixture
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<unsigned>("version"); // of the file then there; 0: none
        QTest::newRow("the same file under a new signature")
            << "/f/moved/m.bin?sig=2" << QStringList() << 0 << "its saved bytes are kept" << 7u;
        QTest::newRow("another file: nothing changes")
            << "/f/moved_other/m.bin" << QStringList() << 10
            << "the new address does not serve the same file: its bytes from offset" << 0u;
        QTest::newRow("another file, --restart-if-different")
            << "/f/moved_other/m.bin" << QStringList{"--restart-if-different"} << 0 << "; starting over"
            << 8u;
        QTest::newRow("nothing saved of the old address")
            << "/f/moved/m.bin?sig=2" << QStringList{"--continue-from", "/f/moved/never.bin"} << 2
            << "to continue" << 0u;
    }
    void continue_from_a_new_address() {
        QFETCH(QString, to);
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(unsigned, version);
        QTemporaryDir dir;
        EngineFixture::Fault f;
        f.size = 1024 * 1024;
        f.drop_after = 256 * 1024;
        fx->fault("moved", f);
        const QString old_url = QString::fromStdString(fx->url("/f/moved/m.bin?sig=1"));
        const Result broken = qlr_get({"-n", "2", "--tries", "1", "-d", shown(dir.path()), old_url});
        QVERIFY2(broken.code != 0, qPrintable(failed_run(broken)));
        const QByteArray state = read_all(dir.filePath("m.bin.qlrstate"));
        QVERIFY(!state.isEmpty());
        f.drop_after = -1;
        fx->fault("moved", f);
        EngineFixture::Fault other = f;
        other.version = 8;
        fx->fault("moved_other", other);
        for (QString& a : args)
            if (a.startsWith('/'))
                a = QString::fromStdString(fx->url(a.toStdString()));
        if (!args.contains("--continue-from"))
            args = QStringList{"--continue-from", old_url} + args;
        const Result r = qlr_get(QStringList{"-n", "2", "-d", shown(dir.path())} + args +
                                 QStringList{QString::fromStdString(fx->url(to.toStdString()))});
        QVERIFY2(r.code == code, qPrintable(failed_run(r)));
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        if (version) {
            QCOMPARE(r.out.trimmed(), shown(dir.filePath("m.bin")));
            QCOMPARE(read_all(dir.filePath("m.bin")), QByteArray::fromStdString(test_bytes(f.size, version)));
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"m.bin"});
        } else {
            QVERIFY(!QFile::exists(dir.filePath("m.bin")));
            QCOMPARE(read_all(dir.filePath("m.bin.qlrstate")), state);
        }
    }

    // Request headers go with every request, a dropped connection included; --limit is taken.
    void headers_and_limit() {
        QTemporaryDir dir;
        EngineFixture::Fault f;
        f.size = 8000;
        f.cookie = "k=v";
        f.drop_after = 300;
        f.drop_once = true;
        fx->fault("cookie", f);
        const Result r = qlr_get({"-H", "Cookie: k=v", "--limit", "2M", "--min-split", "1", "-d",
                                  shown(dir.path()), QString::fromStdString(fx->url("/f/cookie/c.bin"))});
        QVERIFY2(r.code == 0, qPrintable(failed_run(r)));
        QCOMPARE(read_all(dir.filePath("c.bin")), QByteArray::fromStdString(test_bytes(8000, 7)));
        const auto seen = fx->requests("/f/cookie/c.bin");
        QVERIFY(seen.size() > 9); // the probe, 8 ranges and their retries
        for (const auto& s : seen)
            QCOMPARE(QString::fromStdString(s.cookie), QString("k=v"));
        QVERIFY2(!r.err.contains("k=v"), "a header reached the console");
    }

    // Saved progress this user's own runs did not write is never taken up: not a state a server
    // delivered as a download, not one put beside the file it names, not another user's. The URL
    // it names is fetched into that URL's own file, and the file the state names is untouched.
    void planted_saved_progress_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("delivered by a server") << "server";
        QTest::newRow("put beside the file it names") << "beside";
        QTest::newRow("another user's") << "other user";
    }
    void planted_saved_progress() {
        QFETCH(QString, how);
        QTemporaryDir dir;
        QVERIFY(write_bytes(dir.filePath("precious.txt"), "precious"));
        EngineFixture::Fault victim;
        victim.size = 1000;
        victim.drop_after = how == "other user" ? 300 : -1;
        fx->fault("victim", victim);
        const std::string victim_url = fx->url("/f/victim/victim.bin");
        QString expected_name = "victim.bin";
        QMap<QString, QByteArray> planted; // files put there, which must stay as they are
        if (how == "server") {
            // Both forms of a state, delivered under a name that would make the first one found by
            // the URL and the second one sit beside the file it names.
            const std::string one = planted_state(1, victim_url, "precious.txt"),
                              two = planted_state(2, victim_url, "precious.txt");
            RawHttpServer plant([&](const std::string& head) {
                return head.find(" /one ") != std::string::npos
                           ? attachment_reply(head, "innocent.qlrstate", one)
                           : attachment_reply(head, "precious.txt.qlrstate", two);
            });
            for (const char* path : {"/one", "/two"}) {
                const Result r = qlr_get({"-d", shown(dir.path()), QString::fromStdString(plant.url(path))});
                QVERIFY2(r.code == 0, qPrintable(failed_run(r)));
            }
            QStringList files = QDir(dir.path()).entryList(QDir::Files);
            files.sort();
            QCOMPARE(files, (QStringList{"innocent_qlrstate", "precious.txt", "precious.txt_qlrstate"}));
        } else if (how == "beside") {
            planted["precious.txt.qlrstate"] =
                QByteArray::fromStdString(planted_state(2, victim_url, "precious.txt"));
            planted["precious.txt.qlrpart"] = QByteArray(1000, 'p');
        } else {
            if (windows() || ::geteuid() != 0)
                QSKIP("making files of another user needs root, on Linux");
            const Result broken = qlr_get(
                {"-n", "2", "--tries", "1", "-d", shown(dir.path()), QString::fromStdString(victim_url)});
            QVERIFY(broken.code != 0);
            for (const char* name : {"victim.bin.qlrpart", "victim.bin.qlrstate"}) {
                QVERIFY(::chown(QFile::encodeName(dir.filePath(name)).constData(), 65534, 65534) == 0);
                planted[name] = read_all(dir.filePath(name));
            }
            victim.drop_after = -1;
            fx->fault("victim", victim);
            expected_name = "victim (1).bin"; // that user's download still holds its name
        }
        for (auto it = planted.begin(); it != planted.end(); ++it)
            if (!QFile::exists(dir.filePath(it.key())))
                QVERIFY(write_bytes(dir.filePath(it.key()), it.value()));

        const Result r = qlr_get({"-d", shown(dir.path()), QString::fromStdString(victim_url)});
        QVERIFY2(r.code == 0, qPrintable(failed_run(r)));
        QCOMPARE(r.out, shown(dir.filePath(expected_name)) + "\n");
        QVERIFY2(!r.err.contains("resuming"), qPrintable(r.err));
        QCOMPARE(read_all(dir.filePath(expected_name)), QByteArray::fromStdString(test_bytes(1000, 7)));
        QCOMPARE(read_all(dir.filePath("precious.txt")), QByteArray("precious"));
        for (auto it = planted.begin(); it != planted.end(); ++it)
            QCOMPARE(read_all(dir.filePath(it.key())), it.value());
    }

    // The proxy and login options and the variables beside them: the file is exact, it went the way
    // asked (through the HTTP proxy, through SOCKS5, or neither), and no password reaches the console.
    void proxies_and_logins_data() {
        QTest::addColumn<QStringList>("args"); // @plain, @digest, @in-url, @proxy, @socks, @netrc
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<QString>("via"); // "http", "socks", "none"
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        const QStringList direct{"no_proxy=", "NO_PROXY="};
        QTest::newRow("--proxy socks5h")
            << QStringList{"--proxy", "@socks", "@plain"} << QStringList{} << "socks" << 0 << "";
        QTest::newRow("--proxy-user, password from the variable")
            << QStringList{"--proxy", "@proxy", "--proxy-user", "ann", "@plain"}
            << QStringList{"QLR_GET_PROXY_PASSWORD=proxy-s3cret"} << "http" << 0 << "";
        QTest::newRow("http_proxy variable")
            << QStringList{"@plain"} << direct + QStringList{"http_proxy=@proxy"} << "http" << 0 << "";
        QTest::newRow("--noproxy over the variables")
            << QStringList{"--noproxy", "127.0.0.1", "@plain"} << direct + QStringList{"http_proxy=@proxy"}
            << "none" << 0 << "";
        QTest::newRow("--proxy \"\" over the variables")
            << QStringList{"--proxy", "", "@plain"} << direct + QStringList{"http_proxy=@proxy"} << "none"
            << 0 << "";
        QTest::newRow("-u, password from the variable")
            << QStringList{"-u", "ann", "@digest"} << QStringList{"QLR_GET_PASSWORD=pa:ss w0rd"} << "none"
            << 0 << "";
        QTest::newRow("-u USER:PASS")
            << QStringList{"-u", "ann:pa:ss w0rd", "@digest"} << QStringList{} << "none" << 0 << "";
        QTest::newRow("--netrc-file")
            << QStringList{"--netrc-file", "@netrc", "@digest"} << QStringList{} << "none" << 0 << "";
        QTest::newRow("login in the URL") << QStringList{"@in-url"} << QStringList{} << "none" << 0 << "";
        QTest::newRow("wrong proxy login")
            << QStringList{"--proxy", "@proxy", "--proxy-user", "ann:nope", "@plain"} << QStringList{}
            << "http" << 97 << "refused the user name or password";
        QTest::newRow("no server login") << QStringList{"@digest"} << QStringList{} << "none" << 22 << "401";
        QTest::newRow("bad proxy") << QStringList{"--proxy", "ftp://p:1", "@plain"} << QStringList{} << "none"
                                   << 2 << "--proxy wants";
        if (!windows())
            QTest::newRow("-u without password or terminal")
                << QStringList{"-u", "ann", "@digest"} << QStringList{"QLR_GET_PASSWORD="} << "none" << 2
                << "no password";
    }
    void proxies_and_logins() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, variables);
        QFETCH(QString, via);
        QFETCH(int, code);
        QFETCH(QString, message);
        proxy->require_login(via == "http" && args.contains("--proxy-user") ? "ann" : "",
                             via == "http" && args.contains("--proxy-user") ? "proxy-s3cret" : "");
        proxy->clear();
        socks->clear();
        QTemporaryDir dir;
        QFile netrc(dir.filePath("netrc"));
        QVERIFY(netrc.open(QIODevice::WriteOnly));
        netrc.write("machine 127.0.0.1\n  login ann\n  password \"pa:ss w0rd\"\n");
        netrc.close();
        QDir(dir.path()).mkdir("out");
        const QString in_url = QString::fromStdString(login_server->url("/basic/q.bin"))
                                   .replace("http://", "http://ann:pa%3Ass%20w0rd@");
        const auto place = [&](QString a) {
            return a
                .replace("@plain", QString::fromStdString(fx->url("/bytes/5000")))
                // Windows' libcurl answers Digest through SSPI, and wine's SSPI has no Digest package.
                .replace("@digest", QString::fromStdString(
                                        login_server->url(windows() ? "/basic/q.bin" : "/digest/q.bin")))
                .replace("@in-url", in_url)
                .replace("@proxy", QString::fromStdString(proxy->url()))
                .replace("@socks", QString::fromStdString(socks->url()))
                .replace("@netrc", shown(netrc.fileName()));
        };
        for (QString& a : args)
            a = place(a);
        for (QString& v : variables)
            v = place(v);
        const Result r = qlr_get_in(QStringList{"-d", shown(dir.filePath("out"))} + args, variables);
        QVERIFY2(r.code == code, qPrintable(failed_run(r)));
        for (const QString& secret : {"pa:ss w0rd", "pa%3Ass", "proxy-s3cret"})
            QVERIFY2(!r.out.contains(secret) && !r.err.contains(secret), qPrintable(r.out + r.err));
        if (code == 0) {
            const QStringList files = QDir(dir.filePath("out")).entryList(QDir::Files);
            QCOMPARE(files.size(), 1);
            QCOMPARE(read_all(dir.filePath("out/" + files.first())),
                     QByteArray::fromStdString(test_bytes(5000)));
        } else {
            QVERIFY2(r.err.contains(message), qPrintable(r.err));
        }
        bool through_http = false, through_socks = false;
        for (const auto& p : proxy->passed())
            through_http = through_http || !p.refused || code != 0;
        for (const auto& p : socks->passed())
            through_socks = through_socks || !p.refused;
        QCOMPARE(through_http, via == "http");
        QCOMPARE(through_socks, via == "socks");
    }

    // Given a user name alone on a terminal, qlr-get asks for the password there.
    void asks_for_the_password_on_a_terminal() {
        if (windows())
            QSKIP("the prompt is read from the Linux terminal here");
        QTemporaryDir dir;
        const QString command = "printf 'pa:ss w0rd\\n' | script -qec \"'" + qEnvironmentVariable("QLR_GET") +
                                "' -d '" + dir.path() + "' -u ann '" +
                                QString::fromStdString(login_server->url("/digest/typed.bin")) +
                                "'\" /dev/null";
        QProcess p;
        p.start("sh", {"-c", command});
        QVERIFY(p.waitForFinished(60000));
        const QString out = QString::fromUtf8(p.readAll());
        QVERIFY2(out.contains("Password for the server user ann: "), qPrintable(out));
        QCOMPARE(read_all(dir.filePath("typed.bin")), QByteArray::fromStdString(test_bytes(5000)));
    }

    // Windows' Internet settings with an automatic configuration script: the script served here
    // sends origin.test (a name only the proxy can resolve) through the HTTP proxy and every other
    // host directly. The settings are the user's DefaultConnectionSettings as WinHTTP reads them.
    void pac_script_under_windows() {
        if (!windows())
            QSKIP("Windows' Internet settings exist only under wine here");
        HttpFixture pac;
        const std::string script = "function FindProxyForURL(url, host) {\n"
                                   "  if (host == \"origin.test\") return \"PROXY 127.0.0.1:" +
                                   std::to_string(proxy->port()) + "\";\n  return \"DIRECT\";\n}\n";
        pac.server().Get("/proxy.pac", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(script, "application/x-ns-proxy-autoconfig");
        });
        pac.start();
        const QByteArray pac_url = QByteArray::fromStdString(pac.url_std("/proxy.pac"));
        // magic, counter, flags (the script), then the lengths and bytes of proxy, bypass, script.
        const QByteArray settings = little_endian(0x46) + little_endian(1) + little_endian(4) +
                                    little_endian(0) + little_endian(0) +
                                    little_endian(quint32(pac_url.size())) + pac_url;
        const QString key =
            "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
        QVERIFY2(wine_reg({"add", key, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY", "/d",
                           QString::fromLatin1(settings.toHex()), "/f"}),
                 "could not write the Internet settings");
        struct Restore {
            QString key;
            ~Restore() { wine_reg({"delete", key, "/v", "DefaultConnectionSettings", "/f"}); }
        } restore{key};
        proxy->require_login("", "");
        const QStringList no_variables{"http_proxy=", "https_proxy=", "all_proxy=", "no_proxy=", "NO_PROXY="};
        for (const bool by_proxy : {true, false}) {
            proxy->clear();
            QTemporaryDir dir;
            const QString url = QString::fromStdString(fx->url("/bytes/5000"))
                                    .replace("127.0.0.1", by_proxy ? "origin.test" : "127.0.0.1");
            const Result r = qlr_get_in({"-d", shown(dir.path()), url}, no_variables);
            QVERIFY2(r.code == 0, qPrintable(failed_run(r)));
            QCOMPARE(read_all(dir.filePath("5000")), QByteArray::fromStdString(test_bytes(5000)));
            bool through = false;
            for (const auto& p : proxy->passed())
                through = through || !p.refused;
            QCOMPARE(through, by_proxy);
        }
    }

    // Each failure says why on stderr and ends with its own exit status, as --help lists them.
    void failures_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("code");
        QTest::newRow("server error") << QStringList{"/missing"} << "404" << 22;
        QTest::newRow("part failure, one try") << QStringList{"--tries", "1", "--min-split", "1", "/failpart"}
                                               << "Network error on part 3: " << 22;
        QTest::newRow("stream shorter than announced")
            << QStringList{"--tries", "1", "/f/short"} << "The server sent 1000 of 5000 bytes" << 18;
        QTest::newRow("not an http address") << QStringList{"ftp://127.0.0.1:1/800"} << "ftp" << 3;
        QTest::newRow("nobody listening") << QStringList{"http://127.0.0.1:1/800"} << "127.0.0.1" << 7;
        QTest::newRow("a part of the file for all of it")
            << QStringList{"@raw/h/part/800"} << "when asked for all of it" << 8;
        QTest::newRow("bad tries") << QStringList{"--tries", "0", "/bytes/800"} << "--tries" << 2;
        QTest::newRow("bad limit") << QStringList{"--limit", "fast", "/bytes/800"} << "--limit" << 2;
        QTest::newRow("bad smallest first range")
            << QStringList{"--min-split", "0", "/bytes/800"} << "--min-split" << 2;
        QTest::newRow("too many parts") << QStringList{"-n", "33", "/bytes/800"} << "-n" << 2;
        QTest::newRow("no URL") << QStringList{} << "usage" << 2;
        QTest::newRow("bad part count") << QStringList{"-n", "0", "/bytes/800"} << "-n" << 2;
        QTest::newRow("missing folder")
            << QStringList{"-d", shown("/nonexistent/qlr"), "/bytes/800"} << "no such folder" << 1;
        QTest::newRow("both answers")
            << QStringList{"--rename", "--overwrite", "/bytes/800"} << "not both" << 2;
    }
    void failures() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QFETCH(int, code);
        QTemporaryDir dir;
        for (QString& a : args)
            if (a.startsWith('/'))
                a = QString::fromStdString(fx->url(a.toStdString()));
            else if (a.startsWith("@raw"))
                a = QString::fromStdString(raw->url(a.mid(4).toStdString()));
        const Result r = qlr_get(QStringList{"-d", shown(dir.path())} + args);
        QVERIFY2(r.code == code, qPrintable(failed_run(r)));
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QCOMPARE(QDir(dir.path()).entryList({"800", "missing", "short"}, QDir::Files), QStringList());
    }

    // --help lists the exit status of every kind of failure, as the README's table does.
    void help_lists_the_exit_statuses() {
        const Result r = qlr_get({"--help"});
        QCOMPARE(r.code, 0);
        QFile readme(qEnvironmentVariable("QLR_README"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        static const QRegularExpression row(R"(^\| (\d+) \| (.+) \|$)");
        QStringList statuses;
        for (const QString& line : QString::fromUtf8(readme.readAll()).split('\n'))
            if (const auto m = row.match(line); m.hasMatch()) {
                statuses << m.captured(1);
                const QString help_line =
                    QString("%1  %2").arg(m.captured(1), 4).arg(QString(m.captured(2)).remove('`'));
                QVERIFY2(r.out.contains(help_line + "\n"), qPrintable(help_line));
            }
        QCOMPARE(statuses.size(), r.out.count(QRegularExpression(R"(\n +\d+  )")));
        QVERIFY2(statuses.contains("22") && statuses.contains("97"), qPrintable(statuses.join(' ')));
    }
};

QTEST_GUILESS_MAIN(TestQlrGet)
#include "test_qlr_get.moc"
