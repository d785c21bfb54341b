// The extension in a real headless Chromium: a temporary home whose ~/.config/chromium is the
// browser's profile, the unpacked extension, the host registered there by QLR --register-browsers,
// and pages on a loopback server whose links start downloads. Each case ends with the file in
// exactly one place: QLR's download folder or the browser's.
//
// Environment: QLR_PROGRAM (the built QLR, with host/veskel_host beside it), QLR_EXTENSION_DIR,
// and chromium on PATH (or QLR_CHROMIUM naming it).
#include "app/instance_lock.h"
#include "intake/browser_registration.h"
#include "support/http_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr int WAIT_MS = 30000;
const QByteArray SECRET = "s3ss10n-7f3a9c";
constexpr const char* EXTENSION_ID = CHROMIUM_EXTENSION_ID;

QByteArray payload() {
    QByteArray bytes(256 * 1024, '\0');
    quint32 x = 2463534242u;
    for (char& c : bytes) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = char(x);
    }
    return bytes;
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every process whose command line names `marker` (Chromium's helpers that leave its process
// group, such as the crash handler, name the profile folder).
QList<pid_t> processes_naming(const QString& marker) {
    QList<pid_t> out;
    const QByteArray needle = marker.toLocal8Bit();
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool ok = false;
        const pid_t pid = pid_t(entry.toInt(&ok));
        if (ok && pid != ::getpid() && read_file("/proc/" + entry + "/cmdline").contains(needle))
            out << pid;
    }
    return out;
}

bool alive(pid_t pid) {
    return ::kill(pid, 0) == 0 && !read_file(QString("/proc/%1/stat").arg(pid)).contains(") Z ");
}

// One request to Chromium's DevTools endpoint; the body, or empty. It answers HTTP/1.1 only and
// keeps the connection open, so the body ends by its length.
QByteArray devtools(quint16 port, const QByteArray& method, const QByteArray& target) {
    QTcpSocket s;
    s.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!s.waitForConnected(2000))
        return {};
    s.write(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    QByteArray all;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
        const qsizetype end = all.indexOf("\r\n\r\n");
        if (end >= 0) {
            const qsizetype at = all.toLower().indexOf("content-length:");
            const qsizetype line_end = all.indexOf("\r\n", at);
            const qsizetype length =
                at >= 0 && at < end ? all.mid(at + 15, line_end - at - 15).trimmed().toLongLong() : 0;
            if (all.size() - end - 4 >= length)
                return all.mid(end + 4, length);
        }
        if (!s.waitForReadyRead(500) && s.state() != QAbstractSocket::ConnectedState)
            break;
        all += s.readAll();
    }
    return {};
}

} // namespace

class TestBrowserExtension : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void downloads_with_qlr_running_data();
    void downloads_with_qlr_running();
    void qlr_started_by_the_host();
    void host_missing_or_failing_data();
    void host_missing_or_failing();
    void cookie_and_referrer_reach_the_server();
    void cookies_the_browser_withheld_data();
    void cookies_the_browser_withheld();
    void firefox_hands_a_download_to_qlr();

private:
    QString home() const { return dir_->path(); }
    QString profile() const { return home() + "/.config/chromium"; }
    QString browser_downloads() const { return home() + "/Downloads"; }
    QString qlr_downloads() const { return home() + "/qlr-downloads"; }
    QString data_folder() const { return home() + "/appdata/Plindor"; }
    QProcessEnvironment environment() const;
    void register_host();
    void start_qlr();
    // Starts the browser and waits until the extension's popup, opened as a tab, shows `state`:
    // the service worker has then run (its listeners are registered) and asked the host.
    void start_chromium(const QString& state);
    void open_page(const QString& path);
    quint16 devtools_port() const;
    // Ends Chromium's whole process group and its helpers, and every QLR of this home, by id.
    void end_processes();
    // The files in a folder, by name.
    QStringList files_in(const QString& folder) const;
    // Fails when the secret cookie is in any file of the home outside the browser's own profile.
    void check_no_secret_left() const;
    // Fails unless every request for the guarded file carried the page's cookie and referrer.
    void check_session_on_every_request();

    QString qlr_program_, chromium_, extension_dir_;
    std::optional<QTemporaryDir> dir_;
    std::unique_ptr<HttpFixture> http_;
    std::unique_ptr<QProcess> chromium_process_, qlr_process_, firefox_process_;
    QString firefox_extension_dir_;
    std::atomic<bool> addon_ready_{false};
    QList<QPair<QByteArray, QByteArray>> guarded_requests_; // (Cookie, Referer) of every request
    QList<QByteArray> cross_requests_;                      // Cookie of every request of /cross/
    std::mutex guarded_mutex_;
};

