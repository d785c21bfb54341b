// The video worker against the real yt-dlp and ffmpeg, fetching tiny media from a loopback server.
#include "media_fixture.h"
#include "video/format_options.h"
#include "video/video_download_thread.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <signal.h>

namespace {

const FormatChoice& format(const char* id) {
    for (const auto& f : FORMAT_OPTIONS)
        if (f.id == QLatin1String(id))
            return f;
    qFatal("no format %s", id);
}

struct Run {
    std::unique_ptr<VideoDownloadThread> worker;
    std::unique_ptr<QSignalSpy> started, finished, error;
};

} // namespace

class TestVideoWorker : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void formats_data();
    void formats();
    void extractor_errors_data();
    void extractor_errors();
    void missing_yt_dlp_is_a_clear_failure();
    void deleted_row_ends_the_child_without_events();

private:
    Run start(const QString& url, const FormatChoice& fmt, const QString& ffmpeg_path, const QString& folder);
    void wait_done(Run& run, int timeout_ms = 60000);
    void use_path(const QString& dir) { qputenv("PATH", dir.toUtf8()); }

    std::unique_ptr<MediaFixture> media;
    std::unique_ptr<ProgramFolder> no_ffmpeg, with_ffmpeg;
    QByteArray old_path;
};

void TestVideoWorker::initTestCase() {
    media = std::make_unique<MediaFixture>();
    no_ffmpeg = std::make_unique<ProgramFolder>(QStringList{"yt-dlp"});
    with_ffmpeg = std::make_unique<ProgramFolder>(QStringList{"yt-dlp", "ffmpeg", "ffprobe"});
    old_path = qgetenv("PATH");
}

void TestVideoWorker::cleanup() {
    qputenv("PATH", old_path);
    media->slow_delay_ms = 60;
}

Run TestVideoWorker::start(const QString& url, const FormatChoice& fmt, const QString& ffmpeg_path,
                           const QString& folder) {
    Run run;
    run.worker =
        std::make_unique<VideoDownloadThread>(url, 3, folder, fmt.format_expr, fmt.is_audio_mp3, ffmpeg_path);
    run.started = std::make_unique<QSignalSpy>(run.worker.get(), &DownloadJob::download_started);
    run.finished = std::make_unique<QSignalSpy>(run.worker.get(), &DownloadJob::download_finished);
    run.error = std::make_unique<QSignalSpy>(run.worker.get(), &DownloadJob::download_error);
    run.worker->start();
    return run;
}

void TestVideoWorker::wait_done(Run& run, int timeout_ms) {
    QVERIFY(run.worker->wait(timeout_ms));
    QCoreApplication::processEvents(); // deliver the queued events
}

void TestVideoWorker::formats_data() {
    QTest::addColumn<QString>("format_id");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("ffmpeg");
    QTest::addColumn<QString>("expected_name");
    QTest::addColumn<QStringList>("fetched");     // requests that must have been made
    QTest::addColumn<QStringList>("not_fetched"); // and those that must not
    QTest::newRow("480p without FFmpeg")
        << "480p"
        << "/master.m3u8" << false << "master.mp4" << QStringList{"/m360_0.ts"} << QStringList{"/m720_0.ts"};
    QTest::newRow("M4A without FFmpeg")
        << "m4a"
        << "/clip.m4a" << false << "clip.m4a" << QStringList{"/clip.m4a"} << QStringList{};
    QTest::newRow("best MP4 direct") << "best_mp4"
                                     << "/clip.mp4" << true << "clip.mp4" << QStringList{"/clip.mp4"}
                                     << QStringList{};
    QTest::newRow("MP3 with FFmpeg") << "mp3"
                                     << "/clip.m4a" << true << "clip.mp3" << QStringList{"/clip.m4a"}
                                     << QStringList{};
    QTest::newRow("1080p merged with FFmpeg")
        << "1080p"
        << "/split.m3u8" << true << "split.mp4" << QStringList{"/v720_0.ts", "/a_0.ts"}
        << QStringList{"/v360_0.ts"};
}

