// The HTTP job against the real engine and a loopback server: its events, the file-exists answer,
// pause and resume, cancel, saved progress, the speed limits, and quitting while it runs.
#include "download_engine/engine_fixture.h"
#include "downloads/download_manager.h"
#include "downloads/download_thread.h"
#include "support/test_clocks.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

// What an unfinished download keeps beside its target: its working file and saved progress.
QStringList unfinished_files(const QString& dir) {
    return QDir(dir).entryList({"*.qlrpart", "*.qlrstate", "*.part*"}, QDir::Files, QDir::Name);
}

long long get_count(EngineFixture& fx, const std::string& path) {
    return static_cast<long long>(fx.ranges(path).size());
}

void write_file(const QString& path, const QByteArray& content) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// A worker with its event spies; the events arrive queued, as they do in the window.
struct Watched {
    std::unique_ptr<DownloadThread> worker;
    std::unique_ptr<QSignalSpy> started, exists, finished, failed;

    Watched(const std::string& url, const QString& dir, int parts = 8) {
        worker = std::make_unique<DownloadThread>(QString::fromStdString(url), 4, dir, parts);
        worker->transfer_options.connect_timeout_ms = 10000; // see quick() in the engine tests
        worker->transfer_options.range_timeout_s = 2;
        worker->transfer_options.stream_timeout_s = 2;
        worker->transfer_options.head_timeout_s = 2;
        worker->transfer_options.clock = &skipped_waits(); // the back-offs cost no time
        started = std::make_unique<QSignalSpy>(worker.get(), &DownloadJob::download_started);
        exists = std::make_unique<QSignalSpy>(worker.get(), &DownloadJob::file_exists);
        finished = std::make_unique<QSignalSpy>(worker.get(), &DownloadJob::download_finished);
        failed = std::make_unique<QSignalSpy>(worker.get(), &DownloadJob::download_error);
    }
    bool ended(int ms = 10000) {
        if (!worker->wait(ms))
            return false;
        QCoreApplication::processEvents(); // deliver the queued events
        return true;
    }
    int events() const { return started->size() + exists->size() + finished->size() + failed->size(); }
};

} // namespace

class TestDownloadThread : public QObject {
    Q_OBJECT
    EngineFixture* fx = nullptr;

private slots:
    void initTestCase() { fx = new EngineFixture; }
    void cleanupTestCase() { delete fx; }

    void completes_with_progress_fields() {
        QTemporaryDir dir;
        Watched w(fx->url("/bytes/803"), dir.path());
        w.worker->start();
        QVERIFY(w.ended());
        QCOMPARE(w.started->size(), 1);
        QCOMPARE(w.started->at(0).at(0).toInt(), 4);
        QCOMPARE(w.exists->size(), 0);
        QCOMPARE(w.failed->size(), 0);
        QCOMPARE(w.finished->size(), 1);
        QCOMPARE(w.finished->at(0).at(1).toString(), QString("803"));
        QCOMPARE(w.finished->at(0).at(2).toLongLong(), 803);
        QCOMPARE(w.worker->progress().done, 803);
        QCOMPARE(w.worker->progress().size, 803);
        QVERIFY(w.worker->progress().start_time > 1.6e9);
        QCOMPARE(read_all(dir.filePath("803")), QByteArray::fromStdString(test_bytes(803)));
    }

    void error_event_carries_the_text() {
        QTemporaryDir dir;
        Watched w(fx->url("/missing"), dir.path());
        w.worker->start();
        QVERIFY(w.ended());
        QCOMPARE(w.finished->size(), 0);
        QCOMPARE(w.failed->size(), 1);
        QVERIFY(w.failed->at(0).at(1).toString().contains("404"));
        // The kind beside the text, for the window's own words.
        const DownloadFailure f = w.worker->failure();
        QCOMPARE(f.kind, FailureKind::HttpStatus);
        QCOMPARE(f.http_status, 404L);
        QCOMPARE(f.host, std::string("127.0.0.1"));
        QCOMPARE(f.technical, w.failed->at(0).at(1).toString());
    }

