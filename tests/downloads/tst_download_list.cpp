// The download list by id, without a window: rows and ids, the queue's rules, the status changes,
// and the announcements a table model follows.
#include "downloads/download_list.h"
#include "downloads/unfinished_notes.h"
#include "support/fake_job.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

DownloadRecord record(const std::string& name, const char* status) {
    DownloadRecord r = DownloadRecord::object();
    r["url"] = "http://127.0.0.1:1/" + name;
    r["filename"] = name;
    if (status)
        r["status"] = status;
    return r;
}

QString name_at(const DownloadList& list, int row) {
    return record_text(list.at(row).record, "filename");
}

QString status_at(const DownloadList& list, DownloadId id) {
    return record_text(list.find(id)->record, "status");
}

// n queued entries named after the rows they end in: ids[k] stands in row n - 1 - k.
std::vector<DownloadId> add_rows(DownloadList& list, int n) {
    std::vector<DownloadId> ids;
    for (int i = 0; i < n; ++i)
        ids.push_back(list.add(record("r" + std::to_string(n - 1 - i), "Queued")));
    return ids;
}

// A job that is never started: enough for the list, which only holds it.
std::unique_ptr<FakeJob> idle_job(DownloadId id) {
    return std::make_unique<FakeJob>(id);
}

} // namespace

class TestDownloadList : public QObject {
    Q_OBJECT
private slots:
    void ids_and_rows();
    void an_add_moves_everything_down_together();
    void a_delete_closes_the_gaps_together();
    void loaded_records_kept_as_they_are();
    void queue_rules_data();
    void queue_rules();
    void status_changes_data();
    void status_changes();
    void pause_and_requeue_of_paused();
    void removing_frees_queue_place_and_slot();
    void removal_is_announced_in_runs();
    void progress_changes_only_when_the_cells_do();
    void interrupted_entries_resume_in_order();
    void unfinished_notes_find_their_records();
    void failures_and_video_formats_survive_the_notes();
};

void TestDownloadList::ids_and_rows() {
    DownloadList list;
    list.load({record("newest", "Completed"), record("older", "Error"), record("oldest", "Paused")});
    QCOMPARE(list.size(), std::size_t(3));
    const DownloadId oldest = list.id_at(2), newest = list.id_at(0);
    QVERIFY(oldest > 0 && newest > oldest);

    const DownloadId a = list.add(record("a", "Queued"));
    const DownloadId b = list.add(record("b", "Queued"));
    // New entries take row 0; everything else moved down, ids stayed.
    QCOMPARE(list.row_of(b), 0);
    QCOMPARE(list.row_of(a), 1);
    QCOMPARE(list.row_of(newest), 2);
    QCOMPARE(list.row_of(oldest), 4);
    QCOMPARE(list.id_at(4), oldest);
    QCOMPARE(name_at(list, 2), QStringLiteral("newest"));
    QCOMPARE(list.find(a)->id, a);

    list.remove({a, newest});
    QCOMPARE(list.size(), std::size_t(3));
    QCOMPARE(list.row_of(a), -1);
    QVERIFY(!list.find(a));
    QCOMPARE(list.row_of(b), 0);
    QCOMPARE(list.row_of(oldest), 2);
    // Outside the list: no id, no row.
    QCOMPARE(list.id_at(3), DownloadId(0));
    QCOMPARE(list.id_at(-1), DownloadId(0));
    QCOMPARE(list.row_of(0), -1);
    // An id is never given twice, not even after its entry went.
    const DownloadId c = list.add(record("c", "Queued"));
    QVERIFY(c > b);
    QCOMPARE(list.row_of(c), 0);
}