void TestVideoWorker::formats() {
    QFETCH(QString, format_id);
    QFETCH(QString, path);
    QFETCH(bool, ffmpeg);
    QFETCH(QString, expected_name);
    QFETCH(QStringList, fetched);
    QFETCH(QStringList, not_fetched);
    use_path(ffmpeg ? with_ffmpeg->path() : no_ffmpeg->path());
    media->clear_requests();
    QTemporaryDir folder;
    // Another download's file, newer than anything this one writes: it must not be reported.
    QFile other(folder.filePath(QStringLiteral("other.bin")));
    QVERIFY(other.open(QIODevice::WriteOnly));
    QVERIFY(other.setFileTime(QDateTime::currentDateTime().addSecs(3600), QFileDevice::FileModificationTime));
    other.close();
    Run run = start(media->url(path.toStdString()), format(format_id.toLatin1().constData()),
                    ffmpeg ? with_ffmpeg->file("ffmpeg") : QString(), folder.path());
    wait_done(run);
    QVERIFY2(run.error->isEmpty(), run.error->isEmpty() ? "" : qPrintable(run.error->at(0).at(1).toString()));
    QCOMPARE(run.started->size(), 1);
    QCOMPARE(run.started->at(0).at(0).toInt(), 3);
    QCOMPARE(run.finished->size(), 1);
    const QString name = run.finished->at(0).at(1).toString();
    QCOMPARE(name, expected_name);
    // Only the final file is left: no streams of the merge, no fetched audio of the conversion.
    QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    left.removeOne(QStringLiteral("other.bin"));
    QCOMPARE(left, QStringList{expected_name});
    QCOMPARE(run.finished->at(0).at(2).toLongLong(), QFileInfo(folder.filePath(name)).size());
    QVERIFY(run.worker->progress().start_time > 0);
    QVERIFY(run.worker->progress().size > 0);
    QVERIFY(run.worker->progress().done > 0);
    // The size shown is the download's own, not a multiple of it.
    QVERIFY2(
        run.worker->progress().size <= run.worker->progress().done * 5 / 4,
        qPrintable(
            QStringLiteral("%1 of %2").arg(run.worker->progress().size).arg(run.worker->progress().done)));
    for (const QString& p : fetched)
        QVERIFY2(media->requested(p.toStdString()), qPrintable(p));
    for (const QString& p : not_fetched)
        QVERIFY2(!media->requested(p.toStdString()), qPrintable(p));
}

void TestVideoWorker::extractor_errors_data() {
    QTest::addColumn<QString>("format_id");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected_start");
    QTest::newRow("unsupported URL") << "best_mp4"
                                     << "/page.html"
                                     << "ERROR: Unsupported URL: ";
    QTest::newRow("format not offered") << "480p"
                                        << "/clip.mp4"
                                        << "ERROR: [generic] clip: Requested format";
    QTest::newRow("missing file") << "best_mp4"
                                  << "/nothere.mp4"
                                  << "ERROR: [generic] None: Unable to download";
}

void TestVideoWorker::extractor_errors() {
    QFETCH(QString, format_id);
    QFETCH(QString, path);
    QFETCH(QString, expected_start);
    use_path(no_ffmpeg->path());
    QTemporaryDir folder;
    Run run =
        start(media->url(path.toStdString()), format(format_id.toLatin1().constData()), {}, folder.path());
    wait_done(run);
    QCOMPARE(run.started->size(), 1);
    QCOMPARE(run.finished->size(), 0);
    QCOMPARE(run.error->size(), 1);
    const QString message = run.error->at(0).at(1).toString();
    QVERIFY2(message.startsWith(expected_start), qPrintable(message));
    QVERIFY2(!message.contains(QLatin1String("exit code")), qPrintable(message));
}

void TestVideoWorker::missing_yt_dlp_is_a_clear_failure() {
    QTemporaryDir empty_bin, folder;
    use_path(empty_bin.path());
    Run run = start(media->url("/clip.mp4"), format("best_mp4"), {}, folder.path());
    wait_done(run, 10000);
    QCOMPARE(run.started->size(), 1);
    QCOMPARE(run.error->size(), 1);
    QCOMPARE(run.error->at(0).at(1).toString(),
             QStringLiteral("yt-dlp was not found. Install yt-dlp or place it beside QLR."));
}

void TestVideoWorker::deleted_row_ends_the_child_without_events() {
    use_path(no_ffmpeg->path());
    media->slow_delay_ms = 100; // about six seconds for the whole clip
    QTemporaryDir folder;
    Run run = start(media->url("/slow.mp4"), format("best_mp4"), {}, folder.path());
    QTRY_VERIFY_WITH_TIMEOUT(run.worker->progress().done > 0, 20000);
    const qint64 pid = run.worker->child_pid;
    QVERIFY(pid > 0);
    QElapsedTimer clock;
    clock.start();
    run.worker->cancel();
    wait_done(run, 5000);
    QVERIFY2(clock.elapsed() < 3000, "the child was not ended promptly");
    QCOMPARE(run.started->size(), 1);
    QCOMPARE(run.finished->size(), 0);
    QCOMPARE(run.error->size(), 0);
    QCOMPARE(::kill(pid_t(pid), 0), -1); // the child is gone (and reaped)
    QVERIFY(run.worker->progress().done < QFileInfo(media->media_path("clip.mp4")).size());
}

QTEST_GUILESS_MAIN(TestVideoWorker)
#include "tst_video_worker.moc"
