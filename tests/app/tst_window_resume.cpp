// Downloads that survive, in the real window with the real engine against a loopback server: a
// pause that outlives the window, downloads interrupted by the end of the program, retry after a
// failure, delete of unfinished downloads, the speed limits on running downloads, and the
// browser's session on every request.
#include "downloads/download_thread.h"
#include "engine_window_fixture.h"
#include "prefs/stderr_capture.h"
#include "support/raw_http_server.h"
#include "support/test_clocks.h"
#include "translations/locale_format.h"
#include "translations/translations.h"
#include "window_fixture.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QInputDialog>
#include <nlohmann/json.hpp>

namespace {

constexpr int WAIT_MS = 20000;
constexpr std::size_t MIB = 1024 * 1024;

DownloadJob* http_worker(PlindorApp& w, int row) {
    DownloadJob* job = job_at(w, row);
    return job && job->resumable() ? job : nullptr;
}

// The program ends (as at quit, its running transfers save their progress) and starts again on
// the same folders.
void restart(std::unique_ptr<PlindorApp>& w) {
    w->release_running_workers();
    for (DownloadJob* job : w->download_manager().jobs())
        QVERIFY(job->wait(WAIT_MS));
    w.reset();
    w = std::make_unique<PlindorApp>(std::nullopt);
}

// No GET of the requests after the first `from` starts at byte 0: they continue saved bytes.
void check_continued(EngineFixture& fx, const std::string& path, std::size_t from) {
    const auto seen = fx.requests(path);
    QVERIFY(seen.size() > from);
    for (std::size_t i = from; i < seen.size(); ++i)
        if (seen[i].method == "GET")
            QVERIFY2(seen[i].range.rfind("bytes=0-", 0) != 0, seen[i].range.c_str());
}

// Whether a running download keeps to `limit` bytes per second of the limits' clock, which moves
// only by the waits they impose: once they have made it wait 5 s and more bytes reached the disk,
// those bytes are at most twice the limit's share of the time waited, with room for the blocks in
// flight. Without the limit nothing waits and that time never comes.
void check_limited(PlindorApp& w, int row, std::int64_t limit, ManualClock& clock) {
    const auto waited_before = clock.waited();
    const std::int64_t before = received(w, row);
    QTRY_VERIFY_WITH_TIMEOUT(
        clock.waited() - waited_before >= std::chrono::seconds(5) && received(w, row) > before, WAIT_MS);
    const std::int64_t got = received(w, row) - before;
    const double seconds = std::chrono::duration<double>(clock.waited() - waited_before).count();
    const auto allowed = std::int64_t(2 * limit * seconds) + 1280 * 1024;
    QVERIFY2(got <= allowed, qPrintable(QStringLiteral("%1 of %2 allowed").arg(got).arg(allowed)));
}

// Leaves a download of `url` half done in `folder`, its progress saved, as a killed or quitting
// program would.
void leave_half_done(const QString& url, const QString& folder, std::int64_t bytes) {
    DownloadThread worker(url, 1, folder, 2);
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(worker.progress().done >= bytes, WAIT_MS);
    worker.cancel();
    QVERIFY(worker.wait(WAIT_MS));
    QCOMPARE(unfinished_files(folder).size(), 2);
}

} // namespace

class WindowResumeTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { set_current_language(QStringLiteral("en")); }
    void paused_download_survives_a_restart();
    void interrupted_downloads_at_start_data();
    void interrupted_downloads_at_start();
    void retry_after_a_failure_continues();
    void deleting_an_unfinished_download_data();
    void deleting_an_unfinished_download();
    void restored_rows_show_what_was_saved();
    void speed_limits_on_running_downloads();
    void browser_session_on_every_request();
    void planted_saved_progress_is_refused();
};

