// The Debian package as a user gets it: built by scripts/package.sh from this build, checked by
// Debian's tools, installed with dpkg into a throw-away root, its QLR and host run from there
// against a loopback server, and removed again.
#include "app/instance_lock.h"
#include "support/http_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <filesystem>

namespace {

constexpr int WAIT_MS = 30000;
const QString PACKAGE = QStringLiteral("quillary-qlr");
const QString HOST = QStringLiteral("/usr/lib/quillary-qlr/veskel_host");
const QString CHROMIUM_ORIGIN = QStringLiteral("chrome-extension://hkfahpgnfecgolggglghikionpklkcgh/");

struct Run {
    int code = -1;
    QByteArray output; // standard output and standard error together
};

Run run(const QString& program, const QStringList& args, const QProcessEnvironment& env = {}) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAll()};
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QJsonObject read_json(const QString& path) {
    return QJsonDocument::fromJson(read_file(path)).object();
}

// Distinct bytes per file, so a file that arrives under the wrong name or cut short shows.
QByteArray file_bytes(int seed, int size) {
    QByteArray out(size, '\0');
    quint32 x = 2463534242u + quint32(seed);
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return out;
}

// Every file and link under dir, relative to it.
QStringList files_under(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

} // namespace

class DebPackageTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void checked_by_debian_tools_data();
    void checked_by_debian_tools();
    void relations_hold_on_this_machine();
    void installed_layout_data();
    void installed_layout();
    void browser_manifests_name_the_installed_host();
    void installed_programs_download();
    void registration_from_the_installed_program();
    void removal_leaves_only_the_users_data();
    void cleanupTestCase();

private:
    QString in_root(const QString& path) const { return _root.path() + path; }
    QProcessEnvironment user_env() const;
    // The installed host started as Chromium starts it: the origin as its argument, its own
    // folder as the working folder, one native message on standard input. Returns its answer.
    QByteArray run_host_as_browser(const QString& url);
    // Whether the download folder holds exactly these bytes under this name (waits for them).
    bool file_arrived(const QString& name, const QByteArray& bytes);
    // Ends the QLR that holds the user's instance lock, by its id.
    void end_running_qlr();

    QTemporaryDir _out;
    QTemporaryDir _root;
    QTemporaryDir _home;
    QString _deb;
    QString _extracted;
    HttpFixture _http;
    QList<QByteArray> _bytes;
    std::unique_ptr<QProcess> _qlr;
};

void DebPackageTest::initTestCase() {
    QElapsedTimer timer;
    timer.start();
    const Run built =
        run(QStringLiteral("bash"), {QStringLiteral(QLR_SOURCE_DIR "/scripts/package.sh"), "--build-dir",
                                     QStringLiteral(QLR_BUILD_DIR), "--out", _out.path()});
    QVERIFY2(built.code == 0, built.output.constData());
    _deb = QString::fromUtf8(built.output.trimmed().split('\n').last());
    QVERIFY2(QFileInfo(_deb).fileName().startsWith(PACKAGE + "_") && QFile::exists(_deb), qPrintable(_deb));
    qInfo("package %s: %lld bytes, built in %lld ms", qPrintable(QFileInfo(_deb).fileName()),
          QFileInfo(_deb).size(), timer.restart());

    _extracted = _out.path() + "/extracted";
    QCOMPARE(run("dpkg-deb", {"-x", _deb, _extracted}).code, 0);

    // An empty dpkg database of its own: dpkg installs and removes only there. The root lacks the
    // libraries the package depends on, which this machine has.
    for (const char* dir : {"/var/lib/dpkg/info", "/var/lib/dpkg/updates", "/var/lib/dpkg/triggers"})
        QVERIFY(QDir().mkpath(in_root(dir)));
    QFile status(in_root("/var/lib/dpkg/status"));
    QVERIFY(status.open(QIODevice::WriteOnly));
    status.close();
    const Run installed = run("dpkg", {"--root=" + _root.path(), "--force-not-root", "--force-depends",
                                       "--force-unsafe-io", "-i", _deb});
    QVERIFY2(installed.code == 0, installed.output.constData());
    qInfo("installed in %lld ms", timer.restart());

    for (int i = 0; i < 3; ++i) {
        _bytes << file_bytes(i, 300000 + i * 7919);
        const QByteArray body = _bytes.last();
        _http.server().Get("/file" + std::to_string(i) + ".bin",
                           [body](const httplib::Request&, httplib::Response& res) {
                               res.set_content(body.toStdString(), "application/octet-stream");
                           });
    }
    _http.start();
    // A home of its own, with the download folder named in the settings and no clipboard watch.
    QVERIFY(QDir().mkpath(_home.path() + "/.config/Plindor") && QDir().mkpath(_home.path() + "/Downloads"));
    QFile settings(_home.path() + "/.config/Plindor/settings.json");
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(QJsonDocument(QJsonObject{{"download_path", _home.path() + "/Downloads"},
                                             {"clipboard_monitor", false}})
                       .toJson());
}

