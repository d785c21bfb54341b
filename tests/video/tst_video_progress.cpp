// The format table, the progress accounting over recorded report sequences, the choice of the
// final file, and the FFmpeg locator.
#include "video/ffmpeg_locator.h"
#include "video/format_options.h"
#include "video/video_download_thread.h"
#include "video/video_progress.h"
#include "video/winget_installer.h"
#include "video/yt_dlp_tool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <thread>

namespace {

VideoProgressReport downloading(double bytes, double total, double estimate = 0, double fragments = 0,
                                const QString& file = {}) {
    return {QStringLiteral("downloading"), bytes, total, estimate, fragments, file};
}
VideoProgressReport finished(double bytes, const QString& file) {
    return {QStringLiteral("finished"), bytes, bytes, 0, 0, file};
}

void touch(const QString& path, const QByteArray& data = "x") {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

} // namespace

class TestVideoProgress : public QObject {
    Q_OBJECT
private slots:
    void format_table_data();
    void format_table();
    void two_streams_worked_example();
    void fragments_fix_the_size_once();
    void totals_and_estimates_data();
    void totals_and_estimates();
    void finished_without_bytes_still_names_the_file();
    void parses_recorded_lines_data();
    void parses_recorded_lines();
    void mp3_sibling_names_data();
    void mp3_sibling_names();
    void final_file_choice();
    void final_file_errors();
    void yt_dlp_arguments();
    void registry_path_entries_are_trimmed_not_expanded();
    void locator_uses_path_and_cache();
    void locator_finds_programs_beside_the_executable();
    void yt_dlp_choice_data();
    void yt_dlp_choice();
    void failures_an_update_may_mend_data();
    void failures_an_update_may_mend();
};

void TestVideoProgress::format_table_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("expr");
    QTest::addColumn<bool>("needs_ffmpeg");
    QTest::addColumn<bool>("is_mp3");
    QTest::newRow("best") << 0 << "best_mp4"
                          << "Best Quality (MP4)"
                          << "bestvideo[ext=mp4]+bestaudio[ext=m4a]/best[ext=mp4]/mp4" << true << false;
    QTest::newRow("720p")
        << 1 << "720p"
        << "720p (MP4)"
        << "bestvideo[height<=720][ext=mp4]+bestaudio[ext=m4a]/best[height<=720][ext=mp4]/best[height<=720]"
        << true << false;
    QTest::newRow("480p") << 2 << "480p"
                          << "480p (MP4)"
                          << "best[height<=480][ext=mp4]/best[height<=480]" << false << false;
    QTest::newRow("1080p") << 3 << "1080p"
                           << "1080p (MP4) *"
                           << "bestvideo[height<=1080][ext=mp4]+bestaudio[ext=m4a]/bestvideo[height<=1080]+"
                              "bestaudio/best[height<=1080]"
                           << true << false;
    QTest::newRow("m4a") << 4 << "m4a"
                         << "M4A (Audio)"
                         << "bestaudio[ext=m4a]/bestaudio" << false << false;
    QTest::newRow("mp3") << 5 << "mp3"
                         << "MP3 192kbps *"
                         << "bestaudio/best" << true << true;
}

void TestVideoProgress::format_table() {
    QFETCH(int, index);
    QCOMPARE(FORMAT_OPTIONS.size(), size_t(6));
    QCOMPARE(&VideoDownloadThread::FORMAT_OPTIONS, &FORMAT_OPTIONS);
    const FormatChoice& row = FORMAT_OPTIONS[size_t(index)];
    QTEST(row.id, "id");
    QTEST(row.label, "label");
    QTEST(row.format_expr, "expr");
    QTEST(row.needs_ffmpeg, "needs_ffmpeg");
    QTEST(row.is_audio_mp3, "is_mp3");
}

void TestVideoProgress::two_streams_worked_example() {
    const qint64 V = 9000, A = 3000;
    VideoProgressState s;
    apply_progress_report(s, downloading(1000, V, 0, 0, "/d/t.f1.mp4"));
    QCOMPARE(s.file_size, V);
    QCOMPARE(s.total_downloaded, 1000);
    apply_progress_report(s, downloading(V, V));
    apply_progress_report(s, finished(V, "/d/t.f1.mp4"));
    QCOMPARE(s.total_downloaded, V);
    QCOMPARE(s._final_filepath, QStringLiteral("/d/t.f1.mp4"));

    // The audio stream: the size follows it, the total runs past it.
    apply_progress_report(s, downloading(500, A));
    QCOMPARE(s.file_size, A);
    QCOMPARE(s.total_downloaded, V + 500);
    QVERIFY(s.total_downloaded > s.file_size);
    apply_progress_report(s, finished(A, "/d/t.f2.m4a"));
    QCOMPARE(s._frag_bytes_done, V + A);
    QCOMPARE(s.total_downloaded, A); // capped at the size
    QCOMPARE(s._final_filepath, QStringLiteral("/d/t.f2.m4a"));
}

