// The download manager without a window and without transfers: the queue under its limit, the jobs
// it makes from the settings and the entry, events routed by id, the file-exists answer, pause,
// limits, removal with the clean-up of unfinished files, and the jobs' retirement. Jobs are
// stand-ins the test drives; the clock is the test's.
#include "download_engine/file_io.h"
#include "download_engine/rate_limiter.h"
#include "download_engine/saved_progress.h"
#include "downloads/download_manager.h"
#include "prefs/secret_store.h"
#include "support/fake_job.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <map>

namespace {

// A manager over its own list and settings, whose HTTP and video jobs are FakeJobs.
struct Rig {
    DownloadList list;
    Settings settings = Settings::object();
    DownloadManager manager{list, settings};
    double clock = 1000.0;
    std::vector<HttpJobSetup> http_setups; // in start order
    std::vector<VideoJobSetup> video_setups;
    std::map<DownloadId, QPointer<FakeJob>> jobs; // the last job made for each download

    Rig() {
        settings["download_path"] = "/d";
        manager.set_clock([this] { return clock; });
        manager.set_http_factory([this](const HttpJobSetup& setup) {
            http_setups.push_back(setup);
            return make(setup.id, setup.folder, true);
        });
        manager.set_video_factory([this](const VideoJobSetup& setup) {
            video_setups.push_back(setup);
            return make(setup.id, setup.folder, false);
        });
    }
    std::unique_ptr<DownloadJob> make(DownloadId id, const QString& folder, bool resumable) {
        auto job = std::make_unique<FakeJob>(id, folder, resumable);
        jobs[id] = job.get();
        return job;
    }
    FakeJob* job(DownloadId id) { return jobs.count(id) ? jobs[id].data() : nullptr; }
    QString status(DownloadId id) const { return record_text(list.find(id)->record, "status"); }
    std::vector<DownloadId> started() const {
        std::vector<DownloadId> ids;
        for (const HttpJobSetup& setup : http_setups)
            ids.push_back(setup.id);
        return ids;
    }
};

QString url(const char* name) {
    return QStringLiteral("http://127.0.0.1:1/") + QLatin1String(name);
}

// What an unfinished download of `address` leaves in `folder`: its working file and the saved
// progress bound to it.
void leave_unfinished(const QString& folder, const QString& address, const std::string& name) {
    namespace fileio = download_engine::fileio;
    fileio::WorkingFile working;
    QVERIFY(!working.create(download_engine::working_path(fileio::to_path(folder.toStdString()), name)));
    download_engine::SavedProgress state;
    state.url = state.final_url = address.toStdString();
    state.name = name;
    state.file_id = working.identity();
    QVERIFY(!fileio::write_private_file(
        download_engine::state_path(fileio::to_path(folder.toStdString()), name), state.to_json()));
}

QStringList unfinished_files(const QString& folder) {
    return QDir(folder).entryList({"*.qlrpart", "*.qlrstate"}, QDir::Files, QDir::Name);
}

void discard_deleted() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class TestDownloadManager : public QObject {
    Q_OBJECT
private slots:
    void the_queue_moves_on_data();
    void the_queue_moves_on();
    void limit_read_at_every_call();
    void a_start_waiting_for_the_credential_store_is_not_reentered();
    void videos_never_wait_in_the_queue();
    void jobs_made_from_settings_and_entry();
    void events_go_by_id_and_stale_ones_are_dropped();
    void file_exists_answers_data();
    void file_exists_answers();
    void completion_takes_the_jobs_folder_and_transfer_time();
    void failures_keep_their_reason();
    void a_held_failure_waits_for_a_second_run();
    void pause_needs_a_running_http_job();
    void removing_cleans_up_unfinished_files_data();
    void removing_cleans_up_unfinished_files();
    void a_new_download_waits_for_a_removed_one_of_the_same_url();
    void retry_runs_again_in_its_own_row_data();
    void retry_runs_again_in_its_own_row();
    void speed_limits();
    void interrupted_downloads_rejoin_the_queue();
    void quit_and_retirement();
};

void TestDownloadManager::the_queue_moves_on_data() {
    QTest::addColumn<QString>("how");      // what becomes of the first download
    QTest::addColumn<QString>("status");   // its status after it; empty: it is gone
    QTest::addColumn<bool>("next_starts"); // the queued one takes the slot
    QTest::newRow("finished") << "finish"
                              << "Completed" << true;
    QTest::newRow("failed") << "fail"
                            << "Error" << true;
    QTest::newRow("removed while running") << "remove"
                                           << "" << true;
    QTest::newRow("cancelled at the file-exists question") << "answer cancel"
                                                           << "" << true;
    QTest::newRow("cancelled in the job's failure") << "cancelled failure"
                                                    << "" << true;
    // A paused download keeps its slot.
    QTest::newRow("paused") << "pause"
                            << "Paused" << false;
}

void TestDownloadManager::the_queue_moves_on() {
    QFETCH(QString, how);
    QFETCH(QString, status);
    QFETCH(bool, next_starts);
    Rig rig;
    rig.settings["concurrent_downloads"] = 1;
    QSignalSpy failed(&rig.manager, &DownloadManager::download_failed);
    const DownloadId a = rig.manager.add(url("a"));
    const DownloadId b = rig.manager.add(url("b"));
    QCOMPARE(rig.started(), std::vector<DownloadId>{a});
    QVERIFY(rig.job(a)->started);
    QCOMPARE(rig.status(a), QStringLiteral("Waiting..."));
    rig.job(a)->report_started();
    QCOMPARE(rig.status(a), QStringLiteral("Downloading"));
    QCOMPARE(rig.status(b), QStringLiteral("Queued"));
    QVERIFY(!rig.job(b));

    FakeJob* job = rig.job(a);
    if (how == "finish")
        job->finish("a.bin", 5);
    else if (how == "fail")
        job->fail("The requested URL returned error: 404");
    else if (how == "remove")
        rig.manager.remove({a});
    else if (how == "answer cancel") {
        rig.manager.answer(a, OverwriteAction::Cancel);
    } else if (how == "cancelled failure") {
        DownloadFailure no;
        no.kind = FailureKind::Cancelled;
        job->fail("Download cancelled by user.", no);
    } else
        QVERIFY(rig.manager.toggle_pause(a));

    if (status.isEmpty()) {
        QVERIFY(!rig.list.find(a));
        QVERIFY(job->cancelled);
    } else {
        QCOMPARE(rig.status(a), status);
    }
    QCOMPARE(rig.started().size(), std::size_t(next_starts ? 2 : 1));
    QCOMPARE(rig.status(b), next_starts ? QStringLiteral("Waiting...") : QStringLiteral("Queued"));
    QCOMPARE(rig.list.active().size(), std::size_t(1));
    // Only a real failure is told; the user's no is none.
    QCOMPARE(failed.size(), how == "fail" ? 1 : 0);
}

void TestDownloadManager::limit_read_at_every_call() {
    Rig rig;
    rig.settings["concurrent_downloads"] = 1;
    std::vector<DownloadId> ids;
    for (const char* name : {"a", "b", "c"})
        ids.push_back(rig.manager.add(url(name)));
    QCOMPARE(rig.started(), std::vector<DownloadId>{ids[0]});
    // A raised limit starts nothing by itself ...
    rig.settings["concurrent_downloads"] = 3;
    QCOMPARE(rig.started().size(), std::size_t(1));
    // ... but applies at the next add, oldest first: the new one waits behind the other two.
    const DownloadId d = rig.manager.add(url("d"));
    QCOMPARE(rig.started(), ids);
    QCOMPARE(rig.status(d), QStringLiteral("Queued"));
    // Absent, the limit is 3 too; lowered, the running ones go on and the next waits for room.
    rig.settings.erase("concurrent_downloads");
    rig.job(ids[0])->finish("a", 1);
    QCOMPARE(rig.status(d), QStringLiteral("Waiting..."));
    const DownloadId e = rig.manager.add(url("e"));
    rig.settings["concurrent_downloads"] = 2;
    rig.job(ids[1])->finish("b", 1);
    QCOMPARE(rig.status(e), QStringLiteral("Queued")); // c and d still run
    rig.job(ids[2])->fail("Timeout was reached");
    QCOMPARE(rig.status(e), QStringLiteral("Waiting..."));
}

void TestDownloadManager::a_start_waiting_for_the_credential_store_is_not_reentered() {
    // The system's store answers through a nested event loop, as qtkeychain does; events waiting
    // meanwhile (more adds, a job that ends) run inside it.
    struct NestedLoopStore : SecretStore {
        int asked = 0, depth = 0, deepest = 0;
        std::optional<QString> stored(const QString&, bool& reached) override {
            ++asked;
            deepest = std::max(deepest, ++depth);
            QEventLoop loop;
            QTimer::singleShot(0, &loop, &QEventLoop::quit);
            loop.exec();
            --depth;
            reached = true;
            return std::nullopt;
        }
        bool store(const QString&, const QString&) override { return true; }
        void forget(const QString&) override {}
    } store;
    Rig rig;
    rig.settings["concurrent_downloads"] = 2;
    rig.manager.set_secret_store(&store);
    std::vector<DownloadId> later; // added while the first start waits
    for (const char* name : {"b", "c", "d"})
        QMetaObject::invokeMethod(
            &rig.manager, [&rig, &later, name] { later.push_back(rig.manager.add(url(name))); },
            Qt::QueuedConnection);
    const DownloadId a = rig.manager.add(url("a"));
    // The first start's lookup let the posted adds in; they waited for it instead of starting
    // beside it with lookups of their own, and the limit held.
    QCOMPARE(later.size(), std::size_t(3));
    QCOMPARE(store.deepest, 1);
    QCOMPARE(store.asked, 1);
    QCOMPARE(rig.started(), (std::vector<DownloadId>{a, later[0]}));
    rig.job(a)->finish("a", 1);
    QCOMPARE(rig.started(), (std::vector<DownloadId>{a, later[0], later[1]}));
    QCOMPARE(rig.status(later[2]), QStringLiteral("Queued"));
    QCOMPARE(store.asked, 1); // the site's answer is kept for the run
}

void TestDownloadManager::videos_never_wait_in_the_queue() {
    Rig rig;
    rig.settings["concurrent_downloads"] = 1;
    const DownloadId a = rig.manager.add(url("a"));
    // "clip.mp4?" and 39 letters are 48 characters; two of the three wide ones still fit in 50.
    const QString wide = QString::fromUcs4(U"\U0001F3AC", 1);
    const QString tail = QStringLiteral("clip.mp4?") + QString(39, u'a') + wide + wide;
    const DownloadId v =
        rig.manager.start_video(url("") + tail + wide, "MP4 720p", "best[height<=720]", true, "/bin/ffmpeg");
    // Started at once beyond the limit, "Downloading" from the start, named by the format.
    QCOMPARE(rig.video_setups.size(), std::size_t(1));
    const VideoJobSetup& setup = rig.video_setups[0];
    QCOMPARE(setup.id, v);
    QCOMPARE(setup.folder, QStringLiteral("/d"));
    QCOMPARE(setup.format_expr, QStringLiteral("best[height<=720]"));
    QVERIFY(setup.is_audio_mp3);
    QCOMPARE(setup.ffmpeg_path, QStringLiteral("/bin/ffmpeg"));
    QCOMPARE(rig.status(v), QStringLiteral("Downloading"));
    QCOMPARE(record_text(rig.list.find(v)->record, "filename"), QStringLiteral("[MP4 720p] ") + tail);
    QCOMPARE(rig.list.active().size(), std::size_t(2));
    // It takes a slot the queue counts: the next ordinary download waits for it as well.
    const DownloadId b = rig.manager.add(url("b"));
    rig.job(a)->finish("a", 1);
    QCOMPARE(rig.status(b), QStringLiteral("Queued"));
    // It neither pauses nor takes a limit of its own.
    QVERIFY(!rig.manager.toggle_pause(v));
    QVERIFY(!rig.manager.limit_applies(*rig.list.find(v)));
    QVERIFY(!rig.manager.set_speed_limit(v, 1024));
    rig.job(v)->report_started();
    QCOMPARE(rig.status(v), QStringLiteral("Downloading"));
    rig.job(v)->finish("clip.mp4", 10);
    QCOMPARE(rig.status(b), QStringLiteral("Waiting..."));
}

void TestDownloadManager::jobs_made_from_settings_and_entry() {
    Rig rig;
    rig.settings["num_threads"] = 4;
    rig.settings["tries"] = 0; // a hand-edited 0 still tries once
    QSignalSpy notes(&rig.manager, &DownloadManager::notes_changed);
    TransferSetup session;
    session.request_headers = {"Cookie: a=1"};
    session.suggested_filename = "report.pdf";
    session.speed_limit = 4096;
    const DownloadId a = rig.manager.add(url("a"), session);
    const HttpJobSetup first = rig.http_setups.at(0);
    QCOMPARE(first.url, url("a"));
    QCOMPARE(first.folder, QStringLiteral("/d"));
    QCOMPARE(first.connections, 4);
    QCOMPARE(first.tries, 1);
    QCOMPARE(first.request_headers, session.request_headers);
    QCOMPARE(first.suggested_filename, session.suggested_filename);
    QCOMPARE(first.speed_limit, 4096);
    // The folder is fixed at the first start, and noted.
    QCOMPARE(rig.list.find(a)->transfer.folder, QStringLiteral("/d"));
    QCOMPARE(notes.size(), 1);

    // Its next job (a retry after a failure) goes to the same folder, whatever the setting says now.
    rig.job(a)->fail("Timeout was reached");
    rig.settings["download_path"] = "/elsewhere";
    rig.settings.erase("num_threads");
    rig.settings.erase("tries");
    const DownloadId again = rig.manager.add(url("a"), rig.list.find(a)->transfer);
    QCOMPARE(rig.http_setups.at(1).folder, QStringLiteral("/d"));
    QCOMPARE(rig.http_setups.at(1).connections, 8);
    QCOMPARE(rig.http_setups.at(1).tries, 5);
    QCOMPARE(notes.size(), 1);
    rig.job(again)->finish("a", 1);
    // Without a download folder in the settings, the home Downloads folder.
    rig.settings.erase("download_path");
    rig.manager.add(url("b"));
    QCOMPARE(rig.http_setups.at(2).folder, QDir(QDir::homePath()).filePath("Downloads"));
}

void TestDownloadManager::events_go_by_id_and_stale_ones_are_dropped() {
    Rig rig;
    const DownloadId a = rig.manager.add(url("a"));
    FakeJob* first = rig.job(a);
    // A download added while another runs moves it down; its events still find it.
    const DownloadId b = rig.manager.add(url("b"));
    QCOMPARE(rig.list.row_of(a), 1);
    first->finish("a.bin", 5);
    QCOMPARE(rig.status(a), QStringLiteral("Completed"));
    QCOMPARE(record_text(rig.list.at(1).record, "filename"), QStringLiteral("a.bin"));
    QCOMPARE(rig.status(b), QStringLiteral("Waiting..."));

    // A removed download's job reports nothing more that counts: neither under its own id nor
    // under another download's.
    QPointer<FakeJob> gone = rig.job(b);
    rig.manager.remove({b});
    QVERIFY(gone && gone->cancelled);
    const DownloadId c = rig.manager.add(url("c"));
    QSignalSpy asked(&rig.manager, &DownloadManager::file_exists);
    for (DownloadId id : {b, c}) {
        emit gone->download_started(id);
        emit gone->file_exists(id, "late.bin");
        emit gone->download_error(id, "late");
        emit gone->download_finished(id, "late.bin", 5);
    }
    QCOMPARE(rig.status(c), QStringLiteral("Waiting..."));
    QCOMPARE(record_text(rig.list.find(c)->record, "filename"), QStringLiteral("c"));
    QCOMPARE(asked.size(), 0);
    // Once it has ended, it is discarded.
    QVERIFY(gone);
    gone->end();
    discard_deleted();
    QVERIFY(gone.isNull());
    QCOMPARE(rig.manager.jobs().size(), std::size_t(2));
}

void TestDownloadManager::file_exists_answers_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("stays");
    QTest::newRow("overwrite") << int(OverwriteAction::Overwrite) << true;
    QTest::newRow("rename") << int(OverwriteAction::Rename) << true;
    QTest::newRow("cancel") << int(OverwriteAction::Cancel) << false;
}