void TestDownloadList::an_add_moves_everything_down_together() {
    DownloadList list;
    const std::vector<DownloadId> ids = add_rows(list, 4);
    auto a = idle_job(ids[3]), b = idle_job(ids[1]);
    list.start(ids[1], b.get()); // row 2
    list.start(ids[3], a.get()); // row 0
    list.enqueue(ids[0]);        // row 3
    list.enqueue(ids[2]);        // row 1
    list.set_progress(ids[3],
                      ProgressState{.busy = false, .value = 10, .speed = "1.0 KB/s", .time_left = "5s"});
    list.set_progress(ids[1], ProgressState{.busy = true, .value = 0, .speed = "--", .time_left = "--"});

    list.add(record("new", "Queued"));
    // Each entry moved down one row with its job, its running or queued place and its cells.
    QCOMPARE(list.at(1).job, a.get());
    QCOMPARE(list.at(3).job, b.get());
    QCOMPARE(list.at(1).progress.value, 10);
    QVERIFY(list.at(3).progress.busy);
    QCOMPARE(list.at(1).progress.speed, QStringLiteral("1.0 KB/s"));
    std::vector<int> active, queued;
    for (DownloadId id : list.active())
        active.push_back(list.row_of(id));
    for (DownloadId id : list.queue())
        queued.push_back(list.row_of(id));
    QCOMPARE(active, (std::vector<int>{3, 1}));
    QCOMPARE(queued, (std::vector<int>{4, 2}));
    QVERIFY(!list.at(0).job);
    QCOMPARE(a->download_id, list.id_at(1));
}

void TestDownloadList::a_delete_closes_the_gaps_together() {
    DownloadList list;
    const std::vector<DownloadId> ids = add_rows(list, 5);
    auto a = idle_job(ids[3]), b = idle_job(ids[0]);
    list.start(ids[0], b.get()); // row 4
    list.start(ids[3], a.get()); // row 1
    list.enqueue(ids[1]);        // row 3
    list.enqueue(ids[2]);        // row 2
    list.set_progress(ids[0], ProgressState{.busy = false, .value = 50, .speed = "--", .time_left = "--"});

    // Rows 1 and 3 go: the others close up in their old order. The job of the one that ran comes
    // back to be ended (the manager does it).
    const auto taken = list.remove({ids[3], ids[1]});
    QCOMPARE(taken, std::vector<DownloadJob*>{a.get()});
    QCOMPARE(list.size(), std::size_t(3));
    QCOMPARE(name_at(list, 0), QStringLiteral("r0"));
    QCOMPARE(name_at(list, 1), QStringLiteral("r2"));
    QCOMPARE(name_at(list, 2), QStringLiteral("r4"));
    QCOMPARE(list.at(2).job, b.get());
    QCOMPARE(list.at(2).progress.value, 50);
    QCOMPARE(list.active(), std::vector<DownloadId>{ids[0]});
    QCOMPARE(list.queue(), std::deque<DownloadId>{ids[2]});
    QCOMPARE(list.row_of(ids[2]), 1);
}

void TestDownloadList::loaded_records_kept_as_they_are() {
    DownloadRecord odd = DownloadRecord::object();
    odd["x_first"] = "kept";
    odd["status"] = "Strange";
    odd["url"] = "u";
    odd["x_last"] = {1, 2};
    DownloadList list;
    list.load({odd, record("plain", nullptr), record("done", "Completed"), record("held", "Paused")});
    QCOMPARE(list.at(0).record.dump(), odd.dump()); // members and their order
    QVERIFY(!list.at(0).status);
    QVERIFY(!list.at(1).status);
    QCOMPARE(list.at(3).status, std::optional(DownloadStatus::Paused));
    // A finished record's bar is full, and so is one without a status (it reads "Completed").
    QCOMPARE(list.at(0).progress.value, 0);
    QCOMPARE(list.at(1).progress.value, 100);
    QCOMPARE(list.at(2).progress.value, 100);
    QCOMPARE(list.at(3).progress.value, 0);
    QCOMPARE(list.at(3).progress.speed, QStringLiteral("--"));
    QCOMPARE(list.count(DownloadStatus::Completed), 1);
    QCOMPARE(list.count(DownloadStatus::Paused), 1);
    QCOMPARE(list.count(DownloadStatus::Error), 0);
}

void TestDownloadList::queue_rules_data() {
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("videos"); // running video downloads, never queued
    QTest::addColumn<int>("queued");
    QTest::addColumn<QStringList>("started"); // in start order
    QTest::newRow("four with a limit of three") << 3 << 0 << 4 << QStringList{"q0", "q1", "q2"};
    QTest::newRow("oldest first") << 1 << 0 << 3 << QStringList{"q0"};
    QTest::newRow("videos take slots") << 3 << 2 << 3 << QStringList{"q0"};
    QTest::newRow("videos fill the limit") << 3 << 3 << 2 << QStringList{};
    QTest::newRow("videos beyond the limit") << 1 << 2 << 1 << QStringList{};
    QTest::newRow("limit 0 counts as 1") << 0 << 0 << 2 << QStringList{"q0"};
    QTest::newRow("negative limit counts as 1") << -5 << 0 << 2 << QStringList{"q0"};
    QTest::newRow("empty queue") << 3 << 0 << 0 << QStringList{};
}