void WindowResumeTest::paused_download_survives_a_restart() {
    TempHome home;
    EngineFixture fx;
    const Fault f = paced(4 * MIB, 100);
    fx.fault("p", f);
    const std::string path = "/f/p/paused.bin";
    const QString folder = write_settings(home);
    auto w = std::make_unique<PlindorApp>(std::nullopt);
    w->add_download_to_queue(QString::fromStdString(fx.url(path)));
    QTRY_VERIFY_WITH_TIMEOUT(status_of(*w, 0) == "Downloading" && received(*w, 0) >= 256 * 1024, WAIT_MS);

    w->toggle_pause(0);
    QCOMPARE(status_of(*w, 0), QStringLiteral("Paused"));
    QVERIFY(w->table_model().index(0, COL_ACTIONS).data(PausedRole).toBool());
    // Paused, the download holds no connection: no server time-out can end it.
    QTRY_COMPARE_WITH_TIMEOUT(fx.open_answers("p"), 0, WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(unfinished_files(folder).size(), 2, WAIT_MS);
    // On disk as paused at once, so it stays paused however the program ends.
    QTRY_VERIFY_WITH_TIMEOUT(read_bytes(home.history()).contains("\"status\": \"Paused\""), WAIT_MS);

    // The user picks another folder; the download keeps its own.
    const QString elsewhere = home.dir.path() + "/elsewhere";
    QDir().mkpath(elsewhere);
    w->settings["download_path"] = elsewhere.toStdString();
    save_settings(home.settings_file(), w->settings);
    restart(w);
    QCOMPARE(status_of(*w, 0), QStringLiteral("Paused"));
    QVERIFY(w->table_model().index(0, COL_ACTIONS).data(PausedRole).toBool());
    QVERIFY(!job_at(*w, 0));
    QVERIFY(w->download_list().queue().empty());

    // Its Resume continues from the saved bytes.
    const std::size_t before = fx.requests(path).size();
    w->toggle_pause(0);
    QTRY_COMPARE_WITH_TIMEOUT(status_of(*w, 0), QStringLiteral("Completed"), WAIT_MS);
    QCOMPARE(read_bytes(folder + "/paused.bin"), bytes_of(f));
    QCOMPARE(record_text(w->download_list().at(0).record, "filepath"), folder + "/paused.bin");
    QCOMPARE(unfinished_files(folder), QStringList());
    QCOMPARE(QDir(elsewhere).entryList(QDir::Files), QStringList());
    check_continued(fx, path, before);
    const long long again = fx.sent(path) - (long long)f.size;
    qInfo("paused, restarted and resumed: %lld of %zu bytes fetched again", again, f.size);
    QVERIFY2(again <= (long long)f.size / 4, qPrintable(QString::number(again)));
}

void WindowResumeTest::interrupted_downloads_at_start_data() {
    QTest::addColumn<QString>("setting"); // the settings member, or empty for none
    QTest::addColumn<bool>("resumes");
    QTest::newRow("by default") << "" << true;
    QTest::newRow("on") << R"("resume_unfinished": true)" << true;
    QTest::newRow("off: they fail as before") << R"("resume_unfinished": false)" << false;
}

// Downloads that were running or queued when the program ended come back through the queue, the
// ones that were running first, each from its saved bytes; a paused one stays paused, a video one
// fails (its format choice is gone).
void WindowResumeTest::interrupted_downloads_at_start() {
    QFETCH(QString, setting);
    QFETCH(bool, resumes);
    TempHome home;
    EngineFixture fx;
    const Fault f = paced(2 * MIB, 20);
    for (const char* name : {"a", "b", "c", "d"})
        fx.fault(name, f);
    const QString folder =
        write_settings(home, setting.isEmpty() ? R"("concurrent_downloads": 1)"
                                               : setting + R"(, "concurrent_downloads": 1)");
    const auto path = [](const char* name) { return std::string("/f/") + name + "/" + name + ".bin"; };
    const auto url = [&](const char* name) { return QString::fromStdString(fx.url(path(name))); };
    leave_half_done(url("a"), folder, 512 * 1024);
    const long long sent_before = fx.sent(path("a"));
    const std::size_t asked_before = fx.requests(path("a")).size();
    const auto record = [](const QString& u, const char* status, const char* added) {
        return QStringLiteral(R"({"url": "%1", "filename": "f", "status": "%2", "size": 0, "filepath": "",
                                  "date_added": "%3"})")
            .arg(u, QLatin1String(status), QLatin1String(added));
    };
    // Newest first.
    home.write_history(("[" +
                        QStringList{record("https://vimeo.com/1", "Downloading", "2024-05-01T10:05:00"),
                                    record(url("b"), "Queued", "2024-05-01T10:04:00"),
                                    record(url("c"), "Waiting...", "2024-05-01T10:03:00"),
                                    record(url("d"), "Paused", "2024-05-01T10:02:00"),
                                    record(url("a"), "Downloading", "2024-05-01T10:01:00")}
                            .join(",") +
                        "]")
                           .toUtf8());
    PlindorApp w(std::nullopt);
    BoxDriver boxes(w);
    QCOMPARE(status_of(w, 0), QStringLiteral("Error"));
    QCOMPARE(status_of(w, 3), QStringLiteral("Paused"));
    if (!resumes) {
        for (int row : {1, 2, 4})
            QCOMPARE(status_of(w, row), QStringLiteral("Error"));
        QTest::qWait(300);
        QCOMPARE(fx.requests(path("a")).size(), asked_before);
        for (const char* name : {"b", "c"})
            QVERIFY(fx.requests(path(name)).empty());
        QCOMPARE(unfinished_files(folder).size(), 2); // a's bytes wait for a retry
        return;
    }
    for (int row : {1, 2, 4})
        QCOMPARE(status_of(w, row), QStringLiteral("Queued"));
    QTRY_VERIFY_WITH_TIMEOUT(w.download_list().count(DownloadStatus::Completed) == 3, WAIT_MS * 2);
    QCOMPARE(status_of(w, 3), QStringLiteral("Paused"));
    QCOMPARE(status_of(w, 0), QStringLiteral("Error"));
    QVERIFY(fx.requests(path("d")).empty());
    // One at a time, those that were running first, each group oldest first: a, c, b.
    std::vector<std::size_t> first;
    for (const char* name : {"a", "c", "b"})
        first.push_back(fx.requests(path(name)).at(0).order);
    QVERIFY(first[0] < first[1] && first[1] < first[2]);
    for (const char* name : {"a", "b", "c"})
        QCOMPARE(read_bytes(folder + '/' + name + ".bin"), bytes_of(f));
    QCOMPARE(unfinished_files(folder), QStringList());
    // a continued where the earlier run stopped.
    check_continued(fx, path("a"), asked_before);
    QVERIFY(fx.sent(path("a")) - sent_before <= (long long)f.size - 512 * 1024);
    stop_workers(w);
}

