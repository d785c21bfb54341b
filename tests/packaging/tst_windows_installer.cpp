// QLR-Setup-<version>.exe as a Windows user runs it, under wine in the tests' prefix: a silent
// install, the installed QLR.exe downloading, a second silent install over the running QLR, and
// the uninstaller. The cases build on each other and run in this order.
//   QLR_WINDOWS_INSTALLER  the installer the build made
//   QLR_WINDOWS_LAYOUT     the layout it was made from (build/windows/QLR)
//   QLR_QUIT               the installer's helper, which also ends the QLR the installer starts
// Every process it starts is ended by its own id; the QLR.exe the installer starts is asked to quit
// by qlr_quit.exe and waited for, and ended by its Windows process id if it stays.
#include "support/http_fixture.h"
#include "windows_install.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <memory>

using namespace windows_install;

namespace {

constexpr int WAIT_MS = Session::WAIT_MS;
const QString CHROME_KEY =
    QStringLiteral(R"(HKCU\Software\Google\Chrome\NativeMessagingHosts\com.quillary.qlr)");
const QString FIREFOX_KEY = QStringLiteral(R"(HKCU\Software\Mozilla\NativeMessagingHosts\com.quillary.qlr)");
const QString EDGE_KEY =
    QStringLiteral(R"(HKCU\Software\Microsoft\Edge\NativeMessagingHosts\com.quillary.qlr)");

// Every file under dir, relative to it, sorted.
QStringList files_under(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

} // namespace

class WindowsInstallerTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void silent_install();
    void installed_program_downloads();
    void second_install_over_the_running_program();
    void uninstall_leaves_nothing_of_ours();

private:
    void wait_for_download(const QString& name);
    // Asks the QLR of the prefix to quit and waits for it; by its Windows id if it stays.
    void quit_qlr();

    const Session _session;
    QString _installer, _layout, _quit;
    QString _appdata, _local, _dir, _downloads;
    QTemporaryDir _tmp;
    QByteArray _payload;
    std::unique_ptr<HttpFixture> _http;
    QProcess _qlr; // the installed QLR.exe this test starts
};

void WindowsInstallerTest::initTestCase() {
    _installer = qEnvironmentVariable("QLR_WINDOWS_INSTALLER");
    _layout = qEnvironmentVariable("QLR_WINDOWS_LAYOUT");
    _quit = qEnvironmentVariable("QLR_QUIT");
    QVERIFY2(_session.usable() && QFileInfo(_installer).isFile() &&
                 QFileInfo(_layout + "/QLR.exe").isFile() && QFileInfo(_quit).isFile(),
             "QLR_WINE, QLR_WINE_DISPLAY, QLR_WINDOWS_INSTALLER, QLR_WINDOWS_LAYOUT and QLR_QUIT are needed");
    QVERIFY(!port_answers());
    _appdata = _session.folder("%APPDATA%");
    _local = _session.folder("%LOCALAPPDATA%");
    QVERIFY(!_appdata.isEmpty() && !_local.isEmpty());
    _dir = _local + "/" + INSTALL_DIR;
    // What an interrupted earlier run left.
    QDir(_dir).removeRecursively();
    _session.run({"reg", "delete", UNINSTALL_KEY, "/f"});
    QDir(_appdata + "/Plindor").removeRecursively();

    // Chrome and Firefox are there (their profile folders), Edge is not.
    QVERIFY(QDir().mkpath(_local + "/Google/Chrome/User Data"));
    QVERIFY(QDir().mkpath(_appdata + "/Mozilla/Firefox"));
    QDir(_local + "/Microsoft/Edge").removeRecursively();

    _downloads = _tmp.filePath("downloads");
    QVERIFY(QDir().mkpath(_downloads));
    // The clipboard is left to the other tests under wine, which share the X server.
    const QString settings =
        QStringLiteral("{\n    \"download_path\": \"%1\",\n    \"check_updates\": false,\n"
                       "    \"usage_ping\": false,\n    \"clipboard_monitor\": false\n}\n")
            .arg(windows_path(_downloads).replace('\\', QStringLiteral("\\\\")));
    QVERIFY(write_file(_appdata + "/Plindor/settings.json", settings.toUtf8()));

    _payload = random_payload(2 * 1024 * 1024 + 5, 26);
    _http = std::make_unique<HttpFixture>();
    _http->server().Get(R"(/file/([^/]+))", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(_payload.toStdString(), "application/octet-stream");
    });
    _http->start();
}

void WindowsInstallerTest::cleanupTestCase() {
    end(_qlr);
    if (port_answers())
        quit_qlr();
}

void WindowsInstallerTest::wait_for_download(const QString& name) {
    const QString path = QDir(_downloads).filePath(name);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() == _payload.size() && read_file(path) == _payload,
                             WAIT_MS);
}

void WindowsInstallerTest::quit_qlr() {
    const QString pid = instance_pid(_appdata);
    if (_session.run({_quit}) != 1 && !pid.isEmpty())
        _session.run({"taskkill", "/F", "/PID", pid});
}