void TestDownloadManager::file_exists_answers() {
    QFETCH(int, answer);
    QFETCH(bool, stays);
    Rig rig;
    QSignalSpy asked(&rig.manager, &DownloadManager::file_exists);
    QSignalSpy failed(&rig.manager, &DownloadManager::download_failed);
    const DownloadId id = rig.manager.add(url("exists.bin"));
    rig.job(id)->report_started();
    rig.job(id)->ask("exists.bin");
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.at(0).at(0).value<DownloadId>(), id);
    QCOMPARE(asked.at(0).at(1).toString(), QStringLiteral("exists.bin"));
    // Rows move while the question is open; the answer still goes to the job that asked.
    rig.manager.add(url("other"));
    QPointer<FakeJob> job = rig.job(id);
    rig.manager.answer(id, OverwriteAction(answer));
    if (stays) {
        QCOMPARE(job->answers, std::vector<OverwriteAction>{OverwriteAction(answer)});
        QCOMPARE(rig.status(id), QStringLiteral("Downloading"));
    } else {
        // The user's no: the download goes quietly, its job stops.
        QVERIFY(job->answers.empty());
        QVERIFY(job->cancelled);
        QVERIFY(!rig.list.find(id));
    }
    QCOMPARE(failed.size(), 0);
    // An answer for a download that went meanwhile reaches nobody.
    rig.manager.remove({id});
    rig.manager.answer(id, OverwriteAction::Overwrite);
    QCOMPARE(job->answers.size(), std::size_t(stays ? 1 : 0));
}