void WindowResumeTest::retry_after_a_failure_continues() {
    TempHome home;
    EngineFixture fx;
    // Every answer drops after 256 KiB, so the connections keep coming back.
    Fault f = paced(4 * MIB, 60);
    f.drop_after = 256 * 1024;
    fx.fault("r", f);
    const std::string path = "/f/r/retry.bin";
    const QString folder = write_settings(home);
    PlindorApp w(std::nullopt);
    BoxDriver boxes(w);
    w.download_manager().set_engine_clock(&skipped_waits()); // each reconnection without its back-off
    w.add_download_to_queue(QString::fromStdString(fx.url(path)));
    const DownloadId id = w.download_list().id_at(0);
    QTRY_VERIFY_WITH_TIMEOUT(received(w, 0) >= 1 * (std::int64_t)MIB, WAIT_MS);
    // The server turns the next requests away: the download fails with its bytes saved.
    Fault refusing = f;
    refusing.cookie = "nobody-has-this";
    fx.fault("r", refusing);
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Error"), WAIT_MS);
    QCOMPARE(unfinished_files(folder).size(), 2);

    // Retried while the server still refuses: the same row runs again, without its old reason,
    // and fails again.
    w.retry_download_for_row(0);
    QCOMPARE(w.download_list().size(), std::size_t(1));
    QCOMPARE(w.download_list().id_at(0), id);
    QVERIFY(status_of(w, 0) != "Error");
    QVERIFY(!w.download_list().at(0).failure());
    QVERIFY(w.table_model().index(0, COL_FILENAME).data(DetailRole).toString().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Error"), WAIT_MS);
    QCOMPARE(w.download_list().count(DownloadStatus::Error), 1);

    // Retried again after the user changed folders: still the one row, in its own folder, from
    // the saved bytes, under its own name.
    w.settings["download_path"] = (home.dir.path() + "/elsewhere").toStdString();
    Fault healed = f;
    healed.drop_after = -1;
    fx.fault("r", healed);
    const std::size_t before = fx.requests(path).size();
    w.retry_download_for_row(0);
    QCOMPARE(w.download_list().size(), std::size_t(1));
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Completed"), WAIT_MS);
    QCOMPARE(w.download_list().id_at(0), id);
    QCOMPARE(w.download_list().count(DownloadStatus::Error), 0);
    QCOMPARE(read_bytes(folder + "/retry.bin"), bytes_of(f));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"retry.bin"});
    check_continued(fx, path, before);
    const long long again = fx.sent(path) - (long long)f.size;
    QVERIFY2(again <= (long long)f.size / 4, qPrintable(QString::number(again)));
    stop_workers(w);
}

