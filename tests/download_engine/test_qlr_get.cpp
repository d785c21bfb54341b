#include "engine_fixture.h"
#include "update/update_test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Result {
    int code = -1;
    QString out, err;
};

Result qlr_get(const QStringList& args) {
    QProcess p;
    p.start(qEnvironmentVariable("QLR_GET"), args);
    Result r;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

class TestQlrGet : public QObject {
    Q_OBJECT
    EngineFixture* fx = nullptr;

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
    }
    void cleanupTestCase() { delete fx; }

    void fetches_and_prints_the_path() {
        QTemporaryDir dir;
        const Result r =
            qlr_get({"-n", "4", "-d", dir.path(), QString::fromStdString(fx->url("/bytes/803"))});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, dir.filePath("803") + "\n");
        QCOMPARE(r.err, QString()); // no progress line without a terminal
        QCOMPARE(read_all(dir.filePath("803")), QByteArray::fromStdString(test_bytes(803)));
        QCOMPARE(fx->ranges("/bytes/803").back(), std::string("bytes=600-802"));
    }

    void existing_target() {
        QTemporaryDir dir;
        const Result fresh =
            qlr_get({"--rename", "-d", dir.path(), QString::fromStdString(fx->url("/bytes/801"))});
        QCOMPARE(fresh.code, 0);
        QCOMPARE(fresh.out, dir.filePath("801") + "\n"); // nothing there to rename away from
        {
            QFile f(dir.filePath("800"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old");
        }
        const QString url = QString::fromStdString(fx->url("/bytes/800"));
        const Result refused = qlr_get({"-d", dir.path(), url});
        QVERIFY(refused.code != 0);
        QCOMPARE(refused.out, QString());
        QVERIFY2(refused.err.contains("exists"), qPrintable(refused.err));
        QCOMPARE(read_all(dir.filePath("800")), QByteArray("old"));

        const Result renamed = qlr_get({"--rename", "-d", dir.path(), url});
        QCOMPARE(renamed.code, 0);
        QCOMPARE(renamed.out, dir.filePath("800 (1)") + "\n");
        QCOMPARE(read_all(dir.filePath("800")), QByteArray("old"));

        const Result replaced = qlr_get({"--overwrite", "-d", dir.path(), url});
        QCOMPARE(replaced.code, 0);
        QCOMPARE(read_all(dir.filePath("800")), QByteArray::fromStdString(test_bytes(800)));
    }

    // With a terminal on stderr one line is redrawn in place; stdout still holds only the path.
    void progress_line_on_a_terminal() {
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
    // fetched again.
    void killed_and_run_again() {
        QTemporaryDir dir;
        EngineFixture::Fault f;
        f.size = 8 * 1024 * 1024;
        f.delay_ms = 120;
        fx->fault("kill", f);
        const std::string path = "/f/kill/big.bin";
        const QString url = QString::fromStdString(fx->url(path));
        QProcess first;
        first.start(qEnvironmentVariable("QLR_GET"), {"-n", "4", "-d", dir.path(), url});
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(fx->sent(path) >= f.size / 2, 20000);
        first.kill(); // SIGKILL: nothing of it runs after this
        QVERIFY(first.waitForFinished());
        const long long sent_before = fx->sent(path);
        QVERIFY(!QFile::exists(dir.filePath("big.bin")));

        const Result again = qlr_get({"-n", "4", "-d", dir.path(), url});
        QCOMPARE(again.code, 0);
        QVERIFY2(again.err.contains(QRegularExpression("^qlr-get: resuming at \\d+ %\n")),
                 qPrintable(again.err));
        QCOMPARE(read_all(dir.filePath("big.bin")), QByteArray::fromStdString(test_bytes(f.size, 7)));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"big.bin"});
        const long long fetched_again = fx->sent(path) - f.size;
        qInfo("sent before the kill %lld, fetched again %lld of %lld bytes", sent_before, fetched_again,
              static_cast<long long>(f.size));
        QVERIFY2(fetched_again < f.size / 2, "the second run started over");
    }

    // Request headers go with every request; --limit and --ca-file are taken.
    void headers_limit_and_https() {
        QTemporaryDir dir;
        EngineFixture::Fault f;
        f.size = 8000;
        f.cookie = "k=v";
        f.drop_after = 300;
        f.drop_once = true;
        fx->fault("cookie", f);
        const Result r = qlr_get({"-H", "Cookie: k=v", "--limit", "2M", "-d", dir.path(),
                                  QString::fromStdString(fx->url("/f/cookie/c.bin"))});
        QCOMPARE(r.code, 0);
        QCOMPARE(read_all(dir.filePath("c.bin")), QByteArray::fromStdString(test_bytes(8000, 7)));
        const auto seen = fx->requests("/f/cookie/c.bin");
        QVERIFY(seen.size() > 9); // the probe, 8 ranges and their retries
        for (const auto& s : seen)
            QCOMPARE(QString::fromStdString(s.cookie), QString("k=v"));
        QVERIFY2(!r.err.contains("k=v"), "a header reached the console");

        const TestCertificate cert = make_loopback_certificate(dir.path());
        HttpsFixture https(cert);
        const std::string body = test_bytes(100000);
        https.server().Get("/secure.bin", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/octet-stream");
        });
        https.start();
        const QString secure = https.url("/secure.bin");
        const Result untrusted = qlr_get({"--tries", "1", "-d", dir.path(), secure});
        QVERIFY(untrusted.code > 0);
        QVERIFY(!QFile::exists(dir.filePath("secure.bin")));
        const Result trusted = qlr_get({"--ca-file", cert.cert_file, "-d", dir.path(), secure});
        QCOMPARE(trusted.code, 0);
        QCOMPARE(read_all(dir.filePath("secure.bin")), QByteArray::fromStdString(body));
    }

    void failures_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("server error") << QStringList{"/missing"} << "404";
        QTest::newRow("part failure, one try")
            << QStringList{"--tries", "1", "/failpart"} << "Network error on part 3: ";
        QTest::newRow("stream shorter than announced")
            << QStringList{"--tries", "1", "/f/short"} << "The server sent 1000 of 5000 bytes";
        QTest::newRow("bad tries") << QStringList{"--tries", "0", "/bytes/800"} << "--tries";
        QTest::newRow("bad limit") << QStringList{"--limit", "fast", "/bytes/800"} << "--limit";
        QTest::newRow("too many parts") << QStringList{"-n", "33", "/bytes/800"} << "-n";
        QTest::newRow("no URL") << QStringList{} << "usage";
        QTest::newRow("bad part count") << QStringList{"-n", "0", "/bytes/800"} << "-n";
        QTest::newRow("missing folder")
            << QStringList{"-d", "/nonexistent/qlr", "/bytes/800"} << "no such folder";
        QTest::newRow("both answers") << QStringList{"--rename", "--overwrite", "/bytes/800"} << "not both";
    }
    void failures() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QTemporaryDir dir;
        for (QString& a : args)
            if (a.startsWith('/'))
                a = QString::fromStdString(fx->url(a.toStdString()));
        const Result r = qlr_get(QStringList{"-d", dir.path()} + args);
        QVERIFY(r.code > 0);
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QCOMPARE(QDir(dir.path()).entryList({"800", "missing", "short"}, QDir::Files), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestQlrGet)
#include "test_qlr_get.moc"