void TestDownloadManager::completion_takes_the_jobs_folder_and_transfer_time() {
    Rig rig;
    QSignalSpy records(&rig.manager, &DownloadManager::records_changed);
    QSignalSpy activity(&rig.manager, &DownloadManager::activity_changed);
    const DownloadId id = rig.manager.add(url("f"));
    FakeJob* job = rig.job(id);
    job->report_started();
    job->numbers = {100, 200, 1000.0};
    QCOMPARE(rig.manager.progress(id), std::optional(JobProgress{100, 200, 1000.0}));
    // 30 s in all, 10 of them paused: the transfer took 20.
    rig.clock = 1005;
    QVERIFY(rig.manager.toggle_pause(id));
    QVERIFY(job->paused);
    rig.clock = 1015;
    QVERIFY(rig.manager.toggle_pause(id));
    QVERIFY(!job->paused);
    // The user picks another folder meanwhile: the file lies where the job wrote it.
    rig.settings["download_path"] = "/elsewhere";
    rig.clock = 1030;
    records.clear();
    activity.clear();
    job->finish("f.bin", 200);
    const DownloadRecord& record = rig.list.find(id)->record;
    QCOMPARE(record_text(record, "status"), QStringLiteral("Completed"));
    QCOMPARE(record_text(record, "filepath"), QStringLiteral("/d/f.bin"));
    QCOMPARE(record_text(record, "duration"), QStringLiteral("20s"));
    QCOMPARE(record_size(record), 200);
    QCOMPARE(records.size(), 1);
    QCOMPARE(activity.size(), 1);
    QVERIFY(rig.list.active().empty());

    // A job that never began has no duration.
    const DownloadId quick = rig.manager.add(url("q"));
    rig.job(quick)->finish("q", 1);
    QCOMPARE(record_text(rig.list.find(quick)->record, "duration"), QStringLiteral("--"));
}