QProcessEnvironment TestBrowserExtension::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home());
    env.insert("APPDATA", home() + "/appdata");
    env.remove("XDG_CONFIG_HOME");
    // The host and the QLR it starts inherit this from the browser.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

void TestBrowserExtension::initTestCase() {
    qlr_program_ = qEnvironmentVariable("QLR_PROGRAM");
    extension_dir_ = qEnvironmentVariable("QLR_EXTENSION_DIR");
    firefox_extension_dir_ = qEnvironmentVariable("QLR_FIREFOX_EXTENSION_DIR");
    QVERIFY2(QFile::exists(qlr_program_), qPrintable("QLR_PROGRAM not found: " + qlr_program_));
    QVERIFY2(QFile::exists(extension_dir_ + "/manifest.json"), qPrintable(extension_dir_));
    chromium_ = qEnvironmentVariable("QLR_CHROMIUM");
    if (chromium_.isEmpty())
        chromium_ = QStandardPaths::findExecutable("chromium");
    if (chromium_.isEmpty())
        QSKIP("chromium not found on PATH (the test command installs Debian's chromium package)");
}

void TestBrowserExtension::init() {
    dir_.emplace();
    QVERIFY(dir_->isValid());
    for (const QString& d : {profile(), browser_downloads(), qlr_downloads(), data_folder()})
        QVERIFY(QDir().mkpath(d));
    QFile settings(data_folder() + "/settings.json");
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(
        QJsonDocument(QJsonObject{{"download_path", qlr_downloads()}, {"clipboard_monitor", false}})
            .toJson());
    settings.close();

    guarded_requests_.clear();
    addon_ready_ = false;
    cross_requests_.clear();
    http_ = std::make_unique<HttpFixture>();
    auto& server = http_->server();
    const auto page = [](const QByteArray& body) {
        return [body](const httplib::Request&, httplib::Response& res) {
            res.set_content(("<!doctype html><html><body>" + body + "</body></html>").toStdString(),
                            "text/html");
        };
    };
    // The page sets the session cookie that the browser would send with the download.
    const QByteArray cookie = "document.cookie = 'session=" + SECRET + "; path=/';";
    const QByteArray link = "<a id='l' href='/files/report.bin'>report</a>";
    server.Get("/page/link", page(link + "<script>" + cookie + "l.click();</script>"));
    // Held Alt: this one download stays in the browser.
    server.Get(
        "/page/modifier",
        page(link + "<script>" + cookie +
             "l.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, altKey: true}));"
             "</script>"));
    server.Get("/page/blob", page("<script>const a = document.createElement('a');"
                                  "a.href = URL.createObjectURL(new Blob(['made in the page'], {type: "
                                  "'application/octet-stream'}));"
                                  "a.download = 'blob.bin'; document.body.append(a); a.click();</script>"));
    server.Get("/page/data",
               page("<a id='l' href='data:application/octet-stream;base64,bWFkZSBpbiB0aGUgcGFnZQ=='"
                    " download='data.bin'>d</a><script>l.click();</script>"));
    server.Get("/page/post", page("<form id='f' method='post' action='/files/posted.bin'>"
                                  "<input name='q' value='1'></form><script>f.submit();</script>"));
    // Firefox gets the page as soon as it starts, before its add-on is installed: the page clicks
    // once the test says the add-on runs.
    server.Get(
        "/firefox/page/guarded",
        page("<a id='l' href='/guarded/report.bin'>report</a><script>" + cookie +
             "const wait = () => fetch('/addon-ready').then((r) => r.text())"
             ".then((t) => t === 'yes' ? l.click() : setTimeout(wait, 200), () => setTimeout(wait, 200));"
             "wait();</script>"));
    server.Get("/addon-ready", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(addon_ready_ ? "yes" : "no", "text/plain");
    });
    server.Get("/page/guarded", page("<a id='l' href='/guarded/report.bin'>report</a><script>" + cookie +
                                     "l.click();</script>"));
    const auto attachment = [](const char* name) {
        return [name](const httplib::Request&, httplib::Response& res) {
            static const QByteArray bytes = payload();
            res.set_header("Content-Disposition", std::string("attachment; filename=\"") + name + "\"");
            res.set_content(bytes.toStdString(), "application/octet-stream");
        };
    };
    server.Get("/files/report.bin", attachment("report.bin"));
    server.Post("/files/posted.bin", attachment("posted.bin"));
    // Only the browser's session opens this one: its cookie and the page as referrer.
    server.Get("/guarded/report.bin",
               [this, attachment](const httplib::Request& req, httplib::Response& res) {
                   const QByteArray cookie = QByteArray::fromStdString(req.get_header_value("Cookie"));
                   const QByteArray referer = QByteArray::fromStdString(req.get_header_value("Referer"));
                   {
                       std::lock_guard lock(guarded_mutex_);
                       guarded_requests_ << qMakePair(cookie, referer);
                   }
                   if (!cookie.contains("session=" + SECRET) || !referer.endsWith("/page/guarded")) {
                       res.status = 403;
                       return;
                   }
                   attachment("report.bin")(req, res);
               });
    // Two sites on the one server: 127.0.0.1 (the file's) and localhost (another site's pages).
    // The file's site sets a cookie of each SameSite kind, then goes to the other site's page.
    server.Get("/cookies/set", [](const httplib::Request& req, httplib::Response& res) {
        for (const char* c : {"strict=1; SameSite=Strict; Path=/", "lax=1; SameSite=Lax; Path=/",
                              "plain=1; HttpOnly; Path=/", "none=1; SameSite=None; Secure; Path=/"})
            res.headers.emplace("Set-Cookie", c);
        res.set_content("<!doctype html><script>location.href = " +
                            QJsonDocument(QJsonArray{QString::fromStdString(req.get_param_value("next"))})
                                .toJson(QJsonDocument::Compact)
                                .mid(1)
                                .chopped(1)
                                .toStdString() +
                            ";</script>",
                        "text/html");
    });
    // The link names the file's site in full; the port is known once the server runs.
    const auto cross_link = [this, page](const httplib::Request& req, httplib::Response& res) {
        page("<a id='l' href='" + http_->url("/cross/report.bin").toUtf8() +
             "'>r</a><script>l.click();</script>")(req, res);
    };
    server.Get("/cross/top", cross_link);
    server.Get("/cross/frame", page("<iframe src='/cross/inner'></iframe>"));
    server.Get("/cross/inner", cross_link);
    server.Get("/cross/report.bin", [this, attachment](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(guarded_mutex_);
            cross_requests_ << QByteArray::fromStdString(req.get_header_value("Cookie"));
        }
        attachment("report.bin")(req, res);
    });
    http_->start();
}