void WindowResumeTest::deleting_an_unfinished_download_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("answer"); // keep, delete, cancel
    QTest::addColumn<bool>("files_go");
    QTest::newRow("running, deleted") << "running"
                                      << "delete" << true;
    QTest::newRow("running, kept") << "running"
                                   << "keep" << false;
    QTest::newRow("running, not removed") << "running"
                                          << "cancel" << false;
    QTest::newRow("paused, deleted") << "paused"
                                     << "delete" << true;
    QTest::newRow("failed, deleted") << "failed"
                                     << "delete" << true;
    QTest::newRow("failed, kept") << "failed"
                                  << "keep" << false;
    QTest::newRow("paused in an earlier run, deleted") << "restored"
                                                       << "delete" << true;
    QTest::newRow("paused in an earlier run, kept") << "restored"
                                                    << "keep" << false;
    QTest::newRow("another row goes on from the same bytes") << "shared"
                                                             << "delete" << false;
}

// Removing an unfinished download asks whether what it downloaded so far stays (so the same URL
// continues later) or goes, and does what the answer says; a finished file is never touched.
void WindowResumeTest::deleting_an_unfinished_download() {
    QFETCH(QString, state);
    QFETCH(QString, answer);
    QFETCH(bool, files_go);
    TempHome home;
    EngineFixture fx;
    // Every answer drops after 256 KiB, so a server that starts refusing is asked again soon.
    Fault f = paced(4 * MIB, 80);
    f.drop_after = 256 * 1024;
    fx.fault("del", f);
    const std::string path = "/f/del/gone.bin";
    const QString url = QString::fromStdString(fx.url(path));
    const QString folder = write_settings(home);
    // A finished download of another file beside it.
    QFile done(folder + "/done.bin");
    QVERIFY(done.open(QIODevice::WriteOnly) && done.write("done") == 4);
    done.close();
    if (state == "restored" || state == "shared") {
        leave_half_done(url, folder, 256 * 1024);
        const QString paused = QStringLiteral(R"({"url": "%1", "filename": "gone.bin", "status": "Paused",
                                                  "date_added": "2024-05-01T10:00:00"})")
                                   .arg(url);
        const QString failed = QStringLiteral(R"({"url": "%1", "filename": "gone.bin", "status": "Error",
                                                  "date_added": "2024-05-01T09:00:00"})")
                                   .arg(url);
        home.write_history(("[" + (state == "shared" ? failed + "," + paused : paused) + "]").toUtf8());
    }
    PlindorApp w(std::nullopt);
    BoxDriver boxes(w);
    if (state == "running" || state == "paused" || state == "failed") {
        w.add_download_to_queue(url);
        QTRY_VERIFY_WITH_TIMEOUT(status_of(w, 0) == "Downloading" && received(w, 0) >= 256 * 1024, WAIT_MS);
        if (state == "paused")
            w.toggle_pause(0);
        if (state == "failed") {
            Fault refusing = f;
            refusing.cookie = "nobody-has-this";
            fx.fault("del", refusing);
            QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Error"), WAIT_MS);
        }
        QTRY_COMPARE_WITH_TIMEOUT(unfinished_files(folder).size(), 2, WAIT_MS);
    }
    const std::size_t rows_before = w.download_list().size();
    if (answer == "cancel")
        boxes.then(BoxDriver::escape());
    else
        boxes.then(BoxDriver::remove(answer == "keep"));
    w.delete_selected_rows(0);
    // The question says what happens to the bytes, not that a file stays.
    QCOMPARE(boxes.seen.back().text, QStringLiteral("Remove 1 download from the list?"));
    QCOMPARE(w.download_list().size(), answer == "cancel" ? rows_before : rows_before - 1);
    if (files_go) {
        QTRY_COMPARE_WITH_TIMEOUT(unfinished_files(folder), QStringList(), WAIT_MS);
    } else {
        // Whatever remains goes on from those bytes: the row left, the row not removed, or the
        // same URL added again.
        QTest::qWait(200);
        QTRY_COMPARE_WITH_TIMEOUT(unfinished_files(folder).size(), 2, WAIT_MS);
        Fault steady = f;
        steady.drop_after = -1;
        fx.fault("del", steady);
        const std::size_t before = fx.requests(path).size();
        if (answer == "cancel")
            ; // it runs on
        else if (state == "shared")
            w.toggle_pause(0);
        else
            w.add_download_to_queue(url);
        QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Completed"), WAIT_MS);
        QCOMPARE(read_bytes(folder + "/gone.bin"), bytes_of(f));
        if (answer != "cancel")
            check_continued(fx, path, before);
        QCOMPARE(unfinished_files(folder), QStringList());
    }
    QCOMPARE(read_bytes(folder + "/done.bin"), QByteArray("done"));
    stop_workers(w);
}

