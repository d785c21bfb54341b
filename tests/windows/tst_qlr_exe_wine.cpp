// QLR.exe as a Windows user gets it: the installed layout (copied into a temporary folder) run
// under wine with the prefix's own APPDATA and LOCALAPPDATA, on an X server with trayer as the tray
// host, against a loopback HTTP server on Linux. It holds port 61111 while it runs.
//   QLR_WINE            the wine loader (wine64)
//   QLR_WINDOWS_LAYOUT  the layout folder (build/windows/QLR)
//   QLR_WINE_DISPLAY    a file naming the X server of the run (tests/support/xvfb_fixture.sh)
//   QLR_CONSOLE_PARENT  console_parent.exe, a console window that starts a GUI program as cmd does
// Every process it starts is ended by its own id: the Linux processes by their pids, QLR.exe
// started by veskel_host.exe by its Windows process id, read from the instance lock.
#include "support/http_fixture.h"
#include "support/wine_session.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <memory>

namespace {

using namespace wine_session;
constexpr int WAIT_MS = Session::WAIT_MS;

} // namespace

class QlrExeTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void window_tray_and_handoffs();
    void browser_registration_in_the_registry();
    void host_starts_qlr_when_nothing_listens();

private:
    // Runs wine with args to its end; its exit code, its standard output in out.
    int wine(const QStringList& args, QByteArray* out = nullptr, const QByteArray& input = {}) {
        return _session.run(args, out, input);
    }
    QString unix_path(const QString& windows_path) { return _session.unix_path(windows_path); }
    bool window_shown() const;
    int tray_icons() const;
    void wait_for_file(const QString& name, const QByteArray& bytes);
    QString instance_pid() const;

    const Session _session;
    const QString _display = _session.display;
    QTemporaryDir _tmp;
    QString _qlr, _host, _appdata, _local, _downloads, _console_parent;
    QByteArray _payload;
    std::unique_ptr<HttpFixture> _http;
    QProcess _trayer;
};

bool QlrExeTest::window_shown() const {
    // The main window, mapped (xwininfo lists only the viewable ones with -tree and a size).
    return x_tree(_display).contains("\"Quillary QLR v2.4\": (\"qlr.exe\"");
}

// The windows that wine has docked into trayer's panel.
int QlrExeTest::tray_icons() const {
    const QStringList lines = QString::fromUtf8(x_tree(_display)).split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        if (!lines[i].contains("(\"panel\" \"trayer\")"))
            continue;
        const auto depth = [](const QString& line) { return int(line.indexOf(QLatin1String("0x"))); };
        int icons = 0;
        for (int j = i + 1; j < lines.size(); ++j) {
            if (depth(lines[j]) < 0)
                continue; // "N children:"
            if (depth(lines[j]) <= depth(lines[i]))
                break;
            // wine's explorer holds the icons of every program and docks them one window each.
            if (lines[j].contains("(\"explorer.exe\" \"explorer.exe\")") || lines[j].contains("(\"qlr.exe\""))
                ++icons;
        }
        return icons;
    }
    return -1;
}

void QlrExeTest::wait_for_file(const QString& name, const QByteArray& bytes) {
    const QString path = QDir(_downloads).filePath(name);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() == bytes.size() && read_file(path) == bytes, WAIT_MS);
    // Only the final file: no working file or saved progress left beside it.
    QCOMPARE(QDir(_downloads).entryList({name + "*"}, QDir::Files | QDir::Hidden), QStringList{name});
}

QString QlrExeTest::instance_pid() const {
    return QString::fromUtf8(read_file(_appdata + "/Plindor/instance.lock")).section('\n', 0, 0).trimmed();
}