void TestBrowserExtension::cleanup() {
    end_processes();
    http_.reset();
    // A failed case shows what the host did and where the files went; its home (logs, profile)
    // stays for a look when asked to.
    if (QTest::currentTestFailed()) {
        qWarning("host log:\n%s", read_file(data_folder() + "/native_host_log.txt").constData());
        qWarning("QLR folder: %s; browser folder: %s", qPrintable(files_in(qlr_downloads()).join(", ")),
                 qPrintable(files_in(browser_downloads()).join(", ")));
    }
    if (QTest::currentTestFailed() && qEnvironmentVariableIsSet("QLR_KEEP_FAILED")) {
        dir_->setAutoRemove(false);
        qWarning("kept %s", qPrintable(home()));
    }
    dir_.reset();
}

void TestBrowserExtension::register_host() {
    QProcess reg;
    reg.setProcessEnvironment(environment());
    reg.start(qlr_program_, {"--register-browsers"});
    QVERIFY(reg.waitForFinished(WAIT_MS));
    const QByteArray out = reg.readAllStandardOutput();
    QCOMPARE(reg.exitCode(), 0);
    QVERIFY2(out.contains("Chromium: registered in " + profile().toUtf8() +
                          "/NativeMessagingHosts/com.quillary.qlr.json"),
             out.constData());
}