void TestDownloadList::queue_rules() {
    QFETCH(int, limit);
    QFETCH(int, videos);
    QFETCH(int, queued);
    QFETCH(QStringList, started);
    DownloadList list;
    std::vector<std::unique_ptr<FakeJob>> jobs;
    for (int i = 0; i < videos; ++i) {
        const DownloadId id = list.add(record("v" + std::to_string(i), "Downloading"));
        jobs.push_back(idle_job(id));
        list.start(id, jobs.back().get());
    }
    for (int i = 0; i < queued; ++i)
        list.enqueue(list.add(record("q" + std::to_string(i), "Queued")));

    QStringList order;
    while (const auto next = list.take_next_start(limit)) {
        order << record_text(list.find(*next)->record, "filename");
        jobs.push_back(idle_job(*next));
        list.start(*next, jobs.back().get());
        QCOMPARE(status_at(list, *next), QStringLiteral("Waiting..."));
    }
    QCOMPARE(order, started);
    QCOMPARE(list.queue().size(), std::size_t(queued - started.size()));
    QCOMPARE(list.active().size(), std::size_t(videos + started.size()));
    for (DownloadId id : list.queue())
        QCOMPARE(status_at(list, id), QStringLiteral("Queued"));
}

void TestDownloadList::status_changes_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("applies");
    QTest::addColumn<QString>("to");
    QTest::newRow("started while waiting") << "Waiting..."
                                           << "started" << true << "Downloading";
    QTest::newRow("started on a video row") << "Downloading"
                                            << "started" << false << "Downloading";
    QTest::newRow("started while queued") << "Queued"
                                          << "started" << false << "Queued";
    for (const char* running : {"Waiting...", "Downloading", "Paused"}) {
        QTest::addRow("%s completes", running) << running << "complete" << true << "Completed";
        QTest::addRow("%s fails", running) << running << "fail" << true << "Error";
    }
    for (const char* final_status : {"Completed", "Error", "Queued"}) {
        QTest::addRow("%s cannot complete", final_status)
            << final_status << "complete" << false << final_status;
        QTest::addRow("%s cannot fail", final_status) << final_status << "fail" << false << final_status;
    }
    // A retry runs the same entry again: queued, or (a video) at once.
    QTest::newRow("failed, retried") << "Error"
                                     << "retry" << true << "Queued";
    QTest::newRow("failed video, retried") << "Error"
                                           << "retry video" << true << "Downloading";
    QTest::newRow("paused, its job ended, retried") << "Paused"
                                                    << "retry" << true << "Queued";
    for (const char* other : {"Completed", "Queued", "Waiting...", "Downloading"})
        QTest::addRow("%s cannot be retried", other) << other << "retry" << false << other;
}

