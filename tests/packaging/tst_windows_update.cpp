// The update end to end under wine: QLR 2.4 installed by its installer checks a loopback HTTPS
// server (its CA imported into the prefix's trusted roots), is answered "Update Now" as a user
// would, downloads the 2.5 installer, checks it against the signed manifest, starts it with /SILENT
// and quits; 2.5 ends up installed and running. Offers that must not install change nothing. Both
// installers come from test builds of QLR.exe that differ from the shipping one only in their
// version and their update settings (this host and port, the test key).
//   QLR_UPDATE_OLD_INSTALLER, QLR_UPDATE_NEW_INSTALLER  the 2.4 and 2.5 installers
//   QLR_UPDATE_TEST_PORT  the port their update host names
//   QLR_CERT_STORE        puts the test CA into the prefix's trusted roots and takes it out again
//   QLR_QUIT              the installer's helper, which also ends a QLR the test did not start
#include "update/update_test_support.h"
#include "windows_install.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <memory>
#include <mutex>

using namespace windows_install;

namespace {

constexpr int WAIT_MS = Session::WAIT_MS;
const QString DIALOG = QStringLiteral("Update Available");

} // namespace

class WindowsUpdateTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void offers_that_change_nothing_data();
    void offers_that_change_nothing();
    void update_installs_and_starts_the_new_version();

private:
    // What the update server answers from now on, with its counts back at 0.
    void serve(const QByteArray& manifest, const QByteArray& installer);
    int requests(const std::string& path);
    // A manifest of the new installer offered as `version`, signed over `signed_version`.
    QByteArray manifest(const QString& version, const QString& signed_version) const;
    QString installed_version() const { return file_version(_dir + "/QLR.exe"); }
    QStringList installers_in_temp() const {
        return QDir(_temp).entryList({"*_QLR_Update.exe"}, QDir::Files | QDir::Hidden);
    }
    void start_installed_qlr();
    // Waits for the update dialog and answers it with its default button, "Update Now"; the
    // dialog's window, empty when none came.
    QString answer_update_now();
    void quit_qlr();

    const Session _session;
    const TestSigningKey _key{UPDATE_TEST_PRIVATE_KEY};
    QString _old_installer, _new_installer, _cert_store, _quit;
    QString _appdata, _local, _temp, _dir;
    QByteArray _new_bytes;
    QTemporaryDir _tmp;
    TestCertificate _cert;
    std::unique_ptr<HttpsFixture> _https;
    std::mutex _mutex;
    QByteArray _manifest, _installer;
    std::map<std::string, int> _requests;
    QProcess _qlr; // the installed QLR.exe this test starts
};

void WindowsUpdateTest::initTestCase() {
    _old_installer = qEnvironmentVariable("QLR_UPDATE_OLD_INSTALLER");
    _new_installer = qEnvironmentVariable("QLR_UPDATE_NEW_INSTALLER");
    _cert_store = qEnvironmentVariable("QLR_CERT_STORE");
    _quit = qEnvironmentVariable("QLR_QUIT");
    const int port = qEnvironmentVariableIntValue("QLR_UPDATE_TEST_PORT");
    QVERIFY2(_session.usable() && QFileInfo(_old_installer).isFile() && QFileInfo(_new_installer).isFile() &&
                 QFileInfo(_cert_store).isFile() && QFileInfo(_quit).isFile() && port > 0,
             "QLR_WINE, QLR_WINE_DISPLAY, QLR_UPDATE_OLD_INSTALLER, QLR_UPDATE_NEW_INSTALLER, "
             "QLR_UPDATE_TEST_PORT, QLR_CERT_STORE and QLR_QUIT are needed");
    QVERIFY(!port_answers());
    _new_bytes = read_file(_new_installer);
    _appdata = _session.folder("%APPDATA%");
    _local = _session.folder("%LOCALAPPDATA%");
    _temp = _session.folder("%TEMP%");
    QVERIFY(!_appdata.isEmpty() && !_local.isEmpty() && !_temp.isEmpty());
    _dir = _local + "/" + INSTALL_DIR;
    QDir(_dir).removeRecursively();
    _session.run({"reg", "delete", UNINSTALL_KEY, "/f"});
    QDir(_appdata + "/Plindor").removeRecursively();
    for (const QString& left : installers_in_temp())
        QFile::remove(_temp + "/" + left);

    _cert = make_loopback_certificate(_tmp.path());
    QCOMPARE(_session.run({_cert_store, "add", windows_path(_cert.cert_file)}), 0);
    _https = std::make_unique<HttpsFixture>(_cert);
    _https->server().Get(R"(/(qlr/version\.json|QLR-Setup\.exe))", [this](const httplib::Request& req,
                                                                          httplib::Response& res) {
        std::lock_guard lock(_mutex);
        ++_requests[req.path];
        const QByteArray& body = req.path == "/qlr/version.json" ? _manifest : _installer;
        res.set_content(body.toStdString(), "application/octet-stream");
    });
    _https->start(port);

    QElapsedTimer took;
    took.start();
    QCOMPARE(_session.run({_old_installer, "/S"}), 0);
    qInfo("silent install of 2.4: %lld ms", took.elapsed());
    QCOMPARE(installed_version(), QStringLiteral("2.4.0.0"));
}

