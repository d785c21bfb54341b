// The real QLR program ended in the middle of a download (killed with SIGKILL, or quit) and started
// again without a URL: the download comes back by itself and continues from the bytes it had saved.
#include "download_engine/engine_fixture.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

namespace {

constexpr int WAIT_MS = 60000;

// Ends a QLR started here, by its id.
void end_instance(QProcess& p) {
    if (p.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(p.processId()), SIGTERM);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(10000);
    }
}

} // namespace

class RestartTest : public QObject {
    Q_OBJECT
private slots:
    void ended_mid_download_and_started_again_data();
    void ended_mid_download_and_started_again();
};

void RestartTest::ended_mid_download_and_started_again_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("killed") << int(SIGKILL); // nothing of it runs after this
    QTest::newRow("quit") << int(SIGTERM);   // as the tray's Quit: the transfers save and end
}

void RestartTest::ended_mid_download_and_started_again() {
    QFETCH(int, signal);
    QTemporaryDir dir;
    const QString data = dir.path() + "/appdata/Plindor";
    const QString folder = dir.path() + "/files";
    QVERIFY(QDir().mkpath(data) && QDir().mkpath(folder));
    {
        QFile settings(data + "/settings.json");
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(
            QStringLiteral(R"({"download_path": "%1", "num_threads": 4, "clipboard_monitor": false})")
                .arg(folder)
                .toUtf8());
    }
    EngineFixture fx;
    // 8 MiB at about 1 MiB/s over four connections: progress is saved about once a second, so a
    // kill loses at most about a second of it.
    EngineFixture::Fault f;
    f.size = 8 * 1024 * 1024;
    f.delay_ms = 250;
    f.etag = "\"v1\"";
    fx.fault("k", f);
    const std::string path = "/f/k/big.bin";
    const QString url = QString::fromStdString(fx.url(path));
    const auto history = [&] {
        QFile h(data + "/downloads.json");
        return h.open(QIODevice::ReadOnly) ? h.readAll() : QByteArray();
    };

    QProcess first;
    first.setProcessEnvironment(temp_env(dir));
    first.start(QStringLiteral(QLR_PROGRAM), {url});
    QVERIFY(first.waitForStarted(WAIT_MS));
    QTRY_VERIFY_WITH_TIMEOUT(fx.sent(path) >= (long long)f.size / 2, WAIT_MS);
    QVERIFY(history().contains(url.toUtf8()));
    ::kill(pid_t(first.processId()), signal);
    QVERIFY(first.waitForFinished(WAIT_MS));
    const long long sent_at_kill = fx.sent(path);
    const std::size_t asked_at_kill = fx.requests(path).size();
    QVERIFY(!QFile::exists(folder + "/big.bin"));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2); // working file, progress

    QProcess second;
    second.setProcessEnvironment(temp_env(dir));
    second.start(QStringLiteral(QLR_PROGRAM), QStringList());
    QVERIFY(second.waitForStarted(WAIT_MS));
    const QByteArray expected = QByteArray::fromStdString(test_bytes(f.size, f.version));
    const auto finished = [&] {
        QFile out(folder + "/big.bin");
        return out.size() == qint64(f.size) && out.open(QIODevice::ReadOnly) && out.readAll() == expected;
    };
    QTRY_VERIFY_WITH_TIMEOUT(finished(), WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(history().contains("\"status\": \"Completed\""), WAIT_MS);
    end_instance(second);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"big.bin"});

    // The second run fetched only what the first had not saved (about a second's worth; the bound is
    // loose because a loaded machine kills late and saves late, while starting over fetches it all).
    const long long fetched_again = fx.sent(path) - (long long)f.size;
    qInfo("ended after %lld bytes sent; fetched again after the restart: %lld of %lld bytes (%.1f %%)",
          sent_at_kill, fetched_again, (long long)f.size, 100.0 * double(fetched_again) / double(f.size));
    QVERIFY2(fetched_again <= (long long)f.size / 2, qPrintable(QString::number(fetched_again)));
    const auto asked = fx.requests(path);
    for (std::size_t i = asked_at_kill; i < asked.size(); ++i)
        if (asked[i].method == "GET")
            QVERIFY2(asked[i].range.rfind("bytes=0-", 0) != 0, asked[i].range.c_str());
}

QTEST_GUILESS_MAIN(RestartTest)
#include "tst_restart.moc"