void TestDownloadList::status_changes() {
    QFETCH(QString, from);
    QFETCH(QString, change);
    QFETCH(bool, applies);
    QFETCH(QString, to);
    DownloadList list;
    const DownloadId other = list.add(record("other", "Paused"));
    const DownloadId id = list.add(record("it", from.toLatin1().constData()));
    const auto job = idle_job(id);
    const bool running = from == "Waiting..." || from == "Downloading" || from == "Paused";
    if (running)
        list.start(id, job.get());
    QCOMPARE(status_at(list, id), from);
    DownloadFailure earlier;
    earlier.kind = FailureKind::TimedOut;
    if (from == "Error")
        QVERIFY(list.restore_failure(id, earlier));
    QSignalSpy changed(&list, &DownloadList::changed);

    bool result = false;
    if (change == "started")
        result = list.mark_started(id);
    else if (change == "complete")
        result = list.complete(id, "final.bin", 5, "/d/final.bin", "2m 5s");
    else if (change.startsWith("retry"))
        result = list.retry(id, change == "retry");
    else
        result = list.fail(id);

    QCOMPARE(result, applies);
    QCOMPARE(status_at(list, id), to);
    QCOMPARE(changed.size(), applies ? 1 : 0);
    // Queued by a retry (a video's is started by its caller); its old reason goes with it.
    QCOMPARE(list.queue().size(), std::size_t(change == "retry" && applies ? 1 : 0));
    if (change.startsWith("retry") && from == "Error")
        QCOMPARE(list.find(id)->failure() != nullptr, !applies);
    if (applies)
        QCOMPARE(changed.at(0).at(0).toInt(), 0); // the row it stands in
    // The counts follow the record; the other entry is untouched.
    QCOMPARE(list.count(*status_from_key(to)), to == "Paused" ? 2 : 1);
    QCOMPARE(status_at(list, other), QStringLiteral("Paused"));
    // A finished entry no longer counts as running.
    const bool still_running = running && (change == "started" || !applies);
    QCOMPARE(list.active().size(), std::size_t(still_running ? 1 : 0));

    const DownloadRecord& r = list.find(id)->record;
    if (change == "complete" && applies) {
        // Known members keep their places; the duration is appended.
        QStringList keys;
        for (const auto& [key, value] : r.items())
            keys << QString::fromStdString(key);
        QCOMPARE(keys, (QStringList{"url", "filename", "status", "size", "filepath", "duration"}));
        QCOMPARE(record_text(r, "filename"), QStringLiteral("final.bin"));
        QCOMPARE(r["size"].get<qint64>(), 5);
        QCOMPARE(record_text(r, "filepath"), QStringLiteral("/d/final.bin"));
        QCOMPARE(list.find(id)->progress.value, 100);
    } else {
        QCOMPARE(record_text(r, "filename"), QStringLiteral("it"));
        QVERIFY(!r.contains("duration"));
    }
}

// The status side of pause: a running entry follows its job's pause flag (the manager flips it);
// one paused in an earlier run, with no running job, joins the queue.
void TestDownloadList::pause_and_requeue_of_paused() {
    DownloadList list;
    const DownloadId held = list.add(record("held", "Paused")); // from the history: no job
    const DownloadId queued = list.add(record("queued", "Queued"));
    list.enqueue(queued);
    const DownloadId id = list.add(record("hold", "Queued"));
    auto job = idle_job(id);
    list.start(id, job.get());
    job->start();
    QVERIFY(list.mark_started(id));

    QVERIFY(list.set_paused(id, true));
    QCOMPARE(status_at(list, id), QStringLiteral("Paused"));
    QVERIFY(list.set_paused(id, false));
    QCOMPARE(status_at(list, id), QStringLiteral("Downloading"));
    // A queued entry runs nothing: nothing changes.
    QVERIFY(!list.set_paused(queued, true));
    QCOMPARE(status_at(list, queued), QStringLiteral("Queued"));
    // Paused with its job running: it is no earlier run's.
    QVERIFY(list.set_paused(id, true));
    QVERIFY(!list.requeue_paused(id));
    QCOMPARE(status_at(list, id), QStringLiteral("Paused"));
    // One paused in an earlier run joins the queue, behind the one waiting already; once queued,
    // it does nothing.
    QVERIFY(list.requeue_paused(held));
    QCOMPARE(status_at(list, held), QStringLiteral("Queued"));
    QCOMPARE(list.queue(), (std::deque<DownloadId>{queued, held}));
    QVERIFY(!list.requeue_paused(held));
    QCOMPARE(status_at(list, held), QStringLiteral("Queued"));
    // Neither for an entry that is not paused.
    QVERIFY(!list.requeue_paused(queued));
}

void TestDownloadList::removing_frees_queue_place_and_slot() {
    DownloadList list;
    const DownloadId running = list.add(record("running", "Queued"));
    const DownloadId waiting = list.add(record("waiting", "Queued"));
    const DownloadId later = list.add(record("later", "Queued"));
    for (DownloadId id : {running, waiting, later})
        list.enqueue(id);
    auto job = idle_job(running);
    QCOMPARE(list.take_next_start(1), std::optional(running));
    list.start(running, job.get());
    QVERIFY(!list.take_next_start(1)); // the one slot is taken

    // Deleting the running download frees its slot; deleting a queued one takes it off the queue.
    const std::vector<DownloadJob*> taken = list.remove({running, waiting});
    QCOMPARE(taken, std::vector<DownloadJob*>{job.get()});
    QVERIFY(list.active().empty());
    QCOMPARE(list.queue(), std::deque<DownloadId>{later});
    QCOMPARE(list.take_next_start(1), std::optional(later));
    QCOMPARE(list.count(DownloadStatus::Queued), 1);
}

