// The FFmpeg installer thread against a stand-in winget script on PATH; on Windows (under wine,
// where no winget exists) the search through the registry's paths and a winget that is absent.
#include "media_fixture.h"
#include "video/ffmpeg_locator.h"
#include "video/winget_installer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestWingetInstaller : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void outcomes_data();
    void outcomes();
    void passes_its_arguments_in_order();
    void time_out_ends_the_child();
    void winget_that_cannot_run();
    void registry_search_paths();

private:
    // Runs one installer to its end; returns (success, result).
    std::pair<bool, QString> install(int timeout_ms = 20000);
    QString package_ffmpeg(const QString& folder) const {
        return local->filePath(QStringLiteral("Microsoft/WinGet/Packages/") + folder +
                               QStringLiteral("/ffmpeg-7.1-full_build/bin/") + FFMPEG_EXE_NAME);
    }
    std::unique_ptr<ProgramFolder> bin;
    std::unique_ptr<QTemporaryDir> local;
    QByteArray old_path, old_local;
};

void TestWingetInstaller::init() {
    old_path = qgetenv("PATH");
    old_local = qgetenv("LOCALAPPDATA");
    bin = std::make_unique<ProgramFolder>(QStringList{});
    local = std::make_unique<QTemporaryDir>();
    // No ffmpeg on this PATH: only the stand-in winget.
    qputenv("PATH", bin->path().toUtf8());
    qputenv("LOCALAPPDATA", local->path().toUtf8());
}

void TestWingetInstaller::cleanup() {
    qputenv("PATH", old_path);
    qputenv("LOCALAPPDATA", old_local);
}

std::pair<bool, QString> TestWingetInstaller::install(int timeout_ms) {
    WingetInstaller installer(timeout_ms);
    QSignalSpy done(&installer, &WingetInstaller::install_finished);
    installer.start();
    if (!installer.wait(QDeadlineTimer(30000)))
        return {false, QStringLiteral("installer did not end")};
    if (done.size() != 1)
        return {false, QStringLiteral("%1 install_finished events").arg(done.size())};
    return {done.at(0).at(0).toBool(), done.at(0).at(1).toString()};
}

void TestWingetInstaller::outcomes_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("package_folder"); // where the script (or an earlier install) put ffmpeg
    QTest::addColumn<bool>("before");            // already there before winget runs
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("result"); // "" = the package's ffmpeg path

    const QString ours = QStringLiteral(FFMPEG_WINGET_ID "_Microsoft.Winget.Source_8wekyb3d8bbwe");
    const QByteArray install = "/bin/mkdir -p \"$(/usr/bin/dirname \"$TARGET\")\" && : > \"$TARGET\"\n";
    QTest::newRow("installs into the package folder") << install + "exit 0\n" << ours << false << true << "";
    QTest::newRow("fails but ffmpeg is there already")
        << QByteArray("echo 'No newer package versions are available' >&2\nexit 43\n") << ours << true << true
        << "";
    QTest::newRow("fails with error output")
        << QByteArray(
               "echo 'progress text'\necho '  No package found matching input criteria.  ' >&2\nexit 20\n")
        << QString() << false << false << "No package found matching input criteria.";
    QTest::newRow("fails silently") << QByteArray("echo 'only stdout'\nexit 1\n") << QString() << false
                                    << false << "winget failed";
    QTest::newRow("succeeds but nothing found")
        << QByteArray("exit 0\n") << QString() << false << false
        << "FFmpeg was installed but could not be located.\nPlease restart QLR and try again.";
    QTest::newRow("another package's folder does not count")
        << install + "exit 0\n"
        << QStringLiteral("Other.FFmpeg_Microsoft.Winget.Source_x") << false << false
        << "FFmpeg was installed but could not be located.\nPlease restart QLR and try again.";
}

void TestWingetInstaller::outcomes() {
#ifdef Q_OS_WIN
    QSKIP("the stand-in winget is a shell script");
#else
    QFETCH(QByteArray, script);
    QFETCH(QString, package_folder);
    QFETCH(bool, before);
    QFETCH(bool, success);
    QFETCH(QString, result);
    const QString target = package_folder.isEmpty() ? QString() : package_ffmpeg(package_folder);
    qputenv("TARGET", target.toUtf8());
    if (before) {
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    bin->script(QStringLiteral("winget"), script);
    const auto [ok, text] = install();
    QCOMPARE(ok, success);
    QCOMPARE(text, result.isEmpty() ? target : result);
#endif
}

void TestWingetInstaller::passes_its_arguments_in_order() {
#ifdef Q_OS_WIN
    QSKIP("the stand-in winget is a shell script");
#else
    const QString record = local->filePath(QStringLiteral("args.txt"));
    qputenv("RECORD", record.toUtf8());
    bin->script(QStringLiteral("winget"), "for a in \"$@\"; do echo \"$a\" >> \"$RECORD\"; done\nexit 1\n");
    install();
    QFile f(record);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{"install", FFMPEG_WINGET_ID, "--accept-source-agreements",
                          "--accept-package-agreements"}));
