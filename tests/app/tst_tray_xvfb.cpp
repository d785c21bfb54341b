// Closing to the tray needs a real tray: this test starts its own Xvfb with trayer as the tray
// host, runs the window on the xcb platform there, and ends both by their process ids.
#include "translations/translations.h"
#include "window_fixture.h"

#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t spawn(const std::vector<std::string>& argv) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

void end(pid_t pid) {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

bool wait_for_path(const std::string& path, int ms) {
    struct stat st;
    for (int waited = 0; waited < ms; waited += 20) {
        if (::stat(path.c_str(), &st) == 0)
            return true;
        usleep(20000);
    }
    return false;
}

} // namespace

class TrayTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        set_current_language(QStringLiteral("en"));
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 5000);
    }
    void close_hides_into_the_tray_data();
    void close_hides_into_the_tray();
};

void TrayTest::close_hides_into_the_tray_data() {
    QTest::addColumn<bool>("with_image");
    QTest::newRow("tray image present") << true;
    QTest::newRow("tray image missing") << false;
}

void TrayTest::close_hides_into_the_tray() {
    QFETCH(bool, with_image);
    TempHome home;
    QTemporaryDir empty_resources;
    if (!with_image)
        qputenv("QLR_RESOURCES", empty_resources.path().toUtf8());
    PlindorApp w(std::nullopt);
    qunsetenv("QLR_RESOURCES");
    QCOMPARE(tray_of(w)->icon().isNull(), !with_image);
    QVERIFY(tray_of(w)->isVisible());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    QVERIFY(!w.close()); // refused: the program lives on in the tray
    QVERIFY(!w.isVisible());
    // A failure while hidden is told by the tray icon.
    QSignalSpy notices(&w, &PlindorApp::tray_notice_shown);
    HoldServer server;
    w.add_download_to_queue(server.http.url("/missing"));
    QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, 10000);
    QCOMPARE(notices[0][1].toString(),
             QStringLiteral("missing\nThe server has no file at this address (404)"));
    // "Show" brings the window back and never hides it; a click on the icon shows or hides it.
    tray_of(w)->contextMenu()->actions().at(0)->trigger();
    QVERIFY(w.isVisible());
    tray_of(w)->contextMenu()->actions().at(0)->trigger();
    QVERIFY(w.isVisible());
    emit tray_of(w)->activated(QSystemTrayIcon::Trigger);
    QVERIFY(!w.isVisible());
    emit tray_of(w)->activated(QSystemTrayIcon::Trigger);
    QVERIFY(w.isVisible());
    stop_workers(w, &server);

    // Without a visible icon there is nothing to come back from: the close goes through.
    tray_of(w)->hide();
    QVERIFY(w.close());
}

int main(int argc, char** argv) {
    int display = 90 + int(getpid() % 100);
    while (::access(("/tmp/.X11-unix/X" + std::to_string(display)).c_str(), F_OK) == 0)
        ++display;
    const std::string name = ":" + std::to_string(display);
    const pid_t xvfb = spawn({"Xvfb", name, "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    if (!wait_for_path("/tmp/.X11-unix/X" + std::to_string(display), 10000)) {
        end(xvfb);
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", name.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    const pid_t tray = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                              "--width", "200", "--height", "24"});
    int status = 1;
    {
        QApplication app(argc, argv);
        app.setQuitOnLastWindowClosed(false); // the test ends the run, not a closed window
        TrayTest test;
        status = QTest::qExec(&test, argc, argv);
    }
    end(tray);
    end(xvfb);
    return status;
}

#include "tst_tray_xvfb.moc"