void TestDownloadList::removal_is_announced_in_runs() {
    DownloadList list;
    const std::vector<DownloadId> ids = add_rows(list, 6);
    QCOMPARE(name_at(list, 0), QStringLiteral("r0"));
    QSignalSpy before(&list, &DownloadList::about_to_remove);
    QSignalSpy after(&list, &DownloadList::removed);
    // Rows 0, 1, 3 and 5, with one id given twice and one unknown.
    list.remove({ids[5], ids[4], ids[2], ids[0], ids[2], 999});
    QCOMPARE(before.size(), 3);
    QCOMPARE(after.size(), 3);
    // The lowest run first, so the rows of the runs still to go stay where they were announced.
    QCOMPARE(before.at(0), (QList<QVariant>{5, 5}));
    QCOMPARE(before.at(1), (QList<QVariant>{3, 3}));
    QCOMPARE(before.at(2), (QList<QVariant>{0, 1}));
    QCOMPARE(list.size(), std::size_t(2));
    QCOMPARE(name_at(list, 0), QStringLiteral("r2"));
    QCOMPARE(name_at(list, 1), QStringLiteral("r4"));
    QCOMPARE(list.count(DownloadStatus::Queued), 2);
}

void TestDownloadList::progress_changes_only_when_the_cells_do() {
    DownloadList list;
    const DownloadId id = list.add(record("p", "Downloading"));
    list.add(record("above", "Queued"));
    QSignalSpy changed(&list, &DownloadList::changed);
    ProgressState p = list.find(id)->progress;
    QVERIFY(!list.set_progress(id, p));
    p.value = 40;
    p.speed = QStringLiteral("1.0 KB/s");
    QVERIFY(list.set_progress(id, p));
    QVERIFY(!list.set_progress(id, p));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toInt(), 1);
    QCOMPARE(changed.at(0).at(1).value<DownloadList::Change>(), DownloadList::Change::Progress);
    QVERIFY(!list.set_progress(999, p));
    // What the download is doing is the badge's too.
    p.phase = JobPhase::Connecting;
    p.phase_seconds = 3;
    QVERIFY(list.set_progress(id, p));
    QCOMPARE(changed.at(1).at(1).value<DownloadList::Change>(), DownloadList::Change::Activity);
    p.phase = JobPhase::Transferring;
    p.phase_seconds = -1;
    QVERIFY(list.set_progress(id, p));
    changed.clear();
    // A failure keeps the bar's value, but the bar stands still and nothing flows any more; the
    // reason stays with the entry until it runs again.
    auto job = idle_job(id);
    p.busy = true;
    p.speed_value = 1024;
    QVERIFY(list.set_progress(id, p));
    list.start(id, job.get());
    DownloadFailure failure;
    failure.kind = FailureKind::TimedOut;
    failure.technical = QStringLiteral("Timeout was reached");
    QVERIFY(list.fail(id, failure));
    const ProgressState& failed = list.find(id)->progress;
    QCOMPARE(failed.value, 40);
    QVERIFY(!failed.busy);
    QCOMPARE(failed.speed, QStringLiteral("--"));
    QCOMPARE(failed.time_left, QStringLiteral("--"));
    QCOMPARE(failed.speed_value, 0.0);
    QVERIFY(list.find(id)->failure());
    QCOMPARE(*list.find(id)->failure(), failure);
    list.start(id, job.get());
    QVERIFY(!list.find(id)->failure());
}