void TestVideoProgress::fragments_fix_the_size_once() {
    // Recorded from a four-fragment HLS fetch: the estimate already covers all fragments
    // (42488 bytes in the end), so multiplying it by the count would show a quarter at most.
    VideoProgressState s;
    apply_progress_report(s, downloading(0, 0, 0, 4)); // no total yet: nothing fixed
    QCOMPARE(s.file_size, 0);
    apply_progress_report(s, downloading(1024, 0, 43616.0, 4));
    QCOMPARE(s.file_size, 43616);
    apply_progress_report(s, downloading(21432, 0, 42864.0, 4));
    apply_progress_report(s, downloading(42488, 0, 42488.0, 4));
    QCOMPARE(s.file_size, 43616);
    QCOMPARE(s.total_downloaded, 42488);
    apply_progress_report(s, finished(42488, "/d/v.mp4"));
    QCOMPARE(s.total_downloaded, 42488);
    // A later fragmented file keeps the size of the first.
    apply_progress_report(s, downloading(50, 0, 300, 2));
    QCOMPARE(s.file_size, 43616);
    QCOMPARE(s.total_downloaded, 42538);
    apply_progress_report(s, finished(300, "/d/a.mp4"));
    QCOMPARE(s.total_downloaded, 42788);
    // A later file that is not fragmented replaces it.
    apply_progress_report(s, downloading(10, 700));
    QCOMPARE(s.file_size, 700);
    QCOMPARE(s.total_downloaded, 42798);
}

void TestVideoProgress::totals_and_estimates_data() {
    QTest::addColumn<double>("total");
    QTest::addColumn<double>("estimate");
    QTest::addColumn<qint64>("expected_size");
    QTest::newRow("exact total wins") << 800.0 << 900.0 << qint64(800);
    QTest::newRow("zero total uses estimate") << 0.0 << 900.4 << qint64(900);
    QTest::newRow("neither keeps the size") << 0.0 << 0.0 << qint64(555);
}

void TestVideoProgress::totals_and_estimates() {
    QFETCH(double, total);
    QFETCH(double, estimate);
    VideoProgressState s;
    s.file_size = 555;
    apply_progress_report(s, downloading(10, total, estimate));
    QFETCH(qint64, expected_size);
    QCOMPARE(qint64(s.file_size), expected_size);
    QCOMPARE(s.total_downloaded, 10);
    // Other statuses change nothing.
    const VideoProgressState before = s;
    apply_progress_report(s, {QStringLiteral("error"), 99, 99, 99, 0, QStringLiteral("/x")});
    QCOMPARE(s.file_size, before.file_size);
    QCOMPARE(s.total_downloaded, before.total_downloaded);
    QVERIFY(s._final_filepath.isEmpty());
}

void TestVideoProgress::finished_without_bytes_still_names_the_file() {
    VideoProgressState s;
    apply_progress_report(s, downloading(40, 100));
    apply_progress_report(s, {QStringLiteral("finished"), 0, 0, 0, 0, QStringLiteral("/d/already.mp4")});
    QCOMPARE(s._frag_bytes_done, 0);
    QCOMPARE(s.total_downloaded, 0);
    QCOMPARE(s._final_filepath, QStringLiteral("/d/already.mp4"));
}