void TestBrowserExtension::start_qlr() {
    qlr_process_ = std::make_unique<QProcess>();
    qlr_process_->setProcessEnvironment(environment());
    qlr_process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    qlr_process_->start(qlr_program_, QStringList());
    QVERIFY(qlr_process_->waitForStarted(WAIT_MS));
    // Up once its listener owns the port, as the lock records.
    const std::string lock = (data_folder() + "/instance.lock").toStdString();
    QTRY_VERIFY_WITH_TIMEOUT(InstanceLock::live_holder(lock) && InstanceLock::live_holder(lock)->listening,
                             WAIT_MS);
}

void TestBrowserExtension::start_chromium(const QString& state) {
    QStringList args{"--headless=new",
                     // Off the network: no background requests, updates, sync or QUIC.
                     "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile(),
                     "--load-extension=" + extension_dir_, "--remote-debugging-port=0", "about:blank"};
    // Chromium refuses to start as root with its sandbox; a user's run keeps it.
    if (::geteuid() == 0)
        args.prepend("--no-sandbox");
    chromium_process_ = std::make_unique<QProcess>();
    chromium_process_->setProcessEnvironment(environment());
    chromium_process_->setStandardOutputFile(home() + "/chromium.log");
    chromium_process_->setStandardErrorFile(home() + "/chromium.log", QIODevice::Append);
    // A process group of its own, so that the browser and every child it starts end together.
    chromium_process_->setChildProcessModifier([] { ::setsid(); });
    chromium_process_->start(chromium_, args);
    QVERIFY(chromium_process_->waitForStarted(WAIT_MS));

    QTRY_VERIFY_WITH_TIMEOUT(devtools_port() > 0, WAIT_MS);
    const QByteArray popup = QByteArray("chrome-extension://") + EXTENSION_ID + "/popup.html";
    const QByteArray worker = QByteArray("chrome-extension://") + EXTENSION_ID + "/background.js";
    QTRY_VERIFY2_WITH_TIMEOUT(devtools(devtools_port(), "GET", "/json/list").contains(worker),
                              qPrintable("the extension did not load; see " + home() + "/chromium.log"),
                              WAIT_MS);
    QVERIFY(devtools(devtools_port(), "PUT", "/json/new?" + popup).contains(popup));
    const QByteArray title = "Quillary QLR: " + state.toUtf8();
    QTRY_VERIFY2_WITH_TIMEOUT(devtools(devtools_port(), "GET", "/json/list").contains(title),
                              qPrintable("the popup does not show: " + state), WAIT_MS);
}

quint16 TestBrowserExtension::devtools_port() const {
    return quint16(read_file(profile() + "/DevToolsActivePort").split('\n')[0].toUInt());
}

void TestBrowserExtension::open_page(const QString& path) {
    const QByteArray answer = devtools(devtools_port(), "PUT", "/json/new?" + http_->url(path).toUtf8());
    QVERIFY2(answer.contains("\"type\": \"page\""), answer.constData());
}

