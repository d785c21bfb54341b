// The window keeps its own yt-dlp current: a video that failed the way an outdated yt-dlp fails is
// tried once more after a newer release was installed from a loopback HTTPS server with the
// test's key, and the day's check. The new release is a stand-in that answers the version query
// and hands everything else to the real yt-dlp, which fetches real media from a loopback server.
#include "app/plindor_app.h"
#include "media_fixture.h"
#include "update/update_test_support.h"
#include "video/format_options.h"
#include "video/yt_dlp_tool.h"

#include <QDate>
#include <QTest>

namespace {

const QString OLD_VERSION = QStringLiteral("2023.01.01");
const QString NEW_VERSION = QStringLiteral("2099.01.01");

// A stand-in yt-dlp of `version`: it notes each run in $RUNS and then either fails as an outdated
// extractor does or hands the download to the real yt-dlp.
QByteArray stand_in(const QString& version, bool works) {
    QByteArray script = "#!/bin/sh\nif [ \"$1\" = --version ]; then echo " + version.toUtf8() +
                        "; exit 0; fi\necho " + version.toUtf8() + " >> \"$RUNS\"\n";
    if (works)
        return script + "exec /usr/bin/yt-dlp \"$@\"\n";
    return script +
           "echo 'ERROR: [generic] clip: Unable to extract video data; please report this issue on  "
           "https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate issue template. "
           "Confirm you are on the latest version using  yt-dlp -U' >&2\nexit 1\n";
}

void write_program(const QString& path, const QByteArray& body) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(body);
    f.close();
    QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

const FormatChoice& m4a() {
    for (const auto& f : FORMAT_OPTIONS)
        if (f.id == QLatin1String("m4a"))
            return f;
    qFatal("no m4a format");
}

QString today() {
    return QDate::currentDate().toString(Qt::ISODate);
}

} // namespace

class TestVideoToolFlow : public QObject {
    Q_OBJECT

    QTemporaryDir _certs;
    TestCertificate _cert;
    std::unique_ptr<ReleaseFixture> _release;
    TestSigningKey _key;
    std::unique_ptr<MediaFixture> _media;
    QByteArray _old_path;

    std::unique_ptr<QTemporaryDir> _home, _downloads;
    std::unique_ptr<ProgramFolder> _bin;
    std::unique_ptr<PlindorApp> _app;