void WindowsUpdateTest::cleanupTestCase() {
    end(_qlr);
    if (port_answers())
        quit_qlr();
    if (QFileInfo::exists(_dir + "/Uninstall.exe")) {
        _session.run({_dir + "/Uninstall.exe", "/S"});
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(_dir), WAIT_MS);
    }
    if (!_cert.cert_file.isEmpty())
        _session.run({_cert_store, "remove", windows_path(_cert.cert_file)});
}

void WindowsUpdateTest::serve(const QByteArray& manifest, const QByteArray& installer) {
    std::lock_guard lock(_mutex);
    _manifest = manifest;
    _installer = installer;
    _requests.clear();
}

int WindowsUpdateTest::requests(const std::string& path) {
    std::lock_guard lock(_mutex);
    return _requests[path];
}

QByteArray WindowsUpdateTest::manifest(const QString& version, const QString& signed_version) const {
    UpdateOffer offer = _key.offer(signed_version, _https->url("/QLR-Setup.exe"), _new_bytes);
    return QStringLiteral("{\"version\": \"%1\", \"release\": %2, \"size\": %3, \"sha256\": \"%4\", "
                          "\"signature\": \"%5\", \"download_url\": \"%6\", \"notes\": \"Test release\"}")
        .arg(version)
        .arg(offer.release)
        .arg(offer.size)
        .arg(offer.sha256, offer.signature, offer.download_url)
        .toUtf8();
}

void WindowsUpdateTest::start_installed_qlr() {
    // Fresh settings: updates on, no ping, and the clipboard left to the other tests under wine.
    QVERIFY(write_file(_appdata + "/Plindor/settings.json",
                       "{\n    \"check_updates\": true,\n    \"usage_ping\": false,\n    "
                       "\"clipboard_monitor\": false\n}\n"));
    _session.start(_qlr, {_dir + "/QLR.exe"});
    QVERIFY(_qlr.waitForStarted(WAIT_MS));
    QTRY_VERIFY_WITH_TIMEOUT(port_answers(), WAIT_MS);
}

QString WindowsUpdateTest::answer_update_now() {
    const QDeadlineTimer deadline(WAIT_MS);
    QStringList shown;
    if (!wait_until([&] { return !(shown = windows_titled(_session.display, DIALOG)).isEmpty(); }, WAIT_MS))
        return {};
    const QString dialog = shown.last();
    // Answered once what follows shows: another window of that title (the progress dialog or the
    // refusal), the installer's download, or 2.4 ending. A window list without the dialog is no
    // proof, as a search under load sometimes finds nothing at all.
    const auto answered = [&] {
        const QStringList now = windows_titled(_session.display, DIALOG);
        return (!now.isEmpty() && !now.contains(dialog)) || requests("/QLR-Setup.exe") > 0 ||
               _qlr.state() == QProcess::NotRunning;
    };
    // A key pressed while the window is still being mapped can miss it (seen under load): pressed
    // again while nothing follows.
    while (!deadline.hasExpired()) {
        if (!press_return(_session.display, dialog))
            QTest::qWait(200);
        else if (wait_until(answered, 5000))
            return dialog;
    }
    return {};
}

void WindowsUpdateTest::quit_qlr() {
    const QString pid = instance_pid(_appdata);
    if (_session.run({_quit}) != 1 && !pid.isEmpty())
        _session.run({"taskkill", "/F", "/PID", pid});
}