void TestDownloadManager::failures_keep_their_reason() {
    Rig rig;
    QSignalSpy failed(&rig.manager, &DownloadManager::download_failed);
    // The job's own kind and details are kept.
    const DownloadId typed = rig.manager.add(url("typed"));
    DownloadFailure full;
    full.kind = FailureKind::DiskFull;
    full.needed = 2000;
    full.free = 1000;
    rig.job(typed)->fail("Not enough disk space for typed", full);
    QCOMPARE(rig.status(typed), QStringLiteral("Error"));
    QCOMPARE(rig.list.find(typed)->failure()->kind, FailureKind::DiskFull);
    QCOMPARE(rig.list.find(typed)->failure()->needed, 2000);
    // A job that gave only its words: they are kept for the tooltip and never read for a kind.
    const DownloadId text = rig.manager.add(url("text"));
    rig.job(text)->fail("The requested URL returned error: 404");
    QCOMPARE(rig.list.find(text)->failure()->kind, FailureKind::Other);
    QCOMPARE(rig.list.find(text)->failure()->http_status, 0);
    QCOMPARE(rig.list.find(text)->failure()->technical,
             QStringLiteral("The requested URL returned error: 404"));
    QCOMPARE(failed.size(), 2);
    QCOMPARE(failed.at(1).at(0).value<DownloadId>(), text);
    // A failed download fails once.
    rig.manager.download_error(text, "again");
    QCOMPARE(failed.size(), 2);
}