void QlrExeTest::initTestCase() {
    const QString layout = qEnvironmentVariable("QLR_WINDOWS_LAYOUT");
    _console_parent = qEnvironmentVariable("QLR_CONSOLE_PARENT");
    QVERIFY2(_session.usable() && QFileInfo(layout + "/QLR.exe").isFile() &&
                 QFileInfo(_console_parent).isFile(),
             "QLR_WINE, QLR_WINDOWS_LAYOUT, QLR_WINE_DISPLAY and QLR_CONSOLE_PARENT are needed");
    QVERIFY(port_answers() == false);

    // The layout as installed, in a folder of its own.
    const QString installed = _tmp.filePath("Programs/QLR");
    QDirIterator it(layout, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        const QString to = installed + from.mid(layout.size());
        QDir().mkpath(QFileInfo(to).absolutePath());
        QVERIFY(QFile::copy(from, to));
    }
    _qlr = installed + "/QLR.exe";
    _host = installed + "/host/veskel_host.exe";

    _appdata = _session.folder("%APPDATA%");
    _local = _session.folder("%LOCALAPPDATA%");
    QVERIFY(!_appdata.isEmpty() && !_local.isEmpty());

    _payload = random_payload(3 * 1024 * 1024 + 17, 22);
    _http = std::make_unique<HttpFixture>();
    _http->server().Get(R"(/file/([^/]+))", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(_payload.toStdString(), "application/octet-stream");
    });
    _http->start();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", _display);
    _trayer.setProcessEnvironment(env);
    _trayer.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
                             "--height", "24"});
    QVERIFY(_trayer.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(tray_icons() >= 0, 10000);
}

void QlrExeTest::cleanupTestCase() {
    end(_trayer);
}

// Each case starts from a data folder with only the settings in it, which name the download folder.
void QlrExeTest::init() {
    QDir(_appdata + "/Plindor").removeRecursively();
    _downloads = _tmp.filePath(QString("downloads-%1").arg(QTest::currentTestFunction()));
    QDir().mkpath(_downloads);
    const QString json = QStringLiteral("{\n    \"download_path\": \"%1\"\n}\n")
                             .arg(windows_path(_downloads).replace('\\', QStringLiteral("\\\\")));
    QVERIFY(write_file(_appdata + "/Plindor/settings.json", json.toUtf8()));
}

void QlrExeTest::window_tray_and_handoffs() {
    QProcess qlr;
    _session.start(qlr, {_qlr});
    const auto stop = qScopeGuard([&] { end(qlr); });
    QTRY_VERIFY_WITH_TIMEOUT(port_answers(), WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(window_shown(), WAIT_MS);
    // Its icon: Qt's tray window of QLR.exe, and an icon docked into the tray (the session's window
    // tests may have theirs there too).
    QTRY_VERIFY_WITH_TIMEOUT(x_tree(_display).contains("\"QTrayIconMessageWindow\": (\"qlr.exe\""), WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(tray_icons() >= 1, WAIT_MS);
    QVERIFY(!instance_pid().isEmpty());

    // A second start with a URL hands it over and ends at once.
    QCOMPARE(wine({_qlr, _http->url("/file/second-start.bin")}), 0);
    wait_for_file("second-start.bin", _payload);

    // A hand-off from Linux.
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), 61111);
    QVERIFY(s.waitForConnected(5000));
    s.write(QStringLiteral("{\"url\": \"%1\"}").arg(_http->url("/file/from-linux.bin")).toUtf8());
    QVERIFY(s.waitForBytesWritten(5000));
    s.disconnectFromHost();
    wait_for_file("from-linux.bin", _payload);

    // A second start without one brings the window forward and ends, the instance running on.
    QCOMPARE(wine({_qlr}), 0);
    QVERIFY(window_shown());
    QCOMPARE(qlr.state(), QProcess::Running);
    QVERIFY(port_answers());

    // The history in the prefix's APPDATA names both, in the download folder of the settings.
    QTRY_VERIFY_WITH_TIMEOUT(read_file(_appdata + "/Plindor/downloads.json").contains("from-linux.bin"),
                             WAIT_MS);
    const QByteArray history = read_file(_appdata + "/Plindor/downloads.json");
    QVERIFY2(history.contains("second-start.bin"), history.constData());
}