#endif
}

void TestWingetInstaller::time_out_ends_the_child() {
#ifdef Q_OS_WIN
    QSKIP("the stand-in winget is a shell script");
#else
    const QString pid_file = local->filePath(QStringLiteral("pid.txt"));
    qputenv("PIDFILE", pid_file.toUtf8());
    // exec: the shell becomes the sleeper, so the child the installer ends is the one that waits.
    bin->script(QStringLiteral("winget"), "echo $$ > \"$PIDFILE\"\nexec /bin/sleep 30\n");
    QElapsedTimer clock;
    clock.start();
    const auto [ok, text] = install(500);
    QVERIFY(!ok);
    QCOMPARE(text, QStringLiteral("Installation timed out."));
    QVERIFY(clock.elapsed() < 5000);
    QFile f(pid_file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(f.readAll().trimmed().toInt());
    QVERIFY(pid > 0);
    QCOMPARE(::kill(pid, 0), -1);
#endif
}

void TestWingetInstaller::winget_that_cannot_run() {
    bool ok = false;
    QString text;
#ifndef Q_OS_WIN
    // Present on PATH but not executable: starting it fails with the system's reason.
    bin->script(QStringLiteral("winget"), "exit 0\n");
    QFile::setPermissions(bin->file(QStringLiteral("winget")), QFileDevice::ReadOwner);
    std::tie(ok, text) = install();
    QVERIFY(!ok);
    QVERIFY2(!text.isEmpty() && !text.startsWith(QLatin1String("FFmpeg was installed")), qPrintable(text));
    QFile::remove(bin->file(QStringLiteral("winget")));
#endif
    // Absent altogether.
    std::tie(ok, text) = install();
    QVERIFY(!ok);
    QVERIFY2(!text.isEmpty() && text != QLatin1String("winget failed"), qPrintable(text));
}

// The user's search path in the registry: entries trimmed, the first with an ffmpeg.exe wins, a
// reference to an environment variable taken as it stands (never expanded).
void TestWingetInstaller::registry_search_paths() {
#ifndef Q_OS_WIN
    QSKIP("the search paths are in the Windows registry");
#else
    QSettings environment(QStringLiteral(R"(HKEY_CURRENT_USER\Environment)"), QSettings::NativeFormat);
    const QVariant old = environment.value(QStringLiteral("Path"));
    const auto restore = qScopeGuard([&] {
        if (old.isValid())
            environment.setValue(QStringLiteral("Path"), old);
        else
            environment.remove(QStringLiteral("Path"));
        environment.sync();
    });
    const QString empty = local->filePath(QStringLiteral("empty")),
                  found = local->filePath(QStringLiteral("tools"));
    QVERIFY(QDir().mkpath(empty) && QDir().mkpath(found));
    QFile exe(QDir(found).filePath(FFMPEG_EXE_NAME));
    QVERIFY(exe.open(QIODevice::WriteOnly));
    exe.close();
    qputenv("QLR_TOOLS", QDir::toNativeSeparators(found).toUtf8());
    const auto set_path = [&](const QString& value) {
        environment.setValue(QStringLiteral("Path"), value);
        environment.sync();
        QCOMPARE(environment.status(), QSettings::NoError);
    };
    set_path(QStringLiteral("%QLR_TOOLS%;") + QDir::toNativeSeparators(empty));
    QCOMPARE(WingetInstaller::_find_ffmpeg(), QString());
    set_path(QStringLiteral("%QLR_TOOLS%;;  ") + QDir::toNativeSeparators(empty) + QStringLiteral(" ; ") +
             QDir::toNativeSeparators(found) + QStringLiteral("  "));
    QCOMPARE(QDir::fromNativeSeparators(WingetInstaller::_find_ffmpeg()), exe.fileName());
#endif
}

QTEST_GUILESS_MAIN(TestWingetInstaller)
#include "tst_winget_installer.moc"