// A video whose failure a newer yt-dlp may mend is held as it is, then run again with the same
// format, or its failure stands.
void TestDownloadManager::a_held_failure_waits_for_a_second_run() {
    Rig rig;
    std::vector<DownloadId> held;
    rig.manager.set_failure_hold([&](DownloadId id, const DownloadFailure& failure) {
        if (!failure.tool_update_may_help || std::count(held.begin(), held.end(), id))
            return false;
        held.push_back(id);
        return true;
    });
    QSignalSpy failed(&rig.manager, &DownloadManager::download_failed);
    const DownloadId v = rig.manager.start_video(url("v"), "M4A", "bestaudio", false, {});
    QPointer<FakeJob> first = rig.job(v);
    DownloadFailure outdated;
    outdated.tool_update_may_help = true;
    first->fail("ERROR: Unable to extract", outdated);
    QCOMPARE(held, std::vector<DownloadId>{v});
    QCOMPARE(rig.status(v), QStringLiteral("Downloading"));
    QCOMPARE(failed.size(), 0);
    QVERIFY(rig.manager.holds(v, first));

    QVERIFY(rig.manager.run_video_again(v));
    QCOMPARE(rig.video_setups.size(), std::size_t(2));
    QCOMPARE(rig.video_setups[1].format_expr, QStringLiteral("bestaudio"));
    QCOMPARE(rig.video_setups[1].folder, rig.video_setups[0].folder);
    QVERIFY(!rig.manager.holds(v, first));
    discard_deleted();
    QVERIFY(first.isNull()); // the one that ran before is retired
    // The second failure stands.
    rig.job(v)->fail("ERROR: Unable to extract", outdated);
    QCOMPARE(rig.status(v), QStringLiteral("Error"));
    QCOMPARE(failed.size(), 1);
    // Only a video runs again.
    const DownloadId file = rig.manager.add(url("f"));
    QVERIFY(!rig.manager.run_video_again(file));
}