void TestVideoProgress::parses_recorded_lines_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("status");
    QTest::addColumn<double>("bytes");
    QTest::addColumn<double>("total");
    QTest::addColumn<double>("estimate");
    QTest::addColumn<double>("fragments");
    QTest::addColumn<QString>("file");
    // Recorded from yt-dlp 2023.03.04 (trimmed of display-only members).
    QTest::newRow("hls fragment")
        << R"([qlr-progress] {"status": "downloading", "downloaded_bytes": 1024, "fragment_index": 0, "fragment_count": 2, "filename": "/d/master.mp4", "tmpfilename": "/d/master.mp4.part", "total_bytes_estimate": 18988.0, "eta": 0, "speed": 437458.4})"
        << true << "downloading" << 1024.0 << 0.0 << 18988.0 << 2.0 << "/d/master.mp4";
    QTest::newRow("direct with nulls")
        << R"([qlr-progress] {"status": "downloading", "downloaded_bytes": 3072, "total_bytes": 5133, "filename": "/d/clip.m4a", "eta": null, "speed": null, "ctx_id": null})"
        << true << "downloading" << 3072.0 << 5133.0 << 0.0 << 0.0 << "/d/clip.m4a";
    QTest::newRow("finished")
        << R"([qlr-progress] {"downloaded_bytes": 5133, "total_bytes": 5133, "filename": "/d/clip.m4a", "status": "finished", "elapsed": 0.0019})"
        << true << "finished" << 5133.0 << 5133.0 << 0.0 << 0.0 << "/d/clip.m4a";
    QTest::newRow("after unbroken output")
        << R"([ExtractAudio] Destination: x.mp3[qlr-progress] {"status": "finished", "filename": "/d/é.m4a"})"
        << true << "finished" << 0.0 << 0.0 << 0.0 << 0.0 << "/d/é.m4a";
    QTest::newRow("printed path") << "/d/clip.mp3" << false << "" << 0.0 << 0.0 << 0.0 << 0.0 << "";
    QTest::newRow("broken json") << R"([qlr-progress] {"status": "downlo)" << false << "" << 0.0 << 0.0 << 0.0
                                 << 0.0 << "";
}

void TestVideoProgress::parses_recorded_lines() {
    QFETCH(QString, line);
    QFETCH(bool, valid);
    const auto r = parse_progress_line(line);
    QCOMPARE(r.has_value(), valid);
    if (!valid)
        return;
    QTEST(r->status, "status");
    QTEST(r->downloaded_bytes, "bytes");
    QTEST(r->total_bytes, "total");
    QTEST(r->total_bytes_estimate, "estimate");
    QTEST(r->fragment_count, "fragments");
    QTEST(r->filename, "file");
}

void TestVideoProgress::mp3_sibling_names_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("m4a") << "/d/a.b.m4a"
                         << "/d/a.b.mp3";
    QTest::newRow("no extension") << "/d.x/song"
                                  << "/d.x/song.mp3";
    QTest::newRow("windows") << R"(C:\d.x\song.webm)"
                             << R"(C:\d.x\song.mp3)";
}

void TestVideoProgress::mp3_sibling_names() {
    QFETCH(QString, path);
    QTEST(mp3_sibling(path), "expected");
}

void TestVideoProgress::final_file_choice() {
    QTemporaryDir dir;
    const QString fetched = dir.filePath("song.webm");
    const QString merged = dir.filePath("merged.mp4");
    touch(fetched, "12345");

    // The extractor's own report wins over the remembered stream.
    touch(merged, "1234567");
    QCOMPARE(choose_final_file(merged, fetched, false, dir.path()).path, merged);
    // Without a report the remembered file stands, or its .mp3 sibling for MP3.
    QCOMPARE(choose_final_file({}, fetched, false, dir.path()).path, fetched);
    QCOMPARE(choose_final_file({}, fetched, true, dir.path()).path, fetched);
    touch(dir.filePath("song.mp3"));
    QCOMPARE(choose_final_file({}, fetched, true, dir.path()).path, dir.filePath("song.mp3"));
    QCOMPARE(choose_final_file(dir.filePath("gone.mp4"), fetched, false, dir.path()).path, fetched);

    // Nothing remembered: the newest entry of the folder.
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // distinct modification times
    touch(dir.filePath("newest.mkv"));
    QCOMPARE(choose_final_file({}, {}, false, dir.path()).path, dir.filePath("newest.mkv"));
    QCOMPARE(choose_final_file({}, dir.filePath("deleted.f1.mp4"), false, dir.path()).path,
             dir.filePath("newest.mkv"));
}

void TestVideoProgress::final_file_errors() {
    QTemporaryDir dir;
    const FinalFile empty = choose_final_file({}, {}, false, dir.path());
    QVERIFY(empty.path.isEmpty());
    QCOMPARE(empty.error, QStringLiteral("Output file not found"));

    const FinalFile missing = choose_final_file({}, {}, false, dir.filePath("no/such/folder"));
    QVERIFY(missing.path.isEmpty());
    QVERIFY2(missing.error.contains(QStringLiteral("No such file or directory")), qPrintable(missing.error));
}