void WindowsInstallerTest::silent_install() {
    QElapsedTimer took;
    took.start();
    QCOMPARE(_session.run({_installer, "/S"}), 0);
    qInfo("silent install: %lld ms", took.elapsed());

    // The layout's files, its uninstaller, nothing else; the program the layout's own.
    QStringList expected = files_under(_layout) << "Uninstall.exe";
    expected.sort();
    QCOMPARE(files_under(_dir), expected);
    for (const QString& f : files_under(_layout))
        QVERIFY2(read_file(_dir + "/" + f) == read_file(_layout + "/" + f), qPrintable(f));
    QCOMPARE(file_version(_dir + "/QLR.exe"), QStringLiteral("2.4.0.0"));
    QByteArray version;
    QCOMPARE(_session.run({_dir + "/QLR.exe", "--version"}, &version), 0);
    QCOMPARE(version.trimmed(), QByteArray("QLR 2.4"));

    // The Start menu's shortcut starts the installed program.
    const QByteArray link = read_file(_appdata + "/" + SHORTCUT);
    QVERIFY(!link.isEmpty());
    QVERIFY(link.contains("QLR.exe") ||
            link.contains(QByteArray(reinterpret_cast<const char*>(u"QLR.exe"), 14)));

    // The entry in the user's installed programs.
    QCOMPARE(reg_value(_session, UNINSTALL_KEY, "DisplayName"), QStringLiteral("Quillary QLR"));
    QCOMPARE(reg_value(_session, UNINSTALL_KEY, "DisplayVersion"), QStringLiteral("2.4"));
    QCOMPARE(reg_value(_session, UNINSTALL_KEY, "Publisher"), QStringLiteral("Quillary"));
    const QString location = reg_value(_session, UNINSTALL_KEY, "InstallLocation");
    QCOMPARE(_session.unix_path(location), _dir);
    QCOMPARE(reg_value(_session, UNINSTALL_KEY, "UninstallString"), "\"" + location + "\\Uninstall.exe\"");
    qint64 bytes = 0;
    for (const QString& f : files_under(_layout))
        bytes += QFileInfo(_layout + "/" + f).size();
    bool ok = false;
    const qint64 kib = reg_value(_session, UNINSTALL_KEY, "EstimatedSize").toLongLong(&ok, 0);
    QVERIFY(ok);
    QCOMPARE(kib, (bytes + 1023) / 1024);

    // The host for the browsers that are there, named in the manifest the key points at.
    for (const QString& key : {CHROME_KEY, FIREFOX_KEY}) {
        const QString manifest = _session.unix_path(reg_value(_session, key, {}));
        const QJsonObject o = QJsonDocument::fromJson(read_file(manifest)).object();
        QCOMPARE(o.value("name").toString(), QStringLiteral("com.quillary.qlr"));
        QCOMPARE(_session.unix_path(o.value("path").toString()), _dir + "/host/veskel_host.exe");
    }
    QVERIFY(!_session.key_exists(EDGE_KEY));
    // Nothing ran before, so nothing is started after.
    QVERIFY(!port_answers());
}

void WindowsInstallerTest::installed_program_downloads() {
    _session.start(_qlr, {_dir + "/QLR.exe", _http->url("/file/installed.bin")});
    QVERIFY(_qlr.waitForStarted(WAIT_MS));
    wait_for_download("installed.bin");
    QTRY_VERIFY_WITH_TIMEOUT(port_answers(), WAIT_MS);
}

void WindowsInstallerTest::second_install_over_the_running_program() {
    QVERIFY(_qlr.state() == QProcess::Running && port_answers());
    const QString before = instance_pid(_appdata);
    QElapsedTimer took;
    took.start();
    QCOMPARE(_session.run({_installer, "/S"}), 0);
    qInfo("second silent install over the running QLR: %lld ms", took.elapsed());
    // The running QLR quit the normal way before its files were replaced...
    QVERIFY(_qlr.state() == QProcess::NotRunning || _qlr.waitForFinished(WAIT_MS));
    QCOMPARE(_qlr.exitStatus(), QProcess::NormalExit);
    QCOMPARE(_qlr.exitCode(), 0);
    QVERIFY(read_file(_appdata + "/Plindor/downloads.json").contains("installed.bin"));
    // ...and the installed one runs again and takes downloads.
    QTRY_VERIFY_WITH_TIMEOUT(
        port_answers() && !instance_pid(_appdata).isEmpty() && instance_pid(_appdata) != before, WAIT_MS);
    QCOMPARE(_session.run({_dir + "/QLR.exe", _http->url("/file/after-update.bin")}), 0);
    wait_for_download("after-update.bin");
    QCOMPARE(_session.run({_quit}), 1);
    QVERIFY(!port_answers());
}

void WindowsInstallerTest::uninstall_leaves_nothing_of_ours() {
    QElapsedTimer took;
    took.start();
    QCOMPARE(_session.run({_dir + "/Uninstall.exe", "/S"}), 0);
    // The uninstaller runs on from a copy of itself in the temporary folder.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(_dir), WAIT_MS);
    qInfo("uninstall: %lld ms", took.elapsed());
    QVERIFY(!QFileInfo::exists(_appdata + "/" + SHORTCUT));
    QVERIFY(wait_until([this] { return !_session.key_exists(UNINSTALL_KEY); }, WAIT_MS));
    for (const QString& key : {CHROME_KEY, FIREFOX_KEY, EDGE_KEY})
        QVERIFY2(!_session.key_exists(key), qPrintable(key));
    QCOMPARE(QDir(_appdata + "/Plindor/NativeMessagingHosts").entryList(QDir::Files), QStringList());
    // The data folder and the downloads stay.
    QVERIFY(read_file(_appdata + "/Plindor/settings.json").contains("download_path"));
    QVERIFY(read_file(_appdata + "/Plindor/downloads.json").contains("after-update.bin"));
    QCOMPARE(read_file(_downloads + "/installed.bin"), _payload);
}

QTEST_GUILESS_MAIN(WindowsInstallerTest)
#include "tst_windows_installer.moc"