void TestDownloadManager::pause_needs_a_running_http_job() {
    Rig rig;
    rig.settings["concurrent_downloads"] = 1;
    DownloadRecord held = DownloadRecord::object();
    held["url"] = url("held").toStdString();
    held["status"] = "Paused";
    rig.list.load({held}); // paused in an earlier run: no job
    const DownloadId restored = rig.list.id_at(0);
    const DownloadId id = rig.manager.add(url("hold"));
    const DownloadId queued = rig.manager.add(url("queued"));
    FakeJob* job = rig.job(id);
    job->report_started();
    ProgressState flowing = rig.list.find(id)->progress;
    flowing.speed = QStringLiteral("1.0 KB/s");
    flowing.speed_value = 1024;
    rig.list.set_progress(id, flowing);

    QVERIFY(rig.manager.toggle_pause(id));
    QVERIFY(job->paused);
    QCOMPARE(rig.status(id), QStringLiteral("Paused"));
    // Nothing flows while paused, at once.
    QCOMPARE(rig.list.find(id)->progress.speed, QStringLiteral("--"));
    QCOMPARE(rig.list.find(id)->progress.speed_value, 0.0);
    QCOMPARE(rig.manager.running_count(), 0);
    QVERIFY(rig.manager.toggle_pause(id));
    QVERIFY(!job->paused);
    QCOMPARE(rig.status(id), QStringLiteral("Downloading"));
    QCOMPARE(rig.manager.running_count(), 1);
    // A queued download has no running job: nothing changes.
    QVERIFY(!rig.manager.toggle_pause(queued));
    QCOMPARE(rig.status(queued), QStringLiteral("Queued"));
    // One paused in an earlier run joins the queue, behind the one waiting already; once queued,
    // pausing it does nothing.
    QVERIFY(rig.manager.toggle_pause(restored));
    QCOMPARE(rig.status(restored), QStringLiteral("Queued"));
    QCOMPARE(rig.list.queue(), (std::deque<DownloadId>{queued, restored}));
    QVERIFY(!rig.manager.toggle_pause(restored));
    // A job that has ended pauses nothing.
    job->end();
    QVERIFY(!rig.manager.toggle_pause(id));
    QCOMPARE(rig.status(id), QStringLiteral("Downloading"));
}

void TestDownloadManager::removing_cleans_up_unfinished_files_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("keep"); // the user keeps what unfinished downloads have fetched
    QTest::addColumn<bool>("files_go");
    QTest::newRow("running: once its job has ended") << "running" << false << true;
    QTest::newRow("running, kept") << "running" << true << false;
    QTest::newRow("failed") << "failed" << false << true;
    QTest::newRow("failed, kept") << "failed" << true << false;
    QTest::newRow("paused in an earlier run") << "restored" << false << true;
    QTest::newRow("paused in an earlier run, kept") << "restored" << true << false;
    QTest::newRow("another download goes on from the same bytes") << "shared" << false << false;
    QTest::newRow("finished") << "finished" << false << false;
    QTest::newRow("a video: its files are the media tool's") << "video" << false << false;
}

// An unfinished download's working file and saved progress go with it, or stay when the user keeps
// them; a finished file never goes.
void TestDownloadManager::removing_cleans_up_unfinished_files() {
    QFETCH(QString, state);
    QFETCH(bool, keep);
    QFETCH(bool, files_go);
    QTemporaryDir dir;
    Rig rig;
    rig.settings["download_path"] = dir.path().toStdString();
    const QString address = url("gone.bin");
    leave_unfinished(dir.path(), address, "gone.bin");
    QFile done(dir.filePath("gone.bin.done"));
    QVERIFY(done.open(QIODevice::WriteOnly) && done.write("done") == 4);
    done.close();

    DownloadId id = 0;
    if (state == "restored" || state == "shared") {
        DownloadRecord paused = DownloadRecord::object();
        paused["url"] = address.toStdString();
        paused["status"] = "Paused";
        DownloadRecord failed = paused;
        failed["status"] = "Error";
        rig.list.load(state == "shared" ? DownloadHistory{paused, failed} : DownloadHistory{paused});
        id = rig.list.id_at(0);
    } else if (state == "video") {
        id = rig.manager.start_video(address, "MP4", "best", false, {});
    } else {
        id = rig.manager.add(address);
        if (state == "failed")
            rig.job(id)->fail("Timeout was reached");
        if (state == "finished")
            rig.job(id)->finish("gone.bin.done", 4);
    }
    QPointer<FakeJob> job = rig.job(id);
    rig.manager.remove({id},
                       keep ? DownloadManager::PartialFiles::Keep : DownloadManager::PartialFiles::Delete);
    QVERIFY(!rig.list.find(id));
    if (job && job->running) {
        QVERIFY(job->cancelled);
        // A running HTTP job drops its own files, unless they are kept; a video's are not the
        // manager's to touch.
        QCOMPARE(job->discarded, state == "running" && !keep);
        QCOMPARE(unfinished_files(dir.path()).size(), 2);
        job->end();
    }
    const QStringList left = files_go ? QStringList() : QStringList{"gone.bin.qlrpart", "gone.bin.qlrstate"};
    QCOMPARE(unfinished_files(dir.path()), left);
    QVERIFY(QFile::exists(dir.filePath("gone.bin.done")));
}