    void file_exists_answers_data() {
        QTest::addColumn<DownloadThread::OverwriteAction>("answer");
        QTest::addColumn<QString>("finished_name");
        QTest::addColumn<QString>("error");
        QTest::newRow("overwrite") << DownloadThread::Overwrite << "800"
                                   << "";
        QTest::newRow("rename") << DownloadThread::Rename << "800 (1)"
                                << "";
        QTest::newRow("cancel") << DownloadThread::Cancel << ""
                                << "Download cancelled by user.";
    }
    void file_exists_answers() {
        QFETCH(DownloadThread::OverwriteAction, answer);
        QFETCH(QString, finished_name);
        QFETCH(QString, error);
        QTemporaryDir dir;
        write_file(dir.filePath("800"), "old");
        const auto before = get_count(*fx, "/bytes/800");
        Watched w(fx->url("/bytes/800"), dir.path());
        w.worker->start();
        QTRY_COMPARE_WITH_TIMEOUT(w.exists->size(), 1, 5000);
        QCOMPARE(w.exists->at(0).at(1).toString(), QString("800"));
        QVERIFY(!w.worker->wait(250)); // it waits for the answer
        w.worker->answer(answer);
        QVERIFY(w.ended());
        if (error.isEmpty()) {
            QCOMPARE(w.finished->size(), 1);
            QCOMPARE(w.finished->at(0).at(1).toString(), finished_name);
            QCOMPARE(read_all(dir.filePath(finished_name)), QByteArray::fromStdString(test_bytes(800)));
        } else {
            QCOMPARE(w.finished->size(), 0);
            QCOMPARE(w.failed->size(), 1);
            QCOMPARE(w.failed->at(0).at(1).toString(), error);
            QCOMPARE(get_count(*fx, "/bytes/800"), before); // the probe asked, nothing was fetched
            QCOMPARE(read_all(dir.filePath("800")), QByteArray("old"));
        }
    }