QProcessEnvironment DebPackageTest::user_env() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", _home.path());
    for (const char* name : {"APPDATA", "XDG_CONFIG_HOME", "QLR_RESOURCES"})
        env.remove(name);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", _out.path());
    return env;
}

void DebPackageTest::checked_by_debian_tools_data() {
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    // lintian fails on errors; its warnings and notes are printed with the result.
    QTest::newRow("lintian") << "lintian"
                             << QStringList{"--fail-on", "error", "--pedantic", "--display-info"};
    QTest::newRow("desktop-file-validate")
        << "desktop-file-validate" << QStringList{"usr/share/applications/com.quillary.qlr.desktop"};
    QTest::newRow("appstreamcli") << "appstreamcli"
                                  << QStringList{"validate", "--no-net",
                                                 "usr/share/metainfo/com.quillary.qlr.metainfo.xml"};
}

void DebPackageTest::checked_by_debian_tools() {
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    for (QString& a : arguments)
        if (a.startsWith("usr/"))
            a = _extracted + '/' + a;
    if (tool == "lintian")
        arguments << _deb;
    const Run r = run(tool, arguments);
    qInfo("%s said: %s", qPrintable(tool), r.output.trimmed().isEmpty() ? "nothing" : r.output.constData());
    QVERIFY2(r.code == 0, r.output.constData());
}

void DebPackageTest::relations_hold_on_this_machine() {
    // dpkg installed into the root without them: each one must name a package, at a version, that
    // this machine (the Debian the package is built for, with the run packages) has.
    const Run control = run("dpkg-deb", {"--field", _deb, "Depends", "Recommends"});
    QCOMPARE(control.code, 0);
    const QString fields = QString::fromUtf8(control.output);
    const QRegularExpression relation(R"(([a-z0-9][a-z0-9+.-]*)(?:\s*\(([<>=]+)\s*([^)]+)\))?)");
    for (const QString& line : fields.split('\n', Qt::SkipEmptyParts))
        for (const QString& item : line.section(':', 1).split(',', Qt::SkipEmptyParts)) {
            const auto m = relation.match(item.trimmed());
            QVERIFY2(m.hasMatch(), qPrintable(item));
            const Run installed = run("dpkg-query", {"-W", "-f=${Version}", m.captured(1)});
            QVERIFY2(installed.code == 0, qPrintable(m.captured(1) + " is not installed here"));
            if (!m.captured(2).isEmpty())
                QVERIFY2(run("dpkg", {"--compare-versions", QString::fromUtf8(installed.output),
                                      m.captured(2), m.captured(3)})
                                 .code == 0,
                         qPrintable(item));
        }
    QVERIFY2(fields.contains("libqt6widgets6") && fields.contains("libcurl4"), qPrintable(fields));
}