// A removed download's job may still be ending, holding the bytes it keeps: a new download of the
// same URL into the same folder waits for it (and then continues them); any other starts at once.
void TestDownloadManager::a_new_download_waits_for_a_removed_one_of_the_same_url() {
    Rig rig;
    const DownloadId first = rig.manager.add(url("same.bin"));
    QPointer<FakeJob> ending = rig.job(first);
    rig.manager.remove({first}, DownloadManager::PartialFiles::Keep);
    QVERIFY(ending && ending->running && ending->cancelled && !ending->discarded);
    const DownloadId again = rig.manager.add(url("same.bin"));
    const DownloadId other = rig.manager.add(url("other.bin"));
    QCOMPARE(rig.status(again), QStringLiteral("Queued"));
    QCOMPARE(rig.started(), (std::vector<DownloadId>{first, other}));
    // Into another folder it is not the same bytes.
    TransferSetup there;
    there.folder = QStringLiteral("/elsewhere");
    const DownloadId elsewhere = rig.manager.add(url("same.bin"), there);
    QCOMPARE(rig.started(), (std::vector<DownloadId>{first, other, elsewhere}));
    ending->end();
    QCOMPARE(rig.started(), (std::vector<DownloadId>{first, other, elsewhere, again}));
    QCOMPARE(rig.status(again), QStringLiteral("Waiting..."));
}

void TestDownloadManager::retry_runs_again_in_its_own_row_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("after"); // the status after the retry, or empty: nothing happens
    QTest::newRow("failed file download: queued, the next job in its folder") << "failed"
                                                                              << "Waiting...";
    QTest::newRow("paused in an earlier run") << "restored"
                                              << "Waiting...";
    QTest::newRow("failed video: at once, with its format") << "video"
                                                            << "Downloading";
    QTest::newRow("failed video of an earlier run, its format noted") << "noted video"
                                                                      << "Downloading";
    QTest::newRow("running") << "running"
                             << "";
    QTest::newRow("finished") << "finished"
                              << "";
}

void TestDownloadManager::retry_runs_again_in_its_own_row() {
    QFETCH(QString, state);
    QFETCH(QString, after);
    Rig rig;
    DownloadId id = 0;
    if (state == "restored" || state == "noted video") {
        DownloadRecord r = DownloadRecord::object();
        r["url"] = url("earlier").toStdString();
        r["status"] = state == "restored" ? "Paused" : "Error";
        r["date_added"] = "2024-05-01T10:00:00";
        rig.list.load({r});
        id = rig.list.id_at(0);
        if (state == "noted video")
            rig.list.set_video_format(id, {QStringLiteral("MP3"), QStringLiteral("bestaudio"), true});
        rig.list.set_folder(id, QStringLiteral("/then"));
    } else if (state == "video") {
        id = rig.manager.start_video(url("v"), "MP3", "bestaudio", true, QStringLiteral("/ff/ffmpeg"));
        rig.job(id)->fail("ERROR: Video unavailable");
    } else {
        id = rig.manager.add(url("f"));
        if (state == "failed")
            rig.job(id)->fail("Timeout was reached");
        if (state == "finished")
            rig.job(id)->finish("f", 4);
    }
    rig.settings["download_path"] = "/now"; // the user changed folders meanwhile
    const std::size_t http_jobs = rig.http_setups.size(), video_jobs = rig.video_setups.size();
    QSignalSpy saved(&rig.manager, &DownloadManager::records_changed);

    QCOMPARE(rig.manager.retry(id), !after.isEmpty());
    QCOMPARE(rig.list.size(), std::size_t(1));
    if (after.isEmpty()) {
        QCOMPARE(rig.http_setups.size() + rig.video_setups.size(), http_jobs + video_jobs);
        QCOMPARE(saved.size(), 0);
        return;
    }
    QCOMPARE(rig.status(id), after);
    QVERIFY(!rig.list.find(id)->failure());
    QCOMPARE(saved.size(), 1);
    const bool video = state.contains("video");
    QCOMPARE(rig.http_setups.size(), http_jobs + (video ? 0 : 1));
    QCOMPARE(rig.video_setups.size(), video_jobs + (video ? 1 : 0));
    const QString first_folder = state == "restored" || state == "noted video" ? "/then" : "/d";
    if (video) {
        const VideoJobSetup& setup = rig.video_setups.back();
        QCOMPARE(setup.id, id);
        QCOMPARE(setup.format_expr, QStringLiteral("bestaudio"));
        QVERIFY(setup.is_audio_mp3);
        QCOMPARE(setup.folder, first_folder);
        // FFmpeg as found at the start, or (from an earlier run) found again by the window.
        QCOMPARE(setup.ffmpeg_path, state == "video" ? QStringLiteral("/ff/ffmpeg") : QString());
    } else {
        QCOMPARE(rig.http_setups.back().id, id);
        QCOMPARE(rig.http_setups.back().folder, first_folder);
    }
    QVERIFY(rig.job(id)->started);
}