void TestVideoProgress::yt_dlp_arguments() {
    const QStringList plain = VideoDownloadThread::yt_dlp_arguments(
        QStringLiteral("-x http://v/1"), QStringLiteral("/home/u/100% fun"), QStringLiteral("bestaudio/best"),
        false, {});
    QVERIFY(!plain.contains(QStringLiteral("--ffmpeg-location")));
    QVERIFY(!plain.contains(QStringLiteral("-x")));
    QCOMPARE(plain.at(plain.indexOf(QStringLiteral("-f")) + 1), QStringLiteral("bestaudio/best"));
    QCOMPARE(plain.at(plain.indexOf(QStringLiteral("-o")) + 1),
             QStringLiteral("/home/u/100%% fun/%(title)s.%(ext)s"));
    QCOMPARE(plain.at(plain.indexOf(QStringLiteral("--print")) + 1), QStringLiteral("after_move:filepath"));
    // The URL comes last, after "--", so it can never act as an option.
    QCOMPARE(plain.mid(plain.size() - 2), (QStringList{"--", "-x http://v/1"}));
    for (const char* flag : {"--no-playlist", "-q", "--no-warnings", "--progress", "--newline"})
        QVERIFY2(plain.contains(QLatin1String(flag)), flag);

    const QStringList mp3 = VideoDownloadThread::yt_dlp_arguments(
        QStringLiteral("http://v/1"), QStringLiteral("/d"), QStringLiteral("bestaudio/best"), true,
        QStringLiteral("/opt/ff/bin/ffmpeg"));
    QCOMPARE(mp3.at(mp3.indexOf(QStringLiteral("--ffmpeg-location")) + 1), QStringLiteral("/opt/ff/bin"));
    const qsizetype x = mp3.indexOf(QStringLiteral("-x"));
    QVERIFY(x > 0);
    QCOMPARE(mp3.mid(x, 5), (QStringList{"-x", "--audio-format", "mp3", "--audio-quality", "192K"}));
}

void TestVideoProgress::registry_path_entries_are_trimmed_not_expanded() {
    QTemporaryDir a, b;
    touch(b.filePath(FFMPEG_EXE_NAME));
    qputenv("QLR_TEST_FOLDER", b.path().toUtf8());
    const QString list = QStringLiteral(";%QLR_TEST_FOLDER%;$QLR_TEST_FOLDER;") + a.path() +
                         QStringLiteral(";  ") + b.path() + QStringLiteral("  ;");
    QCOMPARE(WingetInstaller::_find_in_path_list(list), b.filePath(FFMPEG_EXE_NAME));
    QVERIFY(WingetInstaller::_find_in_path_list(QStringLiteral("%QLR_TEST_FOLDER%")).isEmpty());
    QVERIFY(WingetInstaller::_find_in_path_list(QString()).isEmpty());
}

void TestVideoProgress::locator_uses_path_and_cache() {
    const QByteArray old_path = qgetenv("PATH");
    QTemporaryDir bin;
    const QString fake = bin.filePath(QStringLiteral("ffmpeg"));
    touch(fake);
    QFile::setPermissions(fake, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner);
    _cached_ffmpeg_path.clear();
    qputenv("PATH", bin.path().toUtf8());
    QCOMPARE(get_ffmpeg_path(), fake);
    QCOMPARE(_cached_ffmpeg_path, fake);

    // The cache answers even when PATH no longer would.
    QTemporaryDir empty;
    qputenv("PATH", empty.path().toUtf8());
    QCOMPARE(get_ffmpeg_path(), fake);
    // A cached file that has gone leads to a fresh search, which finds nothing here.
    QFile::remove(fake);
    QVERIFY(get_ffmpeg_path().isEmpty());
    qputenv("PATH", old_path);
    _cached_ffmpeg_path.clear();
}