void QlrExeTest::browser_registration_in_the_registry() {
    // Chrome and Firefox are there (their profile folders), Edge is not.
    QVERIFY(QDir().mkpath(_local + "/Google/Chrome/User Data"));
    QVERIFY(QDir().mkpath(_appdata + "/Mozilla/Firefox"));
    QDir(_local + "/Microsoft/Edge").removeRecursively();
    const QString chrome = R"(HKCU\Software\Google\Chrome\NativeMessagingHosts\com.quillary.qlr)";
    const QString firefox = R"(HKCU\Software\Mozilla\NativeMessagingHosts\com.quillary.qlr)";
    const QString edge = R"(HKCU\Software\Microsoft\Edge\NativeMessagingHosts\com.quillary.qlr)";

    // Started from a console window, as a user does in cmd, it reports there: one line per browser.
    QByteArray console;
    QCOMPARE(wine({_console_parent, windows_path(_qlr), "--register-browsers"}, &console), 0);
    QStringList manifests;
    for (const QString& key : {chrome, firefox}) {
        QByteArray out;
        QCOMPARE(wine({"reg", "query", key, "/ve"}, &out), 0);
        // The default value names the manifest in the data folder, which names the host below QLR.exe.
        const QRegularExpressionMatch m =
            QRegularExpression(R"(REG_SZ\s+(\S.*\.json))").match(QString::fromUtf8(out));
        QVERIFY2(m.hasMatch(), out.constData());
        const QByteArray manifest = read_file(unix_path(m.captured(1).trimmed()));
        const QJsonObject o = QJsonDocument::fromJson(manifest).object();
        QCOMPARE(o.value("name").toString(), QStringLiteral("com.quillary.qlr"));
        QCOMPARE(o.value("path").toString(), windows_path(_host));
        manifests << m.captured(1).trimmed();
    }
    QVERIFY(wine({"reg", "query", edge, "/ve"}) != 0);
    QCOMPARE(QString::fromUtf8(console), QStringLiteral("Chrome: registered in %1\n"
                                                        "Chromium: not found, skipped\n"
                                                        "Edge: not found, skipped\n"
                                                        "Brave: not found, skipped\n"
                                                        "Firefox: registered in %2\n")
                                             .arg(manifests[0], manifests[1]));

    // Lines sent to a pipe stay there (with Windows' line ends).
    QByteArray piped;
    QCOMPARE(wine({_qlr, "--unregister-browsers"}, &piped), 0);
    QCOMPARE(QString::fromUtf8(piped), QStringLiteral("Chrome: removed from %1\r\n"
                                                      "Chromium: not registered\r\n"
                                                      "Edge: not registered\r\n"
                                                      "Brave: not registered\r\n"
                                                      "Firefox: removed from %2\r\n")
                                           .arg(manifests[0], manifests[1]));
    for (const QString& key : {chrome, firefox})
        QVERIFY(wine({"reg", "query", key, "/ve"}) != 0);
    QCOMPARE(QDir(_appdata + "/Plindor/NativeMessagingHosts").entryList(QDir::Files), QStringList());
}

void QlrExeTest::host_starts_qlr_when_nothing_listens() {
    QVERIFY(!port_answers());
    const QByteArray message =
        QStringLiteral("{\"url\": \"%1\"}").arg(_http->url("/file/from-browser.bin")).toUtf8();
    QByteArray framed(4, '\0');
    qToLittleEndian<qint32>(qint32(message.size()), framed.data());
    QByteArray answer;
    QCOMPARE(wine({_host, "chrome-extension://hkfahpgnfecgolggglghikionpklkcgh/"}, &answer, framed + message),
             0);
    QVERIFY2(answer.contains("\"result\":\"started\"") || answer.contains("\"result\": \"started\""),
             answer.constData());
    // The QLR.exe that the host started takes the URL; it is ended by its Windows process id.
    const auto stop = qScopeGuard([&] {
        const QString pid = instance_pid();
        if (!pid.isEmpty())
            wine({"taskkill", "/F", "/PID", pid});
    });
    wait_for_file("from-browser.bin", _payload);
    QVERIFY(port_answers());
    QVERIFY(window_shown());
}

QTEST_GUILESS_MAIN(QlrExeTest)
#include "tst_qlr_exe_wine.moc"