void TestDownloadManager::speed_limits() {
    Rig rig;
    QSignalSpy notes(&rig.manager, &DownloadManager::notes_changed);
    const DownloadId id = rig.manager.add(url("lim"));
    notes.clear();
    // The running job follows at once; the limit stays with the download for its later jobs.
    QVERIFY(rig.manager.set_speed_limit(id, 65536));
    QCOMPARE(rig.job(id)->limit, 65536);
    QCOMPARE(rig.list.find(id)->transfer.speed_limit, 65536);
    QCOMPARE(notes.size(), 1);
    QVERIFY(rig.manager.set_speed_limit(id, -5)); // none
    QCOMPARE(rig.job(id)->limit, 0);
    QVERIFY(rig.manager.set_speed_limit(id, 8192));
    rig.job(id)->fail("Timeout was reached");
    QVERIFY(rig.manager.set_speed_limit(id, 4096)); // failed: still unfinished
    const DownloadId again = rig.manager.add(url("lim"), rig.list.find(id)->transfer);
    QCOMPARE(rig.http_setups.back().speed_limit, 4096);
    rig.job(again)->finish("lim", 1);
    // A finished download takes no limit, nor one that is not in the list.
    QVERIFY(!rig.manager.set_speed_limit(again, 10));
    QVERIFY(!rig.manager.set_speed_limit(999, 10));

    // The settings' limit, in KiB/s, for every running transfer of the process.
    rig.settings["speed_limit"] = 32;
    rig.manager.apply_global_speed_limit();
    QCOMPARE(download_engine::global_limiter().rate(), 32 * 1024);
    rig.settings["speed_limit"] = -3;
    rig.manager.apply_global_speed_limit();
    QCOMPARE(download_engine::global_limiter().rate(), 0);
}

void TestDownloadManager::interrupted_downloads_rejoin_the_queue() {
    for (const bool on : {true, false}) {
        Rig rig;
        if (!on)
            rig.settings["resume_unfinished"] = false;
        DownloadRecord file = DownloadRecord::object(), video = file;
        file["url"] = url("file").toStdString();
        file["status"] = "Downloading";
        video["url"] = "https://video.example/watch";
        video["status"] = "Downloading";
        rig.list.load({video, file});
        rig.manager.resume_interrupted([](const DownloadEntry& entry) {
            return !record_text(entry.record, "url").startsWith("https://video.");
        });
        const DownloadId file_id = rig.list.id_at(1), video_id = rig.list.id_at(0);
        QCOMPARE(rig.status(file_id), on ? QStringLiteral("Queued") : QStringLiteral("Downloading"));
        QCOMPARE(rig.status(video_id), on ? QStringLiteral("Error") : QStringLiteral("Downloading"));
        QCOMPARE(rig.list.queue().size(), std::size_t(on ? 1 : 0));
        rig.manager.check_queue();
        const std::vector<DownloadId> expected =
            on ? std::vector<DownloadId>{file_id} : std::vector<DownloadId>();
        QCOMPARE(rig.started(), expected);
    }
}

void TestDownloadManager::quit_and_retirement() {
    QPointer<FakeJob> ended, running, retired;
    {
        Rig rig;
        QVERIFY(!rig.manager.release_running()); // nothing runs
        const DownloadId a = rig.manager.add(url("a"));
        const DownloadId b = rig.manager.add(url("b"));
        const DownloadId c = rig.manager.add(url("c"));
        ended = rig.job(a);
        running = rig.job(b);
        retired = rig.job(c);
        ended->finish("a", 1);
        rig.manager.remove({c}); // still running: kept until it ends
        QCOMPARE(rig.manager.jobs().size(), std::size_t(3));
        // At quit every job still running is told to stop, the removed one too.
        QVERIFY(rig.manager.release_running());
        QVERIFY(running->cancelled && retired->cancelled);
        QVERIFY(!ended->cancelled);
        running->end();
    }
    // The manager discards the jobs that have ended; one still running is left to the process.
    QVERIFY(ended.isNull());
    QVERIFY(running.isNull());
    QVERIFY(retired);
    delete retired.data();
}

QTEST_GUILESS_MAIN(TestDownloadManager)
#include "tst_download_manager.moc"