    QString runs_file() const { return _home->filePath(QStringLiteral("runs")); }
    // The versions that ran a download, in order.
    QStringList runs() const {
        QFile f(runs_file());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    QString status() const { return record_text(_app->download_list().at(0).record, "status"); }

    // A window whose release address is the test server, and no yt-dlp of the system's unless asked.
    void open_window(const QStringList& system_programs = {}) {
        _bin = std::make_unique<ProgramFolder>(system_programs);
        qputenv("PATH", _bin->path().toUtf8());
        _app = std::make_unique<PlindorApp>(std::nullopt);
        _app->settings["download_path"] = _downloads->path().toStdString();
        _app->video_tool_release = {_release->url(), _key.public_key_b64(), _cert.cert_file};
    }
    void wait_until_settled() {
        QTRY_VERIFY_WITH_TIMEOUT(!_app->_video_tool_updater && status() != QLatin1String("Downloading"),
                                 60000);
        for (DownloadJob* job : _app->download_manager().jobs())
            QVERIFY(job->wait(30000));
        QCoreApplication::processEvents();
    }

private slots:
    void initTestCase() {
        QVERIFY(_certs.isValid());
        _cert = make_loopback_certificate(_certs.path());
        _release = std::make_unique<ReleaseFixture>(_cert);
        _media = std::make_unique<MediaFixture>();
        _old_path = qgetenv("PATH");
    }

    void init() {
        _home = std::make_unique<QTemporaryDir>();
        _downloads = std::make_unique<QTemporaryDir>();
        qputenv("HOME", _home->path().toUtf8());
        qputenv("APPDATA", _home->filePath(QStringLiteral("appdata")).toUtf8());
        qputenv("RUNS", runs_file().toUtf8());
        QVERIFY(QDir().mkpath(_home->filePath(QStringLiteral("appdata/Plindor"))));
    }

    void cleanup() {
        _app.reset();
        qputenv("PATH", _old_path);
    }

    void failed_video_and_the_release_data() {
        QTest::addColumn<bool>("own_copy");    // an outdated copy of ours that fails
        QTest::addColumn<bool>("system_copy"); // a yt-dlp on PATH that fails the same way
        QTest::addColumn<bool>("use_system");  // the setting
        QTest::addColumn<QString>("release");  // "newer", "newer broken", "same", "tampered", "unreachable"
        QTest::addColumn<QString>("final_status");
        QTest::addColumn<QStringList>("runs"); // the versions that ran the download, in order

        const QStringList old_then_new{OLD_VERSION, NEW_VERSION};
        QTest::newRow("a newer release mends the video") << true << false << false << "newer"
                                                         << "Completed" << old_then_new;
        QTest::newRow("no yt-dlp at all: the first copy runs it") << false << false << false << "newer"
                                                                  << "Completed" << QStringList{NEW_VERSION};
        QTest::newRow("the system's outdated one: ours takes over") << false << true << false << "newer"
                                                                    << "Completed" << old_then_new;
        QTest::newRow("tried once only") << true << false << false << "newer broken"
                                         << "Error" << old_then_new;
        QTest::newRow("nothing newer: the failure stands") << true << false << false << "same"
                                                           << "Error" << QStringList{OLD_VERSION};
        QTest::newRow("tampered release: the failure stands") << true << false << false << "tampered"
                                                              << "Error" << QStringList{OLD_VERSION};
        QTest::newRow("no network: the failure stands") << true << false << false << "unreachable"
                                                        << "Error" << QStringList{OLD_VERSION};
        QTest::newRow("the system's chosen: no check") << true << true << true << "newer"
                                                       << "Error" << QStringList{OLD_VERSION};
    }

    void failed_video_and_the_release() {
        QFETCH(bool, own_copy);
        QFETCH(bool, system_copy);
        QFETCH(bool, use_system);
        QFETCH(QString, release);
        QFETCH(QString, final_status);
        QFETCH(QStringList, runs);

        const QByteArray old_copy = stand_in(OLD_VERSION, false);
        if (own_copy)
            write_program(own_yt_dlp_path(), old_copy);
        const QByteArray offered =
            release == QLatin1String("same") ? old_copy : stand_in(NEW_VERSION, release != "newer broken");
        auto files = ReleaseFixture::yt_dlp_release(_key, offered);
        if (release == QLatin1String("tampered"))
            files["yt-dlp"] = stand_in(NEW_VERSION, true) + "# changed\n";
        _release->serve(std::move(files));

        open_window();
        // The day's check is done: only the failure asks for one.
        _app->settings["yt_dlp_last_check"] = today().toStdString();
        if (system_copy)
            _bin->script(QStringLiteral("yt-dlp"),
                         stand_in(OLD_VERSION, false).mid(10)); // after "#!/bin/sh\n"
        if (use_system)
            _app->settings["yt_dlp_use_system"] = true;
        if (release == QLatin1String("unreachable"))
            _app->video_tool_release.url = QStringLiteral("https://127.0.0.1:9/rel/");

        _app->_start_video_download(_media->url("/clip.m4a"), m4a(), {});
        wait_until_settled();

        QCOMPARE(status(), final_status);
        QCOMPARE(this->runs(), runs);
        QCOMPARE(_app->download_list().size(), size_t(1)); // the same download, not a second row
        if (final_status == QLatin1String("Completed")) {
            QCOMPARE(record_text(_app->download_list().at(0).record, "filename"), QStringLiteral("clip.m4a"));
            QVERIFY(QFileInfo(_downloads->filePath(QStringLiteral("clip.m4a"))).size() > 0);
        } else {
            // The failure shown is the run's own text.
            const DownloadFailure* failure = _app->download_list().at(0).failure();
            QVERIFY(failure);
            QVERIFY2(failure->technical.contains(QLatin1String("Confirm you are on the latest version")),
                     qPrintable(failure->technical));
        }
        const bool installed = release == QLatin1String("newer") || release == QLatin1String("newer broken");
        if (installed && !use_system)
            QCOMPARE(yt_dlp_version(own_yt_dlp_path()), NEW_VERSION);
        else if (own_copy)
            QCOMPARE(yt_dlp_version(own_yt_dlp_path()), OLD_VERSION);
        QCOMPARE(_release->requests("SHA2-256SUMS"),
                 use_system || release == QLatin1String("unreachable") ? 0 : 1);
    }

    void daily_check_data() {
        QTest::addColumn<QString>("last_check");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<int>("checks");
        QTest::addColumn<QString>("noted"); // yt_dlp_last_check afterwards
        const QString yesterday = QDate::currentDate().addDays(-1).toString(Qt::ISODate);
        QTest::newRow("never checked") << "" << true << 1 << today();
        QTest::newRow("checked yesterday") << yesterday << true << 1 << today();
        QTest::newRow("checked today") << today() << true << 0 << today();
        // Without an answer the day's check is not done: the next chance tries again.
        QTest::newRow("no network") << yesterday << false << 0 << yesterday;
    }

    void daily_check() {
        // Our copy is the release's; videos that work start the day's check beside them, once.
        QFETCH(QString, last_check);
        QFETCH(bool, reachable);
        QFETCH(int, checks);
        QFETCH(QString, noted);
        const QByteArray current = stand_in(NEW_VERSION, true);
        write_program(own_yt_dlp_path(), current);
        _release->serve(ReleaseFixture::yt_dlp_release(_key, current));
        open_window();
        if (!last_check.isEmpty())
            _app->settings["yt_dlp_last_check"] = last_check.toStdString();
        if (!reachable)
            _app->video_tool_release.url = QStringLiteral("https://127.0.0.1:9/rel/");

        for (int i = 0; i < 2; ++i) {
            _app->_start_video_download(_media->url("/clip.m4a"), m4a(), {});
            wait_until_settled();
            QCOMPARE(status(), QStringLiteral("Completed"));
        }
        QCOMPARE(_release->requests("SHA2-256SUMS"), checks);
        QCOMPARE(_release->requests("yt-dlp"), 0); // ours is current: nothing fetched
        QCOMPARE(setting_text(_app->settings, "yt_dlp_last_check"), noted);
        QCOMPARE(runs(), (QStringList{NEW_VERSION, NEW_VERSION}));
    }
};

QTEST_MAIN(TestVideoToolFlow)
#include "tst_video_tool_flow.moc"