void WindowsUpdateTest::offers_that_change_nothing_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("signed_version");
    QTest::addColumn<bool>("bytes_changed");
    QTest::addColumn<bool>("asks");     // the update dialog comes up
    QTest::addColumn<int>("downloads"); // installer requests
    QTest::newRow("an older version") << "2.3"
                                      << "2.3" << false << false << 0;
    QTest::newRow("signed for another version") << "2.5"
                                                << "2.6" << false << true << 0;
    QTest::newRow("an installer with another hash") << "2.5"
                                                    << "2.5" << true << true << 1;
}

void WindowsUpdateTest::offers_that_change_nothing() {
    QFETCH(QString, version);
    QFETCH(QString, signed_version);
    QFETCH(bool, bytes_changed);
    QFETCH(bool, asks);
    QFETCH(int, downloads);
    QByteArray installer = _new_bytes;
    if (bytes_changed)
        installer[installer.size() / 2] = char(installer[installer.size() / 2] ^ 1);
    serve(manifest(version, signed_version), installer);

    start_installed_qlr();
    const auto stop = qScopeGuard([this] {
        quit_qlr();
        end(_qlr);
    });
    QTRY_VERIFY_WITH_TIMEOUT(requests("/qlr/version.json") == 1, WAIT_MS);
    if (asks) {
        const QString dialog = answer_update_now();
        QVERIFY(!dialog.isEmpty());
        // The refusal is said in a warning box of the same title, once a download has been
        // refused and removed (the progress dialog, which has that title too, is gone by then).
        QString seen; // what was there at the last look, for the failure's message
        QVERIFY2(wait_until(
                     [&] {
                         const int fetched = requests("/QLR-Setup.exe");
                         const QStringList left = installers_in_temp();
                         const QStringList shown = windows_titled(_session.display, DIALOG);
                         seen = QStringLiteral("%1 downloads, in TEMP [%2], windows [%3] (the update's %4)")
                                    .arg(fetched)
                                    .arg(left.join(", "), shown.join(", "), dialog);
                         return fetched == downloads && left.isEmpty() && shown.size() == 1 &&
                                shown[0] != dialog;
                     },
                     WAIT_MS),
                 qPrintable(seen));
    } else {
        // Nothing is offered: no dialog in the time one would have taken.
        QTest::qWait(2000);
        QCOMPARE(windows_titled(_session.display, DIALOG), QStringList());
    }
    QCOMPARE(requests("/QLR-Setup.exe"), downloads);
    QVERIFY(_qlr.state() == QProcess::Running);
    QCOMPARE(installers_in_temp(), QStringList());
    QCOMPARE(installed_version(), QStringLiteral("2.4.0.0"));
    QCOMPARE(reg_value(_session, UNINSTALL_KEY, "DisplayVersion"), QStringLiteral("2.4"));
}

void WindowsUpdateTest::update_installs_and_starts_the_new_version() {
    serve(manifest("2.5", "2.5"), _new_bytes);
    start_installed_qlr();
    const QString old_pid = instance_pid(_appdata);
    QVERIFY(!answer_update_now().isEmpty());
    QElapsedTimer took;
    took.start();
    // 2.4 fetches and checks the installer, starts it and quits the normal way...
    QVERIFY(_qlr.waitForFinished(WAIT_MS));
    QCOMPARE(_qlr.exitCode(), 0);
    QCOMPARE(requests("/QLR-Setup.exe"), 1);
    // ...and the installer puts 2.5 in its place and starts it.
    QVERIFY(wait_until([&] { return !windows_titled(_session.display, "Quillary QLR v2.5").isEmpty(); },
                       WAIT_MS));
    qInfo("from 2.4 quitting to 2.5 shown: %lld ms", took.elapsed());
    QTRY_VERIFY_WITH_TIMEOUT(port_answers(), WAIT_MS);
    QVERIFY(instance_pid(_appdata) != old_pid);
    QCOMPARE(installed_version(), QStringLiteral("2.5.0.0"));
    QByteArray version;
    QCOMPARE(_session.run({_dir + "/QLR.exe", "--version"}, &version), 0);
    QCOMPARE(version.trimmed(), QByteArray("QLR 2.5"));
    QCOMPARE(reg_value(_session, UNINSTALL_KEY, "DisplayVersion"), QStringLiteral("2.5"));
    // The installer that ran is removed once it has ended: by 2.5 as it checks for updates.
    QTRY_COMPARE_WITH_TIMEOUT(installers_in_temp(), QStringList(), WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(requests("/qlr/version.json") == 2, WAIT_MS);
    QCOMPARE(_session.run({_quit}), 1);
}

QTEST_GUILESS_MAIN(WindowsUpdateTest)
#include "tst_windows_update.moc"