// What a restart keeps on the rows: a paused download shows the bytes it saved, its size and its
// percent (and never less while it continues); a failed one keeps its reason. downloads.json
// keeps its form: the reason is noted beside it.
void WindowResumeTest::restored_rows_show_what_was_saved() {
    TempHome home;
    EngineFixture fx;
    const Fault f = paced(4 * MIB, 100);
    fx.fault("p", f);
    const QString folder = write_settings(home);
    auto w = std::make_unique<PlindorApp>(std::nullopt);
    w->add_download_to_queue(QString::fromStdString(fx.url("/missing/missing.bin")));
    QTRY_COMPARE_WITH_TIMEOUT(status_of(*w, 0), QStringLiteral("Error"), WAIT_MS);
    const QString reason = w->table_model().index(0, COL_FILENAME).data(DetailRole).toString();
    const QString tooltip = w->table_model().index(0, COL_STATUS).data(Qt::ToolTipRole).toString();
    QCOMPARE(reason, QStringLiteral("The server has no file at this address (404)"));
    w->add_download_to_queue(QString::fromStdString(fx.url("/f/p/paused.bin")));
    QTRY_VERIFY_WITH_TIMEOUT(received(*w, 0) >= 1 * (std::int64_t)MIB, WAIT_MS);
    w->toggle_pause(0);
    QTRY_COMPARE_WITH_TIMEOUT(fx.open_answers("p"), 0, WAIT_MS);
    const std::int64_t saved = received(*w, 0);
    QTRY_COMPARE_WITH_TIMEOUT(unfinished_files(folder).size(), 2, WAIT_MS);
    restart(w);

    const int percent = int(saved * 100 / std::int64_t(f.size));
    QCOMPARE(status_of(*w, 0), QStringLiteral("Paused"));
    QCOMPARE(w->download_list().at(0).progress.done, saved);
    QCOMPARE(bar(*w, 0).value, percent);
    QVERIFY(!bar(*w, 0).busy);
    QCOMPARE(cell(*w, 0, COL_SIZE), size_progress_text(saved, std::int64_t(f.size), QStringLiteral("en")));
    QCOMPARE(status_of(*w, 1), QStringLiteral("Error"));
    QCOMPARE(w->table_model().index(1, COL_FILENAME).data(DetailRole).toString(), reason);
    QCOMPARE(w->table_model().index(1, COL_STATUS).data(Qt::ToolTipRole).toString(), tooltip);
    // The history holds exactly the records' own members.
    const auto history = nlohmann::ordered_json::parse(read_bytes(home.history()).toStdString());
    for (const auto& record : history) {
        std::vector<std::string> members;
        for (const auto& [key, value] : record.items())
            members.push_back(key);
        QCOMPARE(members,
                 (std::vector<std::string>{"url", "filename", "status", "size", "filepath", "date_added"}));
    }

    // Resumed, the row never falls back below what was saved.
    w->toggle_pause(0);
    int lowest = 100;
    QElapsedTimer t;
    t.start();
    while (status_of(*w, 0) != "Completed" && status_of(*w, 0) != "Error" && t.elapsed() < 2 * WAIT_MS) {
        w->refresh_progress();
        if (status_of(*w, 0) != "Completed")
            lowest = std::min(lowest, bar(*w, 0).value);
        QTest::qWait(20);
    }
    QCOMPARE(status_of(*w, 0), QStringLiteral("Completed"));
    QVERIFY2(lowest >= percent, qPrintable(QStringLiteral("%1 % after %2 % saved").arg(lowest).arg(percent)));
    QCOMPARE(read_bytes(folder + "/paused.bin"), bytes_of(f));
    stop_workers(*w);
}