void TestBrowserExtension::end_processes() {
    if (firefox_process_ && firefox_process_->state() != QProcess::NotRunning) {
        const pid_t group = pid_t(firefox_process_->processId());
        ::kill(-group, SIGTERM);
        if (!firefox_process_->waitForFinished(5000)) {
            ::kill(-group, SIGKILL);
            firefox_process_->waitForFinished(5000);
        }
        ::kill(-group, SIGKILL); // Firefox's own processes, started by web-ext
    }
    firefox_process_.reset();
    if (chromium_process_ && chromium_process_->state() != QProcess::NotRunning) {
        const pid_t group = pid_t(chromium_process_->processId());
        ::kill(-group, SIGTERM);
        if (!chromium_process_->waitForFinished(5000)) {
            ::kill(-group, SIGKILL);
            chromium_process_->waitForFinished(5000);
        }
        ::kill(-group, SIGKILL); // children that outlived the browser
    }
    chromium_process_.reset();
    // A QLR that the host started has a session of its own; the lock names it.
    if (dir_) {
        const auto holder = InstanceLock::live_holder((data_folder() + "/instance.lock").toStdString());
        if (holder && holder->pid > 0 && (!qlr_process_ || holder->pid != qlr_process_->processId())) {
            const pid_t pid = pid_t(holder->pid);
            ::kill(pid, SIGTERM);
            QElapsedTimer t;
            t.start();
            while (alive(pid) && t.elapsed() < 5000)
                QTest::qWait(20);
            if (alive(pid))
                ::kill(pid, SIGKILL);
        }
    }
    if (qlr_process_ && qlr_process_->state() != QProcess::NotRunning) {
        ::kill(pid_t(qlr_process_->processId()), SIGTERM);
        if (!qlr_process_->waitForFinished(5000)) {
            qlr_process_->kill();
            qlr_process_->waitForFinished(5000);
        }
    }
    qlr_process_.reset();
    // The crash handler leaves the group; it names the profile folder.
    if (dir_) {
        QElapsedTimer t;
        t.start();
        while (!processes_naming(profile()).isEmpty() && t.elapsed() < 5000)
            QTest::qWait(50);
        for (const pid_t pid : processes_naming(profile()))
            ::kill(pid, SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(processes_naming(profile()).isEmpty(), 5000);
    }
}

QStringList TestBrowserExtension::files_in(const QString& folder) const {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

void TestBrowserExtension::check_no_secret_left() const {
    QDirIterator it(home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.startsWith(profile() + '/'))
            continue; // the browser's own cookie store
        QVERIFY2(!read_file(path).contains(SECRET), qPrintable("the cookie is in " + path));
    }
    QCOMPARE(files_in(data_folder() + "/handoff"), QStringList());
}

void TestBrowserExtension::downloads_with_qlr_running_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("qlr_file");     // the file QLR saves, or empty
    QTest::addColumn<QString>("browser_file"); // the file the browser saves, or empty
    QTest::newRow("a link: QLR takes it") << "/page/link"
                                          << "report.bin"
                                          << "";
    QTest::newRow("Alt held: the browser keeps it") << "/page/modifier"
                                                    << ""
                                                    << "report.bin";
    QTest::newRow("a blob: link stays in the browser") << "/page/blob"
                                                       << ""
                                                       << "blob.bin";
    QTest::newRow("a data: link stays in the browser") << "/page/data"
                                                       << ""
                                                       << "data.bin";
    QTest::newRow("a form's POST answer stays in the browser") << "/page/post"
                                                               << ""
                                                               << "posted.bin";
}

void TestBrowserExtension::downloads_with_qlr_running() {
    QFETCH(QString, page);
    QFETCH(QString, qlr_file);
    QFETCH(QString, browser_file);
    register_host();
    start_qlr();
    start_chromium("QLR is running and takes downloads.");
    open_page(page);
    if (!qlr_file.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(read_file(qlr_downloads() + '/' + qlr_file), payload(), WAIT_MS);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(files_in(browser_downloads()), QStringList{browser_file}, WAIT_MS);
        // Complete: no partial file left, and the browser's answer is the whole of it.
        QVERIFY(!read_file(browser_downloads() + '/' + browser_file).isEmpty());
    }
    end_processes();
    if (!qlr_file.isEmpty()) {
        QCOMPARE(files_in(browser_downloads()), QStringList());
        QCOMPARE(files_in(qlr_downloads()), QStringList{qlr_file});
    } else {
        QCOMPARE(files_in(qlr_downloads()), QStringList());
        if (browser_file == "report.bin" || browser_file == "posted.bin")
            QCOMPARE(read_file(browser_downloads() + '/' + browser_file), payload());
    }
    check_no_secret_left();
}