// After a restart: what was running resumes before what was only queued, each oldest first; what
// cannot resume fails; every other status stays.
void TestDownloadList::interrupted_entries_resume_in_order() {
    DownloadList list;
    // Newest first, as the history lists them.
    list.load({record("q_new", "Queued"), record("video", "Downloading"), record("d_new", "Downloading"),
               record("paused", "Paused"), record("q_old", "Queued"), record("w_old", "Waiting..."),
               record("err", "Error"), record("done", "Completed"), record("odd", "Stopped"),
               record("none", nullptr)});
    QSignalSpy changed(&list, &DownloadList::changed);
    const std::vector<DownloadId> order = list.requeue_interrupted(
        [](const DownloadEntry& e) { return record_text(e.record, "filename") != "video"; });
    QStringList names;
    for (DownloadId id : order)
        names << record_text(list.find(id)->record, "filename");
    QCOMPARE(names, (QStringList{"w_old", "d_new", "q_old", "q_new"}));
    QCOMPARE(list.queue(), std::deque<DownloadId>(order.begin(), order.end()));
    QStringList statuses;
    for (std::size_t row = 0; row < list.size(); ++row)
        statuses << record_text(list.at(int(row)).record, "status", "-");
    QCOMPARE(statuses, (QStringList{"Queued", "Error", "Queued", "Paused", "Queued", "Queued", "Error",
                                    "Completed", "Stopped", "-"}));
    QCOMPARE(list.count(DownloadStatus::Queued), 4);
    QCOMPARE(list.count(DownloadStatus::Error), 2);
    QCOMPARE(changed.size(), 3); // the two that were running and the video changed their cells
    // Run again, nothing changes: the queued ones wait already.
    QVERIFY(list.requeue_interrupted([](const DownloadEntry&) { return true; }).empty());
}

// Each unfinished download's folder and own limit survive a restart through the notes file, found
// by URL and time added; finished downloads and entries with nothing to note are left out.
void TestDownloadList::unfinished_notes_find_their_records() {
    const auto dated = [](const std::string& name, const char* status, const char* date) {
        DownloadRecord r = record(name, status);
        r["date_added"] = date;
        return r;
    };
    const DownloadHistory history = {dated("a", "Paused", "2024-05-01T10:00:00"),
                                     dated("a", "Error", "2024-05-01T09:00:00"), // same URL, added earlier
                                     dated("b", "Queued", "2024-05-01T08:00:00"),
                                     dated("c", "Completed", "2024-05-01T07:00:00")};
    DownloadList before;
    before.load(history);
    QVERIFY(before.set_folder(before.id_at(0), "/d/one"));
    QVERIFY(before.set_speed_limit(before.id_at(0), 65536));
    QVERIFY(before.set_folder(before.id_at(1), QString::fromUtf8("/d/tw\u00f6")));
    QVERIFY(before.set_folder(before.id_at(3), "/d/done"));
    QVERIFY(!before.set_folder(999, "/x"));
    const nlohmann::ordered_json notes = unfinished_notes(before);
    QCOMPARE(QString::fromStdString(notes.dump()),
             QString::fromUtf8(R"([{"url":"http://127.0.0.1:1/a","date_added":"2024-05-01T10:00:00",)"
                               R"("folder":"/d/one","speed_limit":65536},)"
                               R"({"url":"http://127.0.0.1:1/a","date_added":"2024-05-01T09:00:00",)"
                               "\"folder\":\"/d/tw\u00f6\"}]"));

    DownloadList after;
    after.load(history);
    // Junk beside the notes is passed over.
    nlohmann::ordered_json file = notes;
    file.push_back(42);
    file.push_back({{"url", "http://127.0.0.1:1/gone"}, {"date_added", "x"}, {"folder", "/d/gone"}});
    file.push_back(
        {{"url", "http://127.0.0.1:1/b"}, {"date_added", "2024-05-01T08:00:00"}, {"speed_limit", "fast"}});
    apply_unfinished_notes(after, file);
    QCOMPARE(after.at(0).transfer.folder, QStringLiteral("/d/one"));
    QCOMPARE(after.at(0).transfer.speed_limit, 65536);
    QCOMPARE(after.at(1).transfer.folder, QString::fromUtf8("/d/tw\u00f6"));
    QCOMPARE(after.at(1).transfer.speed_limit, 0);
    QCOMPARE(after.at(2).transfer.folder, QString());
    QCOMPARE(after.at(2).transfer.speed_limit, 0);
    QCOMPARE(after.at(3).transfer.folder, QString());
    apply_unfinished_notes(after, nlohmann::ordered_json::object()); // not a list: nothing
    QCOMPARE(after.at(0).transfer.folder, QStringLiteral("/d/one"));
}