// Both limits act on downloads that are running: a download's own (kept for its later workers)
// and the one from the settings; the bounds are generous, a slow machine only stays further below.
void WindowResumeTest::speed_limits_on_running_downloads() {
    TempHome home;
    EngineFixture fx;
    // About 6 MiB/s over two connections. The limits' waits are skipped, so limited bytes flow at
    // that pace: the file is large enough that the checks end long before it does, also when a
    // loaded machine polls slowly.
    const Fault f = paced(32 * MIB, 20);
    fx.fault("lim", f);
    const QString url = QString::fromStdString(fx.url("/f/lim/limited.bin"));
    const QString folder = write_settings(home);
    // The limits wait on a clock that skips their waits, so seconds of limited flow take no time.
    ManualClock clock;
    download_engine::global_limiter().set_clock(&clock);
    struct Restore {
        ~Restore() { download_engine::global_limiter().set_clock(nullptr); }
    } restore;
    PlindorApp w(std::nullopt);
    BoxDriver boxes(w);
    w.download_manager().set_engine_clock(&clock);
    w.add_download_to_queue(url);
    QTRY_VERIFY_WITH_TIMEOUT(status_of(w, 0) == "Downloading" && received(w, 0) > 0, WAIT_MS);
    const DownloadId id = w.download_list().id_at(0);

    QVERIFY(w.set_download_speed_limit(id, 64));
    QCOMPARE(http_worker(w, 0)->speed_limit(), 64 * 1024);
    check_limited(w, 0, 64 * 1024, clock);

    // The settings' limit, as its field changes it (set before the download's own is lifted, so
    // the download is never free in between).
    w.settings["speed_limit"] = 32;
    w.handle_settings_changed();
    QCOMPARE(download_engine::global_limiter().rate(), 32 * 1024);
    QVERIFY(w.set_download_speed_limit(id, 0));
    check_limited(w, 0, 32 * 1024, clock);
    QVERIFY(setting_int(load_settings(home.settings_file()), "speed_limit", -1) == 32);

    // The row's question sets the download's own.
    boxes.then([](QDialog* d) {
        auto* input = qobject_cast<QInputDialog*>(d);
        QCOMPARE(input->windowTitle(), QStringLiteral("Limit Speed"));
        QCOMPARE(input->intValue(), 0);
        input->setIntValue(128);
        input->accept();
    });
    w.limit_speed_for_row(0);
    QCOMPARE(http_worker(w, 0)->speed_limit(), 128 * 1024);
    QCOMPARE(w.download_list().find(id)->transfer.speed_limit, 128 * 1024);
    // A running download is not retried beside itself.
    w.retry_download_for_row(0);
    QCOMPARE(w.download_list().size(), std::size_t(1));

    // Lifted, it runs to its exact end.
    QVERIFY(w.set_download_speed_limit(id, 0));
    w.settings["speed_limit"] = 0;
    w.handle_settings_changed();
    QCOMPARE(download_engine::global_limiter().rate(), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(w.download_list().count(DownloadStatus::Completed) == 1,
                              qPrintable(QStringLiteral("%1 %2 / own %3 / global %4")
                                             .arg(status_of(w, 0))
                                             .arg(received(w, 0))
                                             .arg(http_worker(w, 0)->speed_limit())
                                             .arg(download_engine::global_limiter().rate())),
                              WAIT_MS);
    QCOMPARE(read_bytes(folder + "/limited.bin"), bytes_of(f));
    // A finished download takes no limit.
    QVERIFY(!w.set_download_speed_limit(id, 10));
    stop_workers(w);
}

// The browser's cookie, referrer and user agent go with every request of the download: the probe,
// the ranges, the retries after dropped connections, and the resume after a restart (from the
// engine's private saved progress). The suggested name is used where the server names none. The
// cookie is nowhere else: not in the history, not on the console, in no file left behind.
void WindowResumeTest::browser_session_on_every_request() {
    TempHome home;
    EngineFixture fx;
    const std::string cookie = "session=c00k1e-5ecret";
    Fault f = paced(3 * MIB, 40);
    f.drop_after = 512 * 1024;
    f.cookie = cookie;
    f.referer = "http://127.0.0.1/page";
    f.user_agent = "TestBrowser/1.0";
    fx.fault("s", f);
    const std::string path = "/f/s/download.php";
    const QString folder = write_settings(home);
    BrowserSession session;
    session.headers = {{"Cookie", cookie}, {"Referer", f.referer}, {"User-Agent", f.user_agent}};
    session.suggested_filename = "Q3 report.pdf";
    StderrCapture console;
    auto w = std::make_unique<PlindorApp>(std::nullopt);
    w->download_manager().set_engine_clock(&skipped_waits()); // each reconnection without its back-off
    w->handle_new_url(QString::fromStdString(fx.url(path + "?id=5")), session);
    QTRY_VERIFY_WITH_TIMEOUT(received(*w, 0) >= 1 * (std::int64_t)MIB, WAIT_MS);
    w->toggle_pause(0);
    QTRY_COMPARE_WITH_TIMEOUT(unfinished_files(folder).size(), 2, WAIT_MS);
    // The saved progress holds the session, for the owner's eyes only (on Windows an access list,
    // which Qt's permissions do not show; the engine's tests read it under wine).
#ifndef Q_OS_WIN
    for (const QFileInfo& saved : QDir(folder).entryInfoList({"*.qlrstate"}, QDir::Files | QDir::Hidden))
        QCOMPARE(saved.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
#endif
    restart(w);
    w->download_manager().set_engine_clock(&skipped_waits());
    w->toggle_pause(0);
    QTRY_COMPARE_WITH_TIMEOUT(status_of(*w, 0), QStringLiteral("Completed"), WAIT_MS);
    QCOMPARE(read_bytes(folder + "/Q3 report.pdf"), bytes_of(f));
    const auto seen = fx.requests(path);
    QVERIFY(seen.size() >= 4);
    for (const auto& r : seen) {
        QCOMPARE(QString::fromStdString(r.cookie), QString::fromStdString(cookie));
        QCOMPARE(QString::fromStdString(r.referer), QString::fromStdString(f.referer));
        QCOMPARE(QString::fromStdString(r.user_agent), QString::fromStdString(f.user_agent));
    }
    w.reset();
    QVERIFY(!console.text().contains("c00k1e"));
    QDirIterator files(home.dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        QVERIFY2(!read_bytes(file).contains("c00k1e") && !file.contains("c00k1e"), qPrintable(file));
    }
}

// Saved progress this user's downloads did not write is never taken up: a server delivers one as
// a download (its name no longer ends like the engine's files), another hand puts one beside the
// file it names. The URL they name is fetched into its own file with no question, and the file
// they name is untouched.
void WindowResumeTest::planted_saved_progress_is_refused() {
    TempHome home;
    EngineFixture fx;
    Fault f;
    f.size = 1000;
    fx.fault("victim", f);
    const std::string victim = fx.url("/f/victim/victim.bin");
    const QString folder = write_settings(home);
    QVERIFY(write_bytes(folder + "/precious.txt", "precious"));
    const std::string state = planted_state(1, victim, "precious.txt");
    RawHttpServer plant(
        [&](const std::string& head) { return attachment_reply(head, "innocent.qlrstate", state); });
    PlindorApp w(std::nullopt);
    BoxDriver boxes(w);
    w.add_download_to_queue(QString::fromStdString(plant.url("/x")));
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Completed"), WAIT_MS);
    QCOMPARE(record_text(w.download_list().at(0).record, "filepath"), folder + "/innocent_qlrstate");
    const QByteArray beside = QByteArray::fromStdString(planted_state(2, victim, "precious.txt"));
    QVERIFY(write_bytes(folder + "/precious.txt.qlrstate", beside));
    QVERIFY(write_bytes(folder + "/precious.txt.qlrpart", QByteArray(1000, 'p')));

    w.add_download_to_queue(QString::fromStdString(victim));
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Completed"), WAIT_MS);
    QCOMPARE(record_text(w.download_list().at(0).record, "filepath"), folder + "/victim.bin");
    QCOMPARE(read_bytes(folder + "/victim.bin"), bytes_of(f));
    QCOMPARE(read_bytes(folder + "/precious.txt"), QByteArray("precious"));
    QCOMPARE(read_bytes(folder + "/precious.txt.qlrstate"), beside);
    QCOMPARE(read_bytes(folder + "/precious.txt.qlrpart"), QByteArray(1000, 'p'));
    QVERIFY(boxes.seen.empty());
    stop_workers(w);
}

QTEST_MAIN(WindowResumeTest)
#include "tst_window_resume.moc"