void TestVideoProgress::locator_finds_programs_beside_the_executable() {
    // A copy of the probe program in a folder of its own, with the programs beside it and none on PATH.
    const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/video_locator_probe");
    QVERIFY2(QFile::exists(probe), qPrintable(probe));
    QTemporaryDir dir, empty;
    const QString copy = dir.filePath(QStringLiteral("video_locator_probe"));
    QVERIFY(QFile::copy(probe, copy));
    const QString ffmpeg = dir.filePath(FFMPEG_EXE_NAME);
    const QString yt_dlp = dir.filePath(QStringLiteral("yt-dlp"));
    touch(ffmpeg);
    touch(yt_dlp);

    const auto run_probe = [&] {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), empty.path());
        p.setProcessEnvironment(env);
        p.start(copy, {});
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    };
    QStringList found = run_probe();
    QCOMPARE(found.value(0), ffmpeg);
    QCOMPARE(found.value(1), yt_dlp);

    QFile::remove(ffmpeg);
    QFile::remove(yt_dlp);
    found = run_probe();
    QCOMPARE(found.value(0), QString());
    QCOMPARE(found.value(1), QString());
}

void TestVideoProgress::yt_dlp_choice_data() {
    QTest::addColumn<bool>("own");         // our copy in the data folder
    QTest::addColumn<bool>("on_path");     // a yt-dlp on PATH
    QTest::addColumn<bool>("use_system");  // the setting
    QTest::addColumn<QString>("expected"); // "own", "path" or ""
    QTest::newRow("ours before the system's") << true << true << false << "own";
    QTest::newRow("the system's when chosen") << true << true << true << "path";
    QTest::newRow("the system's while we have none") << false << true << false << "path";
    QTest::newRow("ours when the system has none") << true << false << true << "own";
    QTest::newRow("none at all") << false << false << false << "";
}

void TestVideoProgress::yt_dlp_choice() {
    QFETCH(bool, own);
    QFETCH(bool, on_path);
    QFETCH(bool, use_system);
    QFETCH(QString, expected);
    const QByteArray old_path = qgetenv("PATH"), old_appdata = qgetenv("APPDATA");
    QTemporaryDir bin, appdata;
    qputenv("PATH", bin.path().toUtf8());
    qputenv("APPDATA", appdata.path().toUtf8());
    const QString system = bin.filePath(QStringLiteral("yt-dlp"));
    if (on_path) {
        touch(system);
        QFile::setPermissions(system, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    QCOMPARE(QFileInfo(own_yt_dlp_path()).dir().dirName(), QStringLiteral("tools"));
    QVERIFY(own_yt_dlp_path().startsWith(appdata.path() + QStringLiteral("/Plindor/")));
    if (own) {
        QVERIFY(QDir().mkpath(QFileInfo(own_yt_dlp_path()).path()));
        touch(own_yt_dlp_path());
    }
    const QString found = find_yt_dlp(use_system);
    const QString ours = own_yt_dlp_path();
    qputenv("PATH", old_path);
    qputenv("APPDATA", old_appdata);
    QCOMPARE(found, expected == QLatin1String("own")    ? ours
                    : expected == QLatin1String("path") ? system
                                                        : QString());
}

void TestVideoProgress::failures_an_update_may_mend_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("update_may_help");
    // yt-dlp's own wording: an extractor's unexpected failure carries its bug-report note.
    QTest::newRow("extractor broke")
        << "ERROR: [youtube] dQw4w9WgXcQ: Unable to extract uploader id; please report this issue on  "
           "https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate issue template. Confirm "
           "you are on the latest version using  yt-dlp -U"
        << true;
    QTest::newRow("note after a full stop")
        << "ERROR: [vimeo] 12345: Failed to parse JSON. Please report this issue on  "
           "https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate issue template."
        << true;
    QTest::newRow("outdated") << "ERROR: You are using an outdated version (newest version: 2025.06.30)!"
                              << true;
    QTest::newRow("unsupported URL") << "ERROR: Unsupported URL: http://127.0.0.1/page.html" << false;
    QTest::newRow("video unavailable") << "ERROR: [youtube] abc: Video unavailable" << false;
    QTest::newRow("format not offered")
        << "ERROR: [generic] clip: Requested format is not available. Use --list-formats for a list of "
           "available formats"
        << false;
    QTest::newRow("network")
        << "ERROR: [generic] None: Unable to download webpage: <urlopen error [Errno 111] Connection refused>"
        << false;
}

void TestVideoProgress::failures_an_update_may_mend() {
    QFETCH(QString, message);
    QTEST(yt_dlp_failure_suggests_update(message), "update_may_help");
}

QTEST_GUILESS_MAIN(TestVideoProgress)
#include "tst_video_progress.moc"