    // What the job reports besides its bytes, as the transfer goes: connecting until the first
    // byte comes (also to a server that never answers), waiting for the file-exists answer, the
    // back-off before the next try with its number, data flowing, and connecting again after a
    // resume.
    void phases_as_the_transfer_goes() {
        const auto now = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
        QTemporaryDir dir;
        HttpFixture silent;
        silent.server().Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
            silent.wait_or_stop(std::chrono::seconds(60));
            res.status = 503;
        });
        silent.start();
        {
            Watched w(silent.url_std("/silent"), dir.path());
            w.worker->start();
            QTest::qWait(400);
            const JobProgress p = w.worker->progress();
            QCOMPARE(p.phase, JobPhase::Connecting);
            QVERIFY(p.phase_since >= p.start_time && p.phase_since <= now() - 0.3);
            QCOMPARE(p.done, 0);
            w.worker->cancel();
            QVERIFY(w.ended());
        }
        silent.stop();

        // Turned away once, with a second to wait; then the file comes slowly, over a pause.
        EngineFixture::Fault f;
        f.size = 2 * 1024 * 1024;
        f.refuse_first = 1;
        f.delay_ms = 60;
        fx->fault("phases", f);
        write_file(dir.filePath("data.bin"), "old");
        // The wait is held for as long as the test looks at it.
        HeldClock held;
        Watched w(fx->url("/f/phases/data.bin"), dir.path(), 2);
        w.worker->transfer_options.clock = &held;
        struct Open {
            HeldClock& clock;
            ~Open() { clock.open(); }
        } open_at_the_end{held};
        w.worker->start();
        QTRY_COMPARE_WITH_TIMEOUT(w.worker->progress().phase, JobPhase::Retrying, 5000);
        JobProgress p = w.worker->progress();
        QCOMPARE(p.attempt, 2);
        QCOMPARE(p.tries, 5);
        QVERIFY2(p.retry_at > now() && p.retry_at <= now() + 1.1,
                 qPrintable(QString::number(p.retry_at - now())));
        held.open();
        QTRY_COMPARE_WITH_TIMEOUT(w.exists->size(), 1, 5000);
        QCOMPARE(w.worker->progress().phase, JobPhase::Asking);
        w.worker->answer(DownloadThread::Overwrite);
        QTRY_VERIFY_WITH_TIMEOUT(w.worker->progress().done > 0, 5000);
        QCOMPARE(w.worker->progress().phase, JobPhase::Transferring);
        w.worker->toggle_pause();
        QTest::qWait(200);
        w.worker->toggle_pause();
        p = w.worker->progress();
        QCOMPARE(p.phase, JobPhase::Connecting);
        QVERIFY(p.phase_since >= now() - 0.1);
        QTRY_COMPARE_WITH_TIMEOUT(w.worker->progress().phase, JobPhase::Transferring, 5000);
        QVERIFY(w.ended());
        QCOMPARE(w.finished->size(), 1);
    }

    void cancel_while_waiting_sends_nothing() {
        QTemporaryDir dir;
        write_file(dir.filePath("800"), "old");
        Watched w(fx->url("/bytes/800"), dir.path());
        w.worker->start();
        QTRY_COMPARE_WITH_TIMEOUT(w.exists->size(), 1, 5000);
        w.worker->cancel();
        QVERIFY(w.ended(2000));
        QCOMPARE(w.events(), 2);
        QCOMPARE(read_all(dir.filePath("800")), QByteArray("old"));
    }

    // Pausing closes the connections and saves progress; resuming reconnects from the saved
    // offsets and finishes the same file, however long the pause was.
    void pause_saves_and_resume_reconnects() {
        QTemporaryDir dir;
        Watched w(fx->url("/slow/2000000"), dir.path(), 4);
        w.worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(w.worker->progress().done > 100000, 5000);
        w.worker->toggle_pause();
        QVERIFY(w.worker->is_paused());
        QTest::qWait(400);
        const auto held = w.worker->progress().done;
        const auto gets = get_count(*fx, "/slow/2000000");
        QTest::qWait(400);
        QCOMPARE(w.worker->progress().done, held);
        QVERIFY(held < 2000000);
        QCOMPARE(unfinished_files(dir.path()), (QStringList{"2000000.qlrpart", "2000000.qlrstate"}));
        QVERIFY(w.worker->is_running()); // still the window's job: its Resume works
        w.worker->toggle_pause();
        QVERIFY(w.ended());
        QCOMPARE(w.finished->size(), 1);
        QCOMPARE(w.worker->progress().done, 2000000);
        QCOMPARE(read_all(dir.filePath("2000000")), QByteArray::fromStdString(test_bytes(2000000)));
        QCOMPARE(unfinished_files(dir.path()), QStringList());
        // New requests, each from where its range had got to.
        const auto ranges = fx->ranges("/slow/2000000");
        QVERIFY(static_cast<long long>(ranges.size()) > gets);
    }

    void cancel_while_paused_sends_nothing() {
        QTemporaryDir dir;
        Watched w(fx->url("/slow/2000000"), dir.path(), 4);
        w.worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(w.worker->progress().done > 100000, 5000);
        w.worker->toggle_pause();
        QTest::qWait(200);
        w.worker->cancel();
        QVERIFY(w.ended(2000));
        QCOMPARE(w.events(), 1); // only download_started
        QCOMPARE(unfinished_files(dir.path()), (QStringList{"2000000.qlrpart", "2000000.qlrstate"}));
        QVERIFY(!QFile::exists(dir.filePath("2000000")));
    }

    // The window may drop a running worker at exit: destruction cancels and waits, promptly even
    // when the server has stopped sending.
    void destroyed_while_running() {
        QTemporaryDir dir;
        auto w = std::make_unique<Watched>(fx->url("/stallpartlate"), dir.path(), 2);
        w->worker->transfer_options = {}; // the real 20 s stall time-out
        w->worker->start();
        QTRY_COMPARE_WITH_TIMEOUT(unfinished_files(dir.path()).size(), 2, 5000);
        QElapsedTimer clock;
        clock.start();
        w->worker.reset();
        QVERIFY2(clock.elapsed() < 3000, "destroying a running worker waited for the stall time-out");
    }

    // Quitting with transfers running ends the process promptly and cleanly, whether the workers
    // were left alive or destroyed by their owner.
    // A worker started again for the same URL and folder continues from the saved progress, with
    // the headers it was given; deleting the download removes what it left.
    void continues_from_saved_progress_and_discards() {
        QTemporaryDir dir;
        EngineFixture::Fault f;
        f.size = 3000000;
        f.cookie = "session=42";
        f.delay_ms = 20;
        fx->fault("resume", f);
        const std::string url = fx->url("/f/resume/data.bin");
        {
            Watched first(url, dir.path(), 4);
            first.worker->request_headers = {"Cookie: session=42"};
            first.worker->start();
            QTRY_VERIFY_WITH_TIMEOUT(first.worker->progress().done > 1000000, 10000);
            first.worker->cancel(); // as at quit
            QVERIFY(first.ended());
        }
        QCOMPARE(unfinished_files(dir.path()), (QStringList{"data.bin.qlrpart", "data.bin.qlrstate"}));
        // The saved progress holds the cookie: readable by this user only.
        QCOMPARE(QFile::permissions(dir.filePath("data.bin.qlrstate")) & 0x0077, QFileDevice::Permissions());
        fx->reset_sent("/f/resume/data.bin");
        Watched again(url, dir.path(), 4); // no headers given: the saved ones are sent
        again.worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(again.worker->progress().done > 1000000, 5000);
        QVERIFY(again.ended(20000));
        QCOMPARE(again.finished->size(), 1);
        QCOMPARE(read_all(dir.filePath("data.bin")), QByteArray::fromStdString(test_bytes(3000000, 7)));
        QVERIFY(fx->sent("/f/resume/data.bin") < 2000000);
        for (const auto& r : fx->requests("/f/resume/data.bin"))
            QCOMPARE(QString::fromStdString(r.cookie), QString("session=42"));

        // Deleting an unfinished download, running or not, leaves nothing behind.
        Watched third(fx->url("/slow/2000000"), dir.path(), 2);
        third.worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(third.worker->progress().done > 100000, 5000);
        third.worker->discard();
        QVERIFY(third.ended());
        QCOMPARE(third.events(), 1);
        QCOMPARE(unfinished_files(dir.path()), QStringList());
        {
            Watched fourth(fx->url("/slow/2000000"), dir.path(), 2);
            fourth.worker->start();
            QTRY_VERIFY_WITH_TIMEOUT(fourth.worker->progress().done > 100000, 5000);
            fourth.worker->cancel();
            QVERIFY(fourth.ended());
        }
        QCOMPARE(unfinished_files(dir.path()).size(), 2);
        QCOMPARE(
            DownloadThread::remove_unfinished(QString::fromStdString(fx->url("/slow/2000000")), dir.path()),
            1);
        QCOMPARE(unfinished_files(dir.path()), QStringList());
    }

    // A download's own limit and the global one apply to a running download. Both wait on a clock
    // that skips their waits: once a limit has made the transfer wait 5 s of it, the bytes written
    // meanwhile are within twice its share of that time (and some blocks in flight); without the
    // limit nothing would wait.
    void speed_limits_apply_while_running() {
        QTemporaryDir dir;
        ManualClock clock;
        download_engine::global_limiter().set_clock(&clock);
        struct Restore {
            ~Restore() { download_engine::global_limiter().set_clock(nullptr); }
        } restore;
        Watched w(fx->url("/slow/8000000"), dir.path(), 4);
        w.worker->transfer_options.clock = &clock;
        const auto limited = [&](std::int64_t limit, const char* which) {
            const auto waited = clock.waited();
            const auto before = w.worker->progress().done;
            QTRY_VERIFY2_WITH_TIMEOUT(clock.waited() - waited >= std::chrono::seconds(5), which, 5000);
            const double seconds = std::chrono::duration<double>(clock.waited() - waited).count();
            const auto got = w.worker->progress().done - before;
            QVERIFY2(got > 0 && got <= std::int64_t(2 * limit * seconds) + 1024 * 1024, which);
        };
        w.worker->set_speed_limit(100 * 1024);
        w.worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(w.worker->progress().done > 0, 5000);
        limited(100 * 1024, "the download's limit did not apply");
        DownloadThread::set_global_speed_limit(50 * 1024);
        w.worker->set_speed_limit(0);
        limited(50 * 1024, "the global limit did not apply");
        DownloadThread::set_global_speed_limit(0);
        QVERIFY(w.ended(20000));
        QCOMPARE(w.finished->size(), 1);
    }

    // Quitting lets the cancelled transfers end, and so finish their last save of progress: no
    // half-written state beside the working file, and nothing runs when the process ends.
    void quit_lets_transfers_save_first() {
        QTemporaryDir dir;
        DownloadList list;
        Settings settings = Settings::object();
        settings["download_path"] = dir.path().toStdString();
        settings["num_threads"] = 4;
        DownloadManager manager(list, settings);
        const DownloadId id = manager.add(QString::fromStdString(fx->url("/slow/2000000")));
        DownloadJob* job = list.find(id)->job;
        QTRY_VERIFY_WITH_TIMEOUT(job->progress().done > 100000, 5000);
        QVERIFY(!manager.release_running());
        QVERIFY(!job->is_running());
        QCOMPARE(unfinished_files(dir.path()), (QStringList{"2000000.qlrpart", "2000000.qlrstate"}));
    }

    void quit_while_running_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("abandoned") << "abandoned";
        QTest::newRow("owned") << "owned";
    }
    void quit_while_running() {
        QFETCH(QString, mode);
        QTemporaryDir dir;
        QProcess p;
        p.start(qEnvironmentVariable("EXIT_HELPER"),
                {QString::fromStdString(fx->url("/stallpartlate")), dir.path(), mode});
        QVERIFY(p.waitForStarted());
        const bool ended = p.waitForFinished(8000);
        if (!ended) {
            p.kill();
            p.waitForFinished();
        }
        QVERIFY2(ended, "the process hung at exit");
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDownloadThread)
#include "test_download_thread.moc"
