/*
 * Runs real DownloadThread workers against the server behind EngineFixture and checks the events
 * they send, their counters and the files they leave on disk. A typical test makes a temporary
 * folder, wraps a worker in Watched, starts it, steers it by an answer, a pause or a cancel, and
 * calls ended() before it reads the spies. The fixture is shared by the whole run, while folders
 * and workers belong to one test. Quitting is tried in a helper process, because the end of a
 * process is what is being checked.
 */
#include "download_engine/download_thread.h"
#include "engine_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

// Sorted by name, so that a test can compare the result with a literal list.
QStringList part_files(const QString& dir) {
    return QDir(dir).entryList({"*.part*"}, QDir::Files, QDir::Name);
}

// A failed QVERIFY here marks the test as failed but returns only from this helper; the caller
// runs on. The destructor of QFile closes the file, so the content is written out before the
// worker starts.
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
        // The 4 is the id that download_started must bring back as its first argument.
        worker = std::make_unique<DownloadThread>(QString::fromStdString(url), 4, dir, parts);
        // The limits are set before start(), while no second thread can be reading them.
        worker->transfer_options.connect_timeout_ms = 10000; // see quick() in the engine tests
        worker->transfer_options.range_timeout_s = 2;
        worker->transfer_options.stream_timeout_s = 2;
        worker->transfer_options.head_timeout_s = 2;
        started = std::make_unique<QSignalSpy>(worker.get(), &DownloadWorker::download_started);
        exists = std::make_unique<QSignalSpy>(worker.get(), &DownloadThread::file_exists);
        finished = std::make_unique<QSignalSpy>(worker.get(), &DownloadWorker::download_finished);
        failed = std::make_unique<QSignalSpy>(worker.get(), &DownloadWorker::download_error);
    }
    // The thread must be over before the queue is drained: an event posted after the draining
    // would be missing from the spies. On a time-out this returns false without draining.
    bool ended(int ms = 10000) {
        if (!worker->wait(QDeadlineTimer(ms)))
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
    // Qt Test calls this once before the first test, and cleanupTestCase() once after the last.
    void initTestCase() { fx = new EngineFixture; }
    void cleanupTestCase() { delete fx; }

    void completes_with_progress_fields() {
        QTemporaryDir dir;
        // 803 is not a multiple of the default 8 parts (3 bytes are over), so a lost or repeated
        // remainder would show in the sizes and the content below.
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
        QCOMPARE(w.worker->total_downloaded.load(), 803);
        QCOMPARE(w.worker->file_size.load(), 803);
        // A start time left at zero, or counted from the start of the process, would fall below
        // this bound.
        QVERIFY(w.worker->start_time.load() > 1.6e9);
        QCOMPARE(read_all(dir.filePath("803")), QByteArray::fromStdString(test_bytes(803)));
    }

    void error_event_carries_the_text() {
        QTemporaryDir dir;
        Watched w(fx->url("/nohead"), dir.path());
        w.worker->start();
        QVERIFY(w.ended());
        QCOMPARE(w.finished->size(), 0);
        QCOMPARE(w.failed->size(), 1);
        QVERIFY(w.failed->at(0).at(1).toString().contains("405"));
    }

    // An empty error column sends a row through the success branch; "cancel" is the row that takes
    // the other.
    void file_exists_answers_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("finished_name");
        QTest::addColumn<QString>("error");
        QTest::newRow("overwrite") << int(DownloadThread::Overwrite) << "800"
                                   << "";
        QTest::newRow("rename") << int(DownloadThread::Rename) << "800 (1)"
                                << "";
        QTest::newRow("cancel") << int(DownloadThread::Cancel) << ""
                                << "Download cancelled by user.";
    }
    void file_exists_answers() {
        QFETCH(int, answer);
        QFETCH(QString, finished_name);
        QFETCH(QString, error);
        QTemporaryDir dir;
        write_file(dir.filePath("800"), "old");
        // Earlier rows have fetched the same path from the shared fixture, so the cancel row
        // compares the count with this one instead of with zero.
        const auto before = fx->requests("/bytes/800").size();
        Watched w(fx->url("/bytes/800"), dir.path());
        w.worker->start();
        QTRY_COMPARE_WITH_TIMEOUT(w.exists->size(), 1, 5000);
        QCOMPARE(w.exists->at(0).at(1).toString(), QString("800"));
        QVERIFY(!w.worker->wait(QDeadlineTimer(250))); // it waits for the answer
        // Storing the answer is enough; no further call is needed to wake the worker.
        w.worker->overwrite_action = answer;
        QVERIFY(w.ended());
        if (error.isEmpty()) {
            QCOMPARE(w.finished->size(), 1);
            QCOMPARE(w.finished->at(0).at(1).toString(), finished_name);
            QCOMPARE(read_all(dir.filePath(finished_name)), QByteArray::fromStdString(test_bytes(800)));
        } else {
            QCOMPARE(w.finished->size(), 0);
            QCOMPARE(w.failed->size(), 1);
            QCOMPARE(w.failed->at(0).at(1).toString(), error);
            QCOMPARE(fx->requests("/bytes/800").size(), before); // nothing was asked of the server
            QCOMPARE(read_all(dir.filePath("800")), QByteArray("old"));
        }
    }

    void cancel_while_waiting_sends_nothing() {
        QTemporaryDir dir;
        write_file(dir.filePath("800"), "old");
        Watched w(fx->url("/bytes/800"), dir.path());
        w.worker->start();
        QTRY_COMPARE_WITH_TIMEOUT(w.exists->size(), 1, 5000);
        w.worker->cancel();
        QVERIFY(w.ended(2000));
        // One is the file_exists awaited above, which leaves room for one other; an added error or
        // finish event would make it three.
        QCOMPARE(w.events(), 2);
        QCOMPARE(read_all(dir.filePath("800")), QByteArray("old"));
    }

    // Pausing holds every part at its next block with its part file on disk; resuming finishes
    // the same transfer.
    void pause_holds_and_resume_finishes() {
        QTemporaryDir dir;
        Watched w(fx->url("/slow/2000000"), dir.path(), 4);
        w.worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(w.worker->total_downloaded.load() > 100000, 5000);
        w.worker->toggle_pause();
        QVERIFY(w.worker->is_paused());
        // Gives the parts time to reach their next block; the count may still grow until then, so
        // it is read only afterwards.
        QTest::qWait(300);
        const auto held = w.worker->total_downloaded.load();
        QTest::qWait(400);
        QCOMPARE(w.worker->total_downloaded.load(), held);
        // Rules out a count that stood still merely because the transfer was complete.
        QVERIFY(held < 2000000);
        QCOMPARE(part_files(dir.path()),
                 (QStringList{"2000000.part0", "2000000.part1", "2000000.part2", "2000000.part3"}));
        w.worker->toggle_pause();
        QVERIFY(w.ended());
        QCOMPARE(w.finished->size(), 1);
        QCOMPARE(w.worker->total_downloaded.load(), 2000000);
        QCOMPARE(read_all(dir.filePath("2000000")), QByteArray::fromStdString(test_bytes(2000000)));
        QCOMPARE(part_files(dir.path()), QStringList());
    }

    void cancel_while_paused_sends_nothing() {
        QTemporaryDir dir;
        Watched w(fx->url("/slow/2000000"), dir.path(), 4);
        w.worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(w.worker->total_downloaded.load() > 100000, 5000);
        w.worker->toggle_pause();
        QTest::qWait(200);
        w.worker->cancel();
        QVERIFY(w.ended(2000));
        QCOMPARE(w.events(), 1); // only download_started
        // Cancelling keeps the four part files and makes no final file.
        QCOMPARE(part_files(dir.path()).size(), 4);
        QVERIFY(!QFile::exists(dir.filePath("2000000")));
    }

    // The window may drop a running worker at exit: destruction cancels and waits, promptly even
    // when the server has stopped sending.
    void destroyed_while_running() {
        QTemporaryDir dir;
        auto w = std::make_unique<Watched>(fx->url("/stallpartlate"), dir.path(), 2);
        // With the 2 s limits from Watched, a destructor that merely sat out the time-out would
        // still pass the 3 s check below.
        w->worker->transfer_options = {}; // the real 20 s stall time-out
        w->worker->start();
        QTRY_COMPARE_WITH_TIMEOUT(part_files(dir.path()).size(), 2, 5000);
        QElapsedTimer clock;
        clock.start();
        w->worker.reset();
        QVERIFY2(clock.elapsed() < 3000, "destroying a running worker waited for the stall time-out");
    }

    // Quitting with transfers running ends the process promptly and cleanly, whether the workers
    // were left alive or destroyed by their owner.
    void quit_while_running_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("abandoned") << "abandoned";
        QTest::newRow("owned") << "owned";
    }
    void quit_while_running() {
        QFETCH(QString, mode);
        QTemporaryDir dir;
        QProcess p;
        // If EXIT_HELPER is unset the program name is empty, and the test stops at
        // waitForStarted().
        p.start(qEnvironmentVariable("EXIT_HELPER"),
                {QString::fromStdString(fx->url("/stallpartlate")), dir.path(), mode});
        QVERIFY(p.waitForStarted());
        // The result is kept because the kill below ends the process too, after which a hang could
        // no longer be told from a normal end.
        const bool ended = p.waitForFinished(8000);
        if (!ended) {
            p.kill();
            p.waitForFinished();
        }
        QVERIFY2(ended, "the process hung at exit");
        // Checked before the exit code, which means something only when the process did not crash.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
    }
};

// Provides a QCoreApplication without a display, which the queued events and the QTRY macros need.
QTEST_GUILESS_MAIN(TestDownloadThread)
#include "test_download_thread.moc"