// A failed download's reason, of every kind, and a video's format come back from the notes as they
// were; only a failed entry's reason is noted.
void TestDownloadList::failures_and_video_formats_survive_the_notes() {
    const auto failure = [](FailureKind kind) {
        DownloadFailure f;
        f.kind = kind;
        f.technical = QString::fromUtf8("technical text \u00e9\n with \"quotes\"");
        return f;
    };
    std::vector<DownloadFailure> failures;
    for (FailureKind kind :
         {FailureKind::Other, FailureKind::TimedOut, FailureKind::ConnectionLost, FailureKind::Tls,
          FailureKind::DiskFull, FailureKind::WriteFailed, FailureKind::BadUrl, FailureKind::InsecureRedirect,
          FailureKind::BadLength, FailureKind::RangeRefused})
        failures.push_back(failure(kind));
    DownloadFailure f = failure(FailureKind::HttpStatus);
    f.http_status = 404;
    failures.push_back(f);
    f = failure(FailureKind::HostNotFound);
    f.host = "b\u00fccher.example";
    failures.push_back(f);
    f = failure(FailureKind::ConnectFailed);
    f.host = "127.0.0.1";
    failures.push_back(f);
    for (FailureKind proxy : {FailureKind::ProxyLogin, FailureKind::ProxyFailed}) {
        f = failure(proxy);
        f.host = "proxy.example";
        failures.push_back(f);
    }
    f = failure(FailureKind::DiskFull);
    f.needed = 5LL << 30;
    f.free = 1LL << 20;
    failures.push_back(f);
    f = failure(FailureKind::Other);
    f.cause = QStringLiteral("Video unavailable");
    failures.push_back(f);

    DownloadHistory history;
    for (std::size_t i = 0; i < failures.size(); ++i) {
        DownloadRecord r = record("f" + std::to_string(i), "Error");
        r["date_added"] = "2024-05-01T10:00:0" + std::to_string(i % 10);
        history.push_back(r);
    }
    history.push_back(record("video", "Error"));
    history.push_back(record("paused", "Paused"));
    DownloadList before;
    before.load(history);
    for (std::size_t i = 0; i < failures.size(); ++i)
        QVERIFY(before.restore_failure(before.id_at(int(i)), failures[i]));
    const VideoFormat format{QStringLiteral("[MP3] "), QStringLiteral("bestaudio/best"), true};
    QVERIFY(before.set_video_format(before.id_at(int(failures.size())), format));
    QVERIFY(!before.restore_failure(before.id_at(int(failures.size()) + 1), failure(FailureKind::Tls)));

    DownloadList after;
    after.load(history);
    apply_unfinished_notes(after, nlohmann::ordered_json::parse(unfinished_notes(before).dump()));
    for (std::size_t i = 0; i < failures.size(); ++i) {
        const DownloadFailure* got = after.at(int(i)).failure();
        QVERIFY2(got, qPrintable(QString::number(i)));
        QCOMPARE(*got, failures[i]);
    }
    QCOMPARE(after.at(int(failures.size())).transfer.video, std::optional<VideoFormat>(format));
    QVERIFY(!after.at(int(failures.size())).failure());
    QVERIFY(!after.at(int(failures.size()) + 1).failure());
    QVERIFY(!after.at(int(failures.size()) + 1).transfer.video);
    // A failure of a kind this program does not know reads as a general one, its text kept.
    DownloadList odd;
    odd.load({record("f0", "Error")});
    apply_unfinished_notes(odd, nlohmann::ordered_json::parse(R"([{"url": "http://127.0.0.1:1/f0",
        "date_added": "", "failure": {"kind": "from the future", "http_status": "x", "technical": "t"}}])"));
    QVERIFY(odd.at(0).failure());
    QCOMPARE(odd.at(0).failure()->kind, FailureKind::Other);
    QCOMPARE(odd.at(0).failure()->http_status, 0);
    QCOMPARE(odd.at(0).failure()->technical, QStringLiteral("t"));
}

QTEST_MAIN(TestDownloadList)
#include "tst_download_list.moc"
