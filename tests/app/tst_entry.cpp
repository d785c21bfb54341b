// The real QLR program started twice: a second start hands its URL to whoever listens on the
// hand-off port and ends at once; a running instance quits promptly while transfers run.
#include "intake/handoff_message.h"
#include "support/http_fixture.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

namespace {

constexpr int WAIT_MS = 10000;

QProcessEnvironment temp_env(const QTemporaryDir& dir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.path());
    env.insert("APPDATA", dir.path() + "/appdata");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

} // namespace

class EntryTest : public QObject {
    Q_OBJECT
private slots:
    void second_start_sends_one_message_data();
    void second_start_sends_one_message();
    void quit_while_a_transfer_runs();
    void url_that_looks_like_a_qt_option();
};

void EntryTest::second_start_sends_one_message_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expected");
    const QString url = QString::fromUtf8("http://127.0.0.1/d\xc3\xbc\"s\"/\xf0\x9f\x98\x80?a=1");
    QTest::newRow("with a URL") << QStringList{url}
                                << QByteArray(make_handoff_message(url.toStdString()).c_str());
    QTest::newRow("further arguments ignored") << QStringList{"http://127.0.0.1/a", "http://127.0.0.1/b"}
                                               << QByteArray(R"({"url": "http://127.0.0.1/a"})");
    QTest::newRow("empty argument") << QStringList{""} << QByteArray(R"({"url": ""})");
    // Old instances ignore it (it has no "url"); ours bring their window to the front.
    QTest::newRow("no argument asks for the window") << QStringList{} << QByteArray(R"({"show": true})");
}

void EntryTest::second_start_sends_one_message() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    QTcpServer server;
    // Another program's short-lived listener may still hold the port for a moment.
    const auto listening = [&] {
        return server.isListening() || server.listen(QHostAddress::LocalHost, 61111);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(listening(), qPrintable(server.errorString()), 5000);

    QProcess second;
    second.setProcessEnvironment(temp_env(dir));
    second.start(QStringLiteral(QLR_PROGRAM), arguments);
    QVERIFY(second.waitForStarted(WAIT_MS));
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), WAIT_MS);
    QTcpSocket* peer = server.nextPendingConnection();
    QByteArray received;
    // The sender closes after its one message; read until then.
    QTRY_VERIFY_WITH_TIMEOUT(
        (received += peer->readAll(), peer->state() == QAbstractSocket::UnconnectedState ||
                                          peer->atEnd() && second.state() == QProcess::NotRunning),
        WAIT_MS);
    received += peer->readAll();
    QVERIFY(second.state() == QProcess::NotRunning || second.waitForFinished(WAIT_MS));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(received, expected);
    // One connection only, and no window: nothing was written to the data folder.
    QVERIFY(!server.hasPendingConnections());
    QVERIFY(!QFile::exists(dir.path() + "/appdata/Plindor/downloads.json"));
}

void EntryTest::quit_while_a_transfer_runs() {
    QTemporaryDir dir;
    HttpFixture http;
    std::atomic<bool> requested{false};
    // Sends a little, then stalls until the fixture stops.
    http.server().Get("/stall", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "GET")
            requested = true;
        res.set_chunked_content_provider("application/octet-stream",
                                         [&](size_t offset, httplib::DataSink& sink) {
                                             if (offset == 0)
                                                 sink.write("0123456789", 10);
                                             http.wait_or_stop(std::chrono::milliseconds(100));
                                             return !http.stopping();
                                         });
    });
    http.start();

    QProcess instance;
    instance.setProcessEnvironment(temp_env(dir));
    instance.start(QStringLiteral(QLR_PROGRAM), {http.url("/stall")});
    QVERIFY(instance.waitForStarted(WAIT_MS));
    QTRY_VERIFY_WITH_TIMEOUT(requested.load(), WAIT_MS);
    QElapsedTimer quitting;
    quitting.start();
    // A termination request ends the event loop like the tray's Quit.
    ::kill(pid_t(instance.processId()), SIGTERM);
    QVERIFY(instance.state() == QProcess::NotRunning || instance.waitForFinished(WAIT_MS));
    const qint64 took = quitting.elapsed();
    QCOMPARE(instance.exitStatus(), QProcess::NormalExit);
    QCOMPARE(instance.exitCode(), 0);
    QVERIFY2(took < 5000, qPrintable(QString::number(took)));
    const QByteArray err = instance.readAllStandardError();
    QVERIFY2(!err.contains("QThread: Destroyed while thread is still running"), err.constData());
    // The quit sequence saved the row with the status it had.
    QFile history(dir.path() + "/appdata/Plindor/downloads.json");
    QVERIFY(history.open(QIODevice::ReadOnly));
    const QByteArray saved = history.readAll();
    QVERIFY2(saved.contains("/stall") && saved.contains("\"status\": \"Downloading\""), saved.constData());
    QVERIFY(QFile::exists(dir.path() + "/appdata/Plindor/settings.json"));
}

// The URL comes from outside (a browser page, through the host): Qt must not act on it as one of
// its own options. -widgetcount would make Qt print a widget count at exit.
void EntryTest::url_that_looks_like_a_qt_option() {
    QTemporaryDir dir;
    QProcess instance;
    instance.setProcessEnvironment(temp_env(dir));
    instance.start(QStringLiteral(QLR_PROGRAM), {QStringLiteral("-widgetcount")});
    QVERIFY(instance.waitForStarted(WAIT_MS));
    const auto saved = [&] {
        QFile history(dir.path() + "/appdata/Plindor/downloads.json");
        return history.open(QIODevice::ReadOnly) ? history.readAll() : QByteArray();
    };
    // The text is taken as the initial URL and saved with its row.
    QTRY_VERIFY_WITH_TIMEOUT(saved().contains("\"url\": \"-widgetcount\""), WAIT_MS);
    ::kill(pid_t(instance.processId()), SIGTERM);
    if (!instance.waitForFinished(WAIT_MS)) {
        instance.kill();
        instance.waitForFinished(WAIT_MS);
        QFAIL("QLR did not end on SIGTERM");
    }
    QCOMPARE(instance.exitCode(), 0);
    const QByteArray err = instance.readAllStandardError();
    QVERIFY2(!err.contains("Widgets left"), err.constData());
}

QTEST_GUILESS_MAIN(EntryTest)
#include "tst_entry.moc"