void DebPackageTest::installed_layout_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("link"); // what a link points at, empty for a file
    QTest::addColumn<bool>("executable");
    QTest::newRow("QLR") << "/usr/bin/QLR"
                         << "" << true;
    QTest::newRow("qlr") << "/usr/bin/qlr"
                         << "QLR" << true;
    QTest::newRow("qlr-get") << "/usr/bin/qlr-get"
                             << "" << true;
    QTest::newRow("host") << HOST << "" << true;
    QTest::newRow("resource base") << "/usr/share/quillary-qlr/resources/themes/dark_theme.qss"
                                   << "" << false;
    QTest::newRow("tray image") << "/usr/share/quillary-qlr/resources/src/static/data/128.png"
                                << "" << false;
    QTest::newRow("desktop entry") << "/usr/share/applications/com.quillary.qlr.desktop"
                                   << "" << false;
    QTest::newRow("metainfo") << "/usr/share/metainfo/com.quillary.qlr.metainfo.xml"
                              << "" << false;
    for (const char* size :
         {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256", "512x512"})
        QTest::newRow(size) << QString("/usr/share/icons/hicolor/%1/apps/com.quillary.qlr.png").arg(size)
                            << "" << false;
    QTest::newRow("scalable icon") << "/usr/share/icons/hicolor/scalable/apps/com.quillary.qlr.svg"
                                   << "" << false;
    QTest::newRow("manual") << "/usr/share/man/man1/QLR.1.gz"
                            << "" << false;
    QTest::newRow("manual of qlr") << "/usr/share/man/man1/qlr.1.gz"
                                   << "QLR.1.gz" << false;
    QTest::newRow("chromium extension") << "/usr/share/quillary-qlr/extension/manifest.json"
                                        << "" << false;
    QTest::newRow("firefox extension") << "/usr/share/quillary-qlr/extension-firefox/manifest.json"
                                       << "" << false;
    const QString chromium_family = "/usr/share/quillary-qlr/native-messaging-hosts/com.quillary.qlr.json";
    QTest::newRow("Chromium's host") << "/etc/chromium/native-messaging-hosts/com.quillary.qlr.json"
                                     << chromium_family << false;
    QTest::newRow("Chrome's host") << "/etc/opt/chrome/native-messaging-hosts/com.quillary.qlr.json"
                                   << chromium_family << false;
    QTest::newRow("Firefox's host") << "/usr/lib/mozilla/native-messaging-hosts/com.quillary.qlr.json"
                                    << "" << false;
}

void DebPackageTest::installed_layout() {
    QFETCH(QString, path);
    QFETCH(QString, link);
    QFETCH(bool, executable);
    const QFileInfo info(in_root(path));
    QVERIFY2(info.exists() || info.isSymLink(), qPrintable(path));
    std::error_code ec;
    const QString target =
        QString::fromStdString(std::filesystem::read_symlink(in_root(path).toStdString(), ec));
    QCOMPARE(target, link);
    // A link to an absolute path points into the real system: its target is checked in the root.
    QVERIFY2(QFileInfo(link.startsWith('/') ? in_root(link) : info.absoluteFilePath()).isFile(),
             qPrintable(path));
    QCOMPARE(info.isExecutable(), executable);
}

void DebPackageTest::browser_manifests_name_the_installed_host() {
    const QJsonObject chromium =
        read_json(in_root("/usr/share/quillary-qlr/native-messaging-hosts/com.quillary.qlr.json"));
    const QJsonObject firefox =
        read_json(in_root("/usr/lib/mozilla/native-messaging-hosts/com.quillary.qlr.json"));
    for (const QJsonObject& m : {chromium, firefox}) {
        QCOMPARE(m.value("name").toString(), QString("com.quillary.qlr"));
        QCOMPARE(m.value("path").toString(), HOST);
        QCOMPARE(m.value("type").toString(), QString("stdio"));
    }
    QCOMPARE(chromium.value("allowed_origins").toVariant(), QVariant(QVariantList{CHROMIUM_ORIGIN}));
    QCOMPARE(firefox.value("allowed_extensions").toVariant(), QVariant(QVariantList{"qlr@quillary"}));
}

QByteArray DebPackageTest::run_host_as_browser(const QString& url) {
    // The manifest as Chromium finds it: the link in /etc, followed inside the root.
    const QString link = in_root("/etc/chromium/native-messaging-hosts/com.quillary.qlr.json");
    const QString manifest =
        in_root(QString::fromStdString(std::filesystem::read_symlink(link.toStdString())));
    const QString host = in_root(read_json(manifest).value("path").toString());
    QProcess p;
    p.setProcessEnvironment(user_env());
    p.setWorkingDirectory(QFileInfo(host).absolutePath());
    // Files, not pipes: a QLR that the host starts inherits them and outlives the host.
    const QString answer = _out.path() + "/host-answer";
    p.setStandardOutputFile(answer);
    p.setStandardErrorFile(_out.path() + "/host-errors");
    p.start(host, {CHROMIUM_ORIGIN});
    if (!p.waitForStarted(WAIT_MS))
        return "not started";
    const QByteArray message = QJsonDocument(QJsonObject{{"url", url}}).toJson(QJsonDocument::Compact);
    const qint32 length = qint32(message.size());
    p.write(QByteArray(reinterpret_cast<const char*>(&length), 4) + message);
    p.closeWriteChannel();
    if (!p.waitForFinished(WAIT_MS)) {
        p.kill();
        p.waitForFinished();
        return "no answer in time";
    }
    return read_file(answer).mid(4);
}

bool DebPackageTest::file_arrived(const QString& name, const QByteArray& bytes) {
    const QString path = _home.path() + "/Downloads/" + name;
    (void)QTest::qWaitFor([&] { return QFileInfo(path).size() == bytes.size(); }, WAIT_MS);
    if (read_file(path) == bytes)
        return true;
    qWarning("%s did not arrive; in Downloads: %s; QLR said: %s", qPrintable(name),
             qPrintable(files_under(_home.path() + "/Downloads").join(", ")),
             read_file(_out.path() + "/qlr-errors").constData());
    return false;
}

void DebPackageTest::end_running_qlr() {
    const std::string lock = (_home.path() + "/.config/Plindor/instance.lock").toStdString();
    const auto holder = InstanceLock::live_holder(lock);
    QVERIFY(holder && holder->pid > 0);
    // The process the lock names is the installed program.
    QCOMPARE(QFileInfo(QString("/proc/%1/exe").arg(holder->pid)).symLinkTarget(), in_root("/usr/bin/QLR"));
    ::kill(pid_t(holder->pid), SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(!InstanceLock::live_holder(lock), WAIT_MS);
}

void DebPackageTest::installed_programs_download() {
    // The installed QLR with a URL on its command line.
    _qlr = std::make_unique<QProcess>();
    _qlr->setProcessEnvironment(user_env());
    _qlr->setStandardOutputFile(_out.path() + "/qlr-output");
    _qlr->setStandardErrorFile(_out.path() + "/qlr-errors");
    _qlr->start(in_root("/usr/bin/QLR"), {_http.url("/file0.bin")});
    QVERIFY(_qlr->waitForStarted(WAIT_MS));
    QVERIFY(file_arrived("file0.bin", _bytes[0]));

    // The host hands the next URL to that running QLR...
    QCOMPARE(run_host_as_browser(_http.url("/file1.bin")), QByteArray(R"({"result":"delivered"})"));
    QVERIFY(file_arrived("file1.bin", _bytes[1]));
    end_running_qlr();
    QVERIFY(_qlr->state() == QProcess::NotRunning || _qlr->waitForFinished(WAIT_MS));
    QCOMPARE(_qlr->exitCode(), 0);
    // It found its resource base in the installed tree: no stylesheet was missing.
    const QByteArray errors = read_file(_out.path() + "/qlr-errors");
    QVERIFY2(!errors.contains("not found"), errors.constData());

    // ...and with none running, starts the installed QLR with it.
    QCOMPARE(run_host_as_browser(_http.url("/file2.bin")), QByteArray(R"({"result":"started"})"));
    QVERIFY(file_arrived("file2.bin", _bytes[2]));
    end_running_qlr();
}

void DebPackageTest::registration_from_the_installed_program() {
    // The per-user registration of the installed program (through the lowercase link) names the
    // installed host, with what the package's system-wide manifests allow.
    QVERIFY(QDir().mkpath(_home.path() + "/.config/chromium") && QDir().mkpath(_home.path() + "/.mozilla"));
    const Run reg = run(in_root("/usr/bin/qlr"), {"--register-browsers"}, user_env());
    QVERIFY2(reg.code == 0, reg.output.constData());
    const QList<std::pair<QString, QString>> pairs = {
        {"/.config/chromium/NativeMessagingHosts/com.quillary.qlr.json",
         "/usr/share/quillary-qlr/native-messaging-hosts/com.quillary.qlr.json"},
        {"/.mozilla/native-messaging-hosts/com.quillary.qlr.json",
         "/usr/lib/mozilla/native-messaging-hosts/com.quillary.qlr.json"}};
    for (const auto& [user, system] : pairs) {
        QJsonObject own = read_json(_home.path() + user);
        QJsonObject packaged = read_json(in_root(system));
        QCOMPARE(own.take("path").toString(), in_root(HOST));
        packaged.remove("path");
        QCOMPARE(own, packaged);
    }
    const Run unreg = run(in_root("/usr/bin/qlr"), {"--unregister-browsers"}, user_env());
    QVERIFY2(unreg.code == 0, unreg.output.constData());
}

void DebPackageTest::removal_leaves_only_the_users_data() {
    // A plain removal, not a purge: the package has no configuration files that would stay.
    const Run removed =
        run("dpkg", {"--root=" + _root.path(), "--force-not-root", "--force-unsafe-io", "--remove", PACKAGE});
    QVERIFY2(removed.code == 0, removed.output.constData());
    for (const QString& f : files_under(_root.path()))
        QVERIFY2(f.startsWith("var/lib/dpkg/"), qPrintable(f));
    // The programs wrote only into the data folder and the downloads (the browser folders were the
    // test's, emptied by --unregister-browsers).
    for (const QString& f : files_under(_home.path()))
        QVERIFY2(f.startsWith(".config/Plindor/") || f.startsWith("Downloads/"), qPrintable(f));
    QCOMPARE(files_under(_home.path() + "/Downloads"), (QStringList{"file0.bin", "file1.bin", "file2.bin"}));
}

void DebPackageTest::cleanupTestCase() {
    // A QLR left by a failed step holds the lock: end it by its id.
    const auto holder =
        InstanceLock::live_holder((_home.path() + "/.config/Plindor/instance.lock").toStdString());
    if (holder && holder->pid > 0)
        ::kill(pid_t(holder->pid), SIGKILL);
    if (_qlr && _qlr->state() != QProcess::NotRunning) {
        _qlr->kill();
        _qlr->waitForFinished();
    }
}

QTEST_GUILESS_MAIN(DebPackageTest)
#include "tst_deb_package.moc"