void TestBrowserExtension::qlr_started_by_the_host() {
    register_host();
    start_chromium("QLR is not running; it starts with the next download.");
    // The guarded file: the session reaches the started QLR through its command line.
    open_page("/page/guarded");
    QTRY_COMPARE_WITH_TIMEOUT(read_file(qlr_downloads() + "/report.bin"), payload(), WAIT_MS);
    // The QLR that took it is the one the host started, with the browser's session beside the URL.
    const auto holder = InstanceLock::live_holder((data_folder() + "/instance.lock").toStdString());
    QVERIFY(holder && holder->pid > 0);
    QVERIFY2(
        read_file(data_folder() + "/native_host_log.txt").contains("Successfully launched main application."),
        read_file(data_folder() + "/native_host_log.txt").constData());
    end_processes();
    QCOMPARE(files_in(browser_downloads()), QStringList());
    check_session_on_every_request();
    check_no_secret_left();
}

void TestBrowserExtension::host_missing_or_failing_data() {
    QTest::addColumn<bool>("registered");
    QTest::newRow("no host registered") << false;
    QTest::newRow("the host cannot find QLR") << true;
}

void TestBrowserExtension::host_missing_or_failing() {
    QFETCH(bool, registered);
    if (registered) {
        // A host on its own, with no QLR in the folder above it: it answers that it failed.
        const QString host = home() + "/lone/host/veskel_host";
        QVERIFY(QDir().mkpath(home() + "/lone/host"));
        QVERIFY(QFile::copy(QFileInfo(qlr_program_).absolutePath() + "/host/veskel_host", host));
        BrowserRegistrationOptions options;
        options.home = home();
        options.host_path = host;
        const auto results = register_browsers(options);
        QVERIFY(std::any_of(results.begin(), results.end(), [](const BrowserRegistration& r) {
            return r.browser == "Chromium" && r.state == RegistrationState::Registered;
        }));
    }
    // The popup tells a missing host apart from one that answers.
    start_chromium(registered ? "QLR is not running; it starts with the next download."
                              : "The QLR host is missing.");
    open_page("/page/link");
    QTRY_COMPARE_WITH_TIMEOUT(read_file(browser_downloads() + "/report.bin"), payload(), WAIT_MS);
    end_processes();
    QCOMPARE(files_in(browser_downloads()), QStringList{"report.bin"});
    QCOMPARE(files_in(qlr_downloads()), QStringList());
    if (registered)
        QVERIFY(
            read_file(data_folder() + "/native_host_log.txt").contains("Error: Main application not found"));
    check_no_secret_left();
}

void TestBrowserExtension::cookie_and_referrer_reach_the_server() {
    register_host();
    start_qlr();
    start_chromium("QLR is running and takes downloads.");
    open_page("/page/guarded");
    QTRY_COMPARE_WITH_TIMEOUT(read_file(qlr_downloads() + "/report.bin"), payload(), WAIT_MS);
    end_processes();
    QCOMPARE(files_in(browser_downloads()), QStringList());
    check_session_on_every_request();
    check_no_secret_left();
}

void TestBrowserExtension::cookies_the_browser_withheld_data() {
    QTest::addColumn<QString>("page");      // on the other site
    QTest::addColumn<QStringList>("never"); // cookies the browser withholds from such a request
    QTest::newRow("a link on another site") << "/cross/top" << QStringList{"strict"};
    QTest::newRow("a link in another site's frame")
        << "/cross/frame" << QStringList{"strict", "lax", "plain"};
}

// A download that another site starts gets from QLR only the cookies the browser sent with it,
// never all of the user's cookies for the file's site.
void TestBrowserExtension::cookies_the_browser_withheld() {
    QFETCH(QString, page);
    QFETCH(QStringList, never);
    register_host();
    start_qlr();
    start_chromium("QLR is running and takes downloads.");
    QString other_site = http_->url(page);
    other_site.replace("127.0.0.1", "localhost");
    open_page("/cookies/set?next=" + QUrl::toPercentEncoding(other_site));
    QTRY_COMPARE_WITH_TIMEOUT(read_file(qlr_downloads() + "/report.bin"), payload(), WAIT_MS);
    end_processes();
    QCOMPARE(files_in(browser_downloads()), QStringList());
    const auto names = [](const QByteArray& header) {
        QStringList out;
        for (const QByteArray& pair : header.split(';'))
            if (!pair.trimmed().isEmpty())
                out << QString::fromLatin1(pair.trimmed().split('=').first());
        out.sort();
        return out;
    };
    std::lock_guard lock(guarded_mutex_);
    // The browser's own request first, then QLR's (the probe, the ranges): each with just those.
    QVERIFY(cross_requests_.size() >= 2);
    const QStringList sent = names(cross_requests_.first());
    qInfo("the browser sent: %s", qPrintable(sent.join(", ")));
    for (const QString& cookie : never)
        QVERIFY2(!sent.contains(cookie), qPrintable(cookie));
    for (const QByteArray& header : cross_requests_)
        QCOMPARE(names(header), sent);
}

