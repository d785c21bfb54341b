#include "engine_fixture.h"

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

    void failures_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("server error") << QStringList{"/nohead"} << "405";
        QTest::newRow("part failure") << QStringList{"/failpart"} << "Network error on part 3: ";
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
        QCOMPARE(QDir(dir.path()).entryList({"800", "nohead"}, QDir::Files), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestQlrGet)
#include "test_qlr_get.moc"