// The Firefox manifest and code paths: Debian's firefox-esr, headless, the add-on loaded as a
// temporary one by web-ext, the host registered in ~/.mozilla/native-messaging-hosts. The guarded
// file reaches QLR with the page's cookie and referrer, and nothing stays in the browser.
void TestBrowserExtension::firefox_hands_a_download_to_qlr() {
    const QString firefox = QStandardPaths::findExecutable("firefox-esr");
    const QString web_ext = qEnvironmentVariable("QLR_WEB_EXT");
    if (firefox.isEmpty() || !QFile::exists(web_ext))
        QSKIP("firefox-esr or web-ext missing (the test command installs both)");
    // Firefox's folder, as after its first run: registration writes there only for a browser it finds.
    QVERIFY(QDir().mkpath(home() + "/.mozilla"));
    register_host();
    QVERIFY(QFile::exists(home() + "/.mozilla/native-messaging-hosts/com.quillary.qlr.json"));
    start_qlr();
    QVERIFY(QDir().mkpath(home() + "/tmp"));
    QProcessEnvironment env = environment();
    env.insert("TMPDIR", home() + "/tmp");
    env.insert("MOZ_HEADLESS", "1");
    firefox_process_ = std::make_unique<QProcess>();
    firefox_process_->setProcessEnvironment(env);
    firefox_process_->setStandardOutputFile(home() + "/firefox.log");
    firefox_process_->setStandardErrorFile(home() + "/firefox.log", QIODevice::Append);
    // A process group of its own, so that web-ext and the Firefox it starts end together.
    firefox_process_->setChildProcessModifier([] { ::setsid(); });
    firefox_process_->start(web_ext, {"run", "--source-dir=" + firefox_extension_dir_, "--firefox=" + firefox,
                                      "--no-input", "--no-reload", "--arg=--headless",
                                      "--start-url=" + http_->url("/firefox/page/guarded"),
                                      "--pref=browser.download.folderList=2",
                                      "--pref=browser.download.dir=" + browser_downloads(),
                                      "--pref=browser.download.useDownloadDir=true"});
    QVERIFY(firefox_process_->waitForStarted(WAIT_MS));
    QTRY_VERIFY_WITH_TIMEOUT(read_file(home() + "/firefox.log").contains("as a temporary add-on"), WAIT_MS);
    addon_ready_ = true;
    QTRY_COMPARE_WITH_TIMEOUT(read_file(qlr_downloads() + "/report.bin"), payload(), WAIT_MS);
    // The browser's own copy goes once the add-on has heard that QLR took the download, which may
    // come after QLR has finished it.
    QTRY_COMPARE_WITH_TIMEOUT(files_in(browser_downloads()), QStringList(), WAIT_MS);
    end_processes();
    QCOMPARE(files_in(browser_downloads()), QStringList());
    check_session_on_every_request();
    check_no_secret_left();
}

void TestBrowserExtension::check_session_on_every_request() {
    // Every request of the download (the probe, each range, any retry) carried the session: the
    // first one from the browser, the rest from QLR.
    std::lock_guard lock(guarded_mutex_);
    QVERIFY(guarded_requests_.size() >= 2);
    for (const auto& [cookie, referer] : guarded_requests_) {
        QVERIFY2(cookie.contains("session=" + SECRET), cookie.constData());
        QVERIFY2(referer.endsWith("/page/guarded"), referer.constData());
    }
}

QTEST_GUILESS_MAIN(TestBrowserExtension)
#include "tst_browser_extension.moc"
