// The download list and its queue in the real window, with the real transfer engine against a
// loopback server.
#include "translations/translations.h"
#include "window_fixture.h"

#include "support/prompt_answers.h"
#ifndef Q_OS_WIN
#include "support/write_counter.h"
#endif

#include "app/download_filter_model.h"

#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTableView>

namespace {
constexpr int WAIT_MS = 10000;

QString url_of(PlindorApp& w, int row) {
    return record_text(w.download_list().at(row).record, "url");
}
std::size_t rows(PlindorApp& w) {
    return w.download_list().size();
}
QString path_of(PlindorApp& w, int row) {
    return record_text(w.download_list().at(row).record, "filepath");
}
} // namespace

class WindowListTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { set_current_language(QStringLiteral("en")); }
    void limit_of_three_with_four_downloads();
    void fifo_order_and_limit_read_at_every_call();
    void renumbering_while_running();
    void events_after_delete_are_dropped();
    void file_exists_answers_data();
    void file_exists_answers();
    void failure_stays_on_the_row_and_the_queue_moves_on();
    void completion_uses_the_workers_folder();
    void records_saved_when_added_and_folder_fallback();
    void pause_and_resume();
    void delete_selected_rows();
    void retry_and_add_dialog();
    void add_dialog_lines_and_refusals();
    void retry_asks_for_a_finished_download();
    void quit_asks_while_downloads_run();
    void delete_finds_its_row_after_an_add_during_the_question();
    void handed_off_url_shows_the_window();
    void a_burst_of_handed_urls_arrives_whole_and_in_order();
    void deleting_a_running_download_frees_its_slot();
    void what_a_row_says_before_data_flows();
    void failures_while_hidden_make_one_tray_notice();
    void a_burst_of_adds_is_one_history_write();
    void port_taken_notice_in_the_chosen_language_data();
    void port_taken_notice_in_the_chosen_language();
};

void WindowListTest::limit_of_three_with_four_downloads() {
    TempHome home;
    HoldServer server;
    PlindorApp w(std::nullopt);
    for (const char* name : {"a", "b", "c", "d"})
        w.add_download_to_queue(server.hold(name));
    // Newest on top: d is row 0 and still waits for a slot.
    QCOMPARE(rows(w), std::size_t(4));
    QCOMPARE(url_of(w, 0), server.hold("d"));
    QCOMPARE(status_of(w, 0), QStringLiteral("Queued"));
    QCOMPARE(cell(w, 0, 3), QStringLiteral("Queued"));
    QCOMPARE(queued_rows(w), std::vector<int>{0});
    QCOMPARE(active_rows(w), (std::vector<int>{3, 2, 1}));
    QTRY_VERIFY_WITH_TIMEOUT(status_of(w, 1) == "Downloading" && status_of(w, 3) == "Downloading", WAIT_MS);
    QCOMPARE(status_of(w, 0), QStringLiteral("Queued"));

    server.release("b");
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 2), QStringLiteral("Completed"), WAIT_MS);
    // The slot went to d at once.
    QVERIFY(queued_rows(w).empty());
    QCOMPARE(active_rows(w), (std::vector<int>{3, 1, 0}));
    QVERIFY(job_at(w, 0));
    QCOMPARE(cell(w, 2, 3), QStringLiteral("Completed"));
    QCOMPARE(bar(w, 2).value, 100);
    QCOMPARE(bar(w, 2).status, QStringLiteral("Completed"));

    for (const char* name : {"a", "c", "d"})
        server.release(name);
    QTRY_VERIFY_WITH_TIMEOUT(active_rows(w).empty(), WAIT_MS);
    for (int row = 0; row < 4; ++row)
        QCOMPARE(status_of(w, row), QStringLiteral("Completed"));
    QVERIFY(QFile::exists(home.downloads() + "/d"));
    stop_workers(w, &server);
}

void WindowListTest::fifo_order_and_limit_read_at_every_call() {
    TempHome home;
    HoldServer server;
    PlindorApp w(std::nullopt);
    w.settings["concurrent_downloads"] = 1;
    for (const char* name : {"a", "b", "c"})
        w.add_download_to_queue(server.hold(name));
    QTRY_COMPARE_WITH_TIMEOUT(server.get_order(), std::vector<std::string>{"a"}, WAIT_MS);
    // The oldest queued one (b, lower in the table than c) is next.
    server.release("a");
    QTRY_COMPARE_WITH_TIMEOUT(server.get_order(), (std::vector<std::string>{"a", "b"}), WAIT_MS);
    QCOMPARE(queued_rows(w), std::vector<int>{0});
    QCOMPARE(url_of(w, 0), server.hold("c"));

    // A raised limit starts nothing by itself ...
    w.settings["concurrent_downloads"] = 3;
    QCoreApplication::processEvents();
    QCOMPARE(queued_rows(w).size(), std::size_t(1));
    QCOMPARE(active_rows(w).size(), std::size_t(1));
    // ... but applies at the next add.
    w.add_download_to_queue(server.hold("d"));
    QVERIFY(queued_rows(w).empty());
    // Started in queue order: b (row 2), then c (row 1), then d (row 0).
    QCOMPARE(active_rows(w), (std::vector<int>{2, 1, 0}));
    QTRY_COMPARE_WITH_TIMEOUT(server.get_order().size(), std::size_t(4), WAIT_MS);
    stop_workers(w, &server);
}

void WindowListTest::renumbering_while_running() {
    TempHome home;
    HoldServer server;
    PlindorApp w(std::nullopt);
    w.add_download_to_queue(server.hold("first"));
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Downloading"), WAIT_MS);
    DownloadJob* first = job_at(w, 0);
    server.release("first");
    // The completion is on its way (queued) before the new row moves this one down.
    QVERIFY(first->wait(WAIT_MS));
    w.add_download_to_queue(server.hold("second"));
    QCOMPARE(w.download_list().row_of(first->download_id), 1);
    QCOMPARE(job_at(w, 1), first);
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 1), QStringLiteral("Completed"), WAIT_MS);
    QCOMPARE(cell(w, 1, 1), QStringLiteral("first"));
    QCOMPARE(url_of(w, 1), server.hold("first"));
    QCOMPARE(url_of(w, 0), server.hold("second"));
    QVERIFY(status_of(w, 0) == "Waiting..." || status_of(w, 0) == "Downloading");
    QCOMPARE(active_rows(w), std::vector<int>{0});
    QCOMPARE(job_at(w, 0)->download_id, w.download_list().id_at(0));
    stop_workers(w, &server);
}

void WindowListTest::events_after_delete_are_dropped() {
    TempHome home;
    HoldServer server;
    PlindorApp w(std::nullopt);
    BoxDriver boxes(w);
    w.add_download_to_queue(server.hold("gone"));
    QTRY_VERIFY_WITH_TIMEOUT(status_of(w, 0) == "Downloading" && job_at(w, 0)->progress().done > 0, WAIT_MS);
    QPointer<DownloadJob> gone = job_at(w, 0);
    boxes.then(BoxDriver::remove());
    w.delete_selected_rows(0);
    QCOMPARE(boxes.seen.size(), std::size_t(1));
    QCOMPARE(boxes.seen[0].text, QStringLiteral("Remove 1 download from the list?"));
    QCOMPARE(rows(w), std::size_t(0));
    QVERIFY(w.download_list().jobs().empty());
    QVERIFY(active_rows(w).empty());
    QVERIFY(gone);

    // A new download takes row 0; the deleted worker's late events must not touch it, neither
    // with its own id nor with the new download's.
    w.add_download_to_queue(server.hold("new"));
    QVERIFY(gone);
    for (DownloadId id : {gone->download_id, w.download_list().id_at(0)}) {
        emit gone->download_error(id, QStringLiteral("late"));
        emit gone->download_finished(id, QStringLiteral("late.bin"), 5);
        emit gone->download_started(id);
    }
    QCOMPARE(status_of(w, 0), QStringLiteral("Waiting..."));
    QCOMPARE(cell(w, 0, 1), QStringLiteral("new"));
    QCOMPARE(boxes.seen.size(), std::size_t(1));

    // The cancelled worker stops by itself, reports nothing and is discarded.
    QTRY_VERIFY_WITH_TIMEOUT(gone.isNull(), WAIT_MS);
    server.release("new");
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Completed"), WAIT_MS);
    QCOMPARE(boxes.seen.size(), std::size_t(1));
    QCOMPARE(rows(w), std::size_t(1));
    stop_workers(w, &server);
}

void WindowListTest::file_exists_answers_data() {
    QTest::addColumn<int>("how");        // 0 Escape, 1 frame, 2 Cancel, 3 Rename, 4 Overwrite
    QTest::addColumn<QString>("status"); // empty: the row is gone
    // Cancel is the user's no, not a failure: the download goes quietly.
    QTest::newRow("Escape") << 0 << "";
    QTest::newRow("closed by its frame") << 1 << "";
    QTest::newRow("Cancel button") << 2 << "";
    QTest::newRow("Rename") << 3 << "Completed";
    QTest::newRow("Overwrite") << 4 << "Completed";
}

void WindowListTest::file_exists_answers() {
    QFETCH(int, how);
    QFETCH(QString, status);
    TempHome home;
    HoldServer server;
    QDir().mkpath(home.downloads());
    {
        QFile old(home.downloads() + "/exists.bin");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    PlindorApp w(std::nullopt);
    BoxDriver boxes(w);
    const BoxDriver::Action actions[] = {BoxDriver::escape(), BoxDriver::close_frame(),
                                         BoxDriver::click_text("Cancel"), BoxDriver::click_text("Rename"),
                                         BoxDriver::click_text("Overwrite")};
    boxes.then(actions[how]);
    w.add_download_to_queue(server.file("exists.bin"));
    if (status.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(rows(w) == 0, WAIT_MS);
    else
        QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), status, WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(active_rows(w).empty(), WAIT_MS);
    QCOMPARE(boxes.seen.at(0).title, QStringLiteral("File Exists"));
    QCOMPARE(boxes.seen.at(0).text,
             QStringLiteral("The file 'exists.bin' already exists in the download folder."));
    QFile old(home.downloads() + "/exists.bin");
    QVERIFY(old.open(QIODevice::ReadOnly));
    if (status.isEmpty()) {
        // No failure box, no failed row; the file stays as it was.
        QTest::qWait(300);
        QCOMPARE(boxes.seen.size(), std::size_t(1));
        QCOMPARE(rows(w), std::size_t(0));
        QCOMPARE(old.readAll(), QByteArray("old"));
    } else {
        QCOMPARE(boxes.seen.size(), std::size_t(1));
        QCOMPARE(old.readAll(), how == 4 ? QByteArray("hello") : QByteArray("old"));
        if (how == 3)
            QVERIFY(cell(w, 0, 1) != QStringLiteral("exists.bin"));
    }
    stop_workers(w, &server);
}

void WindowListTest::failure_stays_on_the_row_and_the_queue_moves_on() {
    TempHome home;
    HoldServer server;
    PlindorApp w(std::nullopt);
    w.settings["concurrent_downloads"] = 1;
    UnansweredPrompts prompts(w);
    w.add_download_to_queue(server.http.url("/missing"));
    w.add_download_to_queue(server.file("next.bin"));
    // No box waits for an answer: the queued download starts as soon as the first one fails.
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Completed"), WAIT_MS);
    QCOMPARE(prompts.count, 0);
    QCOMPARE(status_of(w, 1), QStringLiteral("Error"));
    QCOMPARE(cell(w, 1, 3), QStringLiteral("Error"));
    // The reason on the row: a readable line under the name, the technical text in the tooltips.
    const QModelIndex name = w.table_model().index(1, COL_FILENAME);
    QCOMPARE(name.data(DetailRole).toString(),
             QStringLiteral("The server has no file at this address (404)"));
    QCOMPARE(w.table_model().index(1, COL_STATUS).data(Qt::ToolTipRole).toString(),
             QStringLiteral("Error\nThe server has no file at this address (404)\n"
                            "The requested URL returned error: 404"));
    QVERIFY(name.data(Qt::ToolTipRole).toString().endsWith("\nThe requested URL returned error: 404"));
    QVERIFY(w.table_model().index(0, COL_FILENAME).data(DetailRole).toString().isEmpty());
    // The failed row's bar stands still in the error colours, and shows no speed.
    QCOMPARE(bar(w, 1).status, QStringLiteral("Error"));
    QVERIFY(!bar(w, 1).busy);
    QCOMPARE(cell(w, 1, COL_SPEED), QStringLiteral("--"));
    QCOMPARE(cell(w, 1, COL_TIMELEFT), QStringLiteral("--"));
    // Nothing runs any more: the refresh rests.
    QVERIFY(!refresh_timer_of(w)->isActive());
    stop_workers(w, &server);
}

void WindowListTest::completion_uses_the_workers_folder() {
    TempHome home;
    HoldServer server;
    PlindorApp w(std::nullopt);
    w.add_download_to_queue(server.hold("where"));
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Downloading"), WAIT_MS);
    // The user picks another folder while the download runs.
    w.settings["download_path"] = (home.dir.path() + "/elsewhere").toStdString();
    server.release("where");
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Completed"), WAIT_MS);
    const DownloadRecord& record = w.download_list().at(0).record;
    const QString path = path_of(w, 0);
    QCOMPARE(path, QDir(home.downloads()).filePath("where"));
    QVERIFY(QFile::exists(path));
    QCOMPARE(cell(w, 0, 2), QString::number(record["size"].get<qint64>()) + QChar(0x00a0) + "B");
    QVERIFY(record.contains("duration"));
    QCOMPARE(cell(w, 0, 7), record_text(record, "duration"));
    stop_workers(w, &server);
}

void WindowListTest::records_saved_when_added_and_folder_fallback() {
#ifdef Q_OS_WIN
    QSKIP("the fallback is the account's own Downloads folder, which a test cannot move");
#endif
    TempHome home;
    HoldServer server;
    PlindorApp w(std::nullopt);
    w.settings.erase("download_path");
    w.add_download_to_queue(server.hold("saved.bin?x=1"));
    // On disk soon, while nothing else happens to it: the download has not ended.
    const auto on_disk = [&] {
        QFile history(home.history());
        return history.open(QIODevice::ReadOnly) ? history.readAll() : QByteArray();
    };
    QTRY_VERIFY_WITH_TIMEOUT(on_disk().contains("/hold/saved.bin?x=1"), 5000);
    QVERIFY(status_of(w, 0) != QStringLiteral("Completed"));
    QCOMPARE(cell(w, 0, 1), QStringLiteral("saved.bin?x=1"));
    server.release("saved.bin"); // the query is no part of the name the server sees
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Completed"), WAIT_MS);
    // Without a download_path the home Downloads folder is used.
    const QString path = path_of(w, 0);
    QVERIFY2(path.startsWith(home.downloads() + "/"), qPrintable(path));
    QVERIFY(QFile::exists(path));

    // A URL ending in "/" gives an empty name until completion.
    w.add_download_to_queue(server.http.url("/nothing/"));
    QCOMPARE(cell(w, 0, 1), QString());
    stop_workers(w, &server);
}

void WindowListTest::pause_and_resume() {
    TempHome home;
    home.write_history(R"([{"url": "http://127.0.0.1:1/old", "filename": "old", "status": "Paused", "size": 0,
                           "filepath": "", "date_added": "2024-01-01T10:00:00"}])");
    HoldServer server;
    PlindorApp w(std::nullopt);
    w.settings["concurrent_downloads"] = 1;
    w.add_download_to_queue(server.hold("p"));
    w.add_download_to_queue(server.hold("q"));
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 1), QStringLiteral("Downloading"), WAIT_MS);
    DownloadJob* worker = job_at(w, 1);
    // While bytes flow, the row shows a speed and the status line counts it.
    QTRY_VERIFY_WITH_TIMEOUT(cell(w, 1, COL_SPEED) != "--", WAIT_MS);
    QVERIFY(status_line_of(w)->text().startsWith(QStringLiteral("  \u2b07  1 downloading   |   ")));
    w.toggle_pause(1);
    QVERIFY(worker->is_paused());
    QCOMPARE(status_of(w, 1), QStringLiteral("Paused"));
    // Paused: no speed and no time left at once, no longer counted as downloading but as paused.
    QCOMPARE(cell(w, 1, COL_SPEED), QStringLiteral("--"));
    QCOMPARE(cell(w, 1, COL_TIMELEFT), QStringLiteral("--"));
    QCOMPARE(status_line_of(w)->text(), QStringLiteral("  \u2016  2 paused   |   3 items"));
    QVERIFY(!refresh_timer_of(w)->isActive()); // nothing moves: no ticks
    w.refresh_progress();
    QCOMPARE(cell(w, 1, COL_SPEED), QStringLiteral("--"));
    QCOMPARE(cell(w, 1, 3), QStringLiteral("Paused"));
    QCOMPARE(bar(w, 1).status, QStringLiteral("Paused"));
    QVERIFY(w.table_model().index(1, COL_ACTIONS).data(PausedRole).toBool());
    QCOMPARE(w.table_model().index(1, 1).data(Qt::BackgroundRole).value<QBrush>().color(),
             QColor(220, 220, 230));
    // Resumed from the row's menu, which offers it for this row only.
    std::unique_ptr<QMenu> menu = w.row_menu(w.view_model().index(1, COL_FILENAME));
    QAction* resume = nullptr;
    for (QAction* a : menu->actions())
        if (a->text().section(u'\t', 0, 0) == QStringLiteral("Resume"))
            resume = a;
    QVERIFY(resume && resume->isEnabled());
    resume->trigger();
    QVERIFY(!worker->is_paused());
    QCOMPARE(status_of(w, 1), QStringLiteral("Downloading"));
    QVERIFY(refresh_timer_of(w)->isActive());
    // A queued row offers neither; a row paused in an earlier run offers Resume.
    const auto offered = [&](int row, const QString& text) {
        std::unique_ptr<QMenu> row_menu = w.row_menu(w.view_model().index(row, COL_FILENAME));
        for (QAction* a : row_menu->actions())
            if (a->text().section(u'\t', 0, 0) == text)
                return a->isEnabled();
        return false;
    };
    QVERIFY(!offered(0, QStringLiteral("Pause")) && !offered(0, QStringLiteral("Resume")));
    QVERIFY(offered(2, QStringLiteral("Resume")));
    // A queued row has no running worker: nothing happens.
    w.toggle_pause(0);
    QCOMPARE(status_of(w, 0), QStringLiteral("Queued"));
    QCOMPARE(queued_rows(w), std::vector<int>{0});
    // A row paused in an earlier run resumes through the queue, behind the one waiting already.
    w.toggle_pause(2);
    QCOMPARE(status_of(w, 2), QStringLiteral("Queued"));
    QCOMPARE(queued_rows(w), (std::vector<int>{0, 2}));
    stop_workers(w, &server);
}

void WindowListTest::delete_selected_rows() {
    TempHome home;
    QByteArray json = "[";
    for (int i = 0; i < 4; ++i)
        json +=
            QStringLiteral(R"(%1{"url": "http://127.0.0.1:1/r%2", "filename": "r%2", "status": "Completed",
            "size": 0, "filepath": "", "date_added": "2024-01-01T10:00:00"})")
                .arg(i ? "," : "")
                .arg(i)
                .toUtf8();
    home.write_history(json + "]");
    PlindorApp w(std::nullopt);
    BoxDriver boxes(w);
    QCOMPARE(rows(w), std::size_t(4));

    // Nothing selected: the information box, nothing deleted.
    table_of(w)->clearSelection();
    w.delete_selected_rows();
    QCOMPARE(boxes.seen.at(0).title, QStringLiteral("No Selection"));
    QCOMPARE(boxes.seen.at(0).text, QStringLiteral("Please select one or more rows to delete."));

    // Several cells of rows 1 and 3 count as two rows; No keeps everything.
    auto* selection = table_of(w)->selectionModel();
    for (int column : {1, 2, 5})
        for (int row : {1, 3})
            selection->select(w.view_model().index(row, column), QItemSelectionModel::Select);
    boxes.then(BoxDriver::press(QMessageBox::No));
    w.delete_selected_rows();
    QCOMPARE(boxes.seen.at(1).title, QStringLiteral("Remove Downloads"));
    QCOMPARE(boxes.seen.at(1).text,
             QStringLiteral("Remove 2 downloads from the list? Their files stay on the disk."));
    QCOMPARE(rows(w), std::size_t(4));

    boxes.then(BoxDriver::press(QMessageBox::Yes));
    w.delete_selected_rows();
    QCOMPARE(rows(w), std::size_t(2));
    QCOMPARE(w.table_model().rowCount(), 2);
    QCOMPARE(cell(w, 0, 1), QStringLiteral("r0"));
    QCOMPARE(cell(w, 1, 1), QStringLiteral("r2"));
    QCOMPARE(bar(w, 1).value, 100); // the rows left keep their cells
    const auto saved = [&] {
        QFile history(home.history());
        return history.open(QIODevice::ReadOnly) ? history.readAll() : QByteArray();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!saved().contains("r1"), 5000);
    QVERIFY(saved().contains("r2") && !saved().contains("r3"));
}

void WindowListTest::retry_and_add_dialog() {
    TempHome home;
    home.write_history(
        R"([{"url": "http://127.0.0.1:1/video?v=1", "filename": "[MP4] x", "status": "Error"}])");
    PlindorApp w(std::nullopt);
    BoxDriver boxes(w);
    // A failed download goes on in its own row.
    w.retry_download_for_row(0);
    QCOMPARE(rows(w), std::size_t(1));
    QCOMPARE(url_of(w, 0), QStringLiteral("http://127.0.0.1:1/video?v=1"));
    QCOMPARE(cell(w, 0, 1), QStringLiteral("[MP4] x"));
    QVERIFY(status_of(w, 0) == "Queued" || status_of(w, 0) == "Waiting...");
    w.retry_download_for_row(7); // outside the list: nothing
    QCOMPARE(rows(w), std::size_t(1));

    int dialog_width = 0;
    boxes.then([&](QDialog* dialog) {
        auto* input = qobject_cast<QInputDialog*>(dialog);
        dialog_width = input->width(); // 600 x 100, grown to the style's minimum height
        input->setTextValue(QStringLiteral("  http://127.0.0.1:1/typed.bin \n"));
        input->accept();
    });
    boxes.then([](QDialog* dialog) {
        qobject_cast<QInputDialog*>(dialog)->setTextValue(QStringLiteral("   "));
        dialog->accept();
    });
    boxes.then([](QDialog* dialog) { dialog->reject(); });
    w.add_download_dialog();
    QCOMPARE(boxes.seen.back().title, QStringLiteral("Add New Download"));
    QTRY_COMPARE_WITH_TIMEOUT(rows(w), std::size_t(2), WAIT_MS);
    QCOMPARE(url_of(w, 0), QStringLiteral("http://127.0.0.1:1/typed.bin"));
    QCOMPARE(dialog_width, 600);
    w.add_download_dialog();
    w.add_download_dialog();
    QCOMPARE(rows(w), std::size_t(2));
    QTRY_VERIFY_WITH_TIMEOUT(active_rows(w).empty(), WAIT_MS);
    stop_workers(w);
}

void WindowListTest::add_dialog_lines_and_refusals() {
    TempHome home;
    PlindorApp w(std::nullopt);
    BoxDriver boxes(w);
    // A pasted list adds each address, in its order; blank lines and spaces around do not count.
    boxes.then([](QDialog* dialog) {
        qobject_cast<QInputDialog*>(dialog)->setTextValue(QStringLiteral(
            "http://127.0.0.1:1/one.bin\r\n\n  https://127.0.0.1:1/two.bin  \nHTTP://127.0.0.1:1/three\n"));
        dialog->accept();
    });
    w.add_download_dialog();
    // A long list is added in slices; three lines may still come in one.
    QTRY_COMPARE_WITH_TIMEOUT(rows(w), std::size_t(3), WAIT_MS);
    QCOMPARE(url_of(w, 2), QStringLiteral("http://127.0.0.1:1/one.bin"));
    QCOMPARE(url_of(w, 1), QStringLiteral("https://127.0.0.1:1/two.bin"));
    QCOMPARE(url_of(w, 0), QStringLiteral("HTTP://127.0.0.1:1/three"));

    // Anything but an http or https address is refused with a message, and nothing is added: the
    // dialog stays open with the text.
    const QStringList refused{"ftp://127.0.0.1/file.bin", "file:///etc/passwd", "not a link", "http://",
                              "C:\\x.bin"};
    for (const QString& text : refused) {
        bool still_open = false;
        QString kept;
        boxes.then([&](QDialog* dialog) {
            auto* input = qobject_cast<QInputDialog*>(dialog);
            input->setTextValue("http://127.0.0.1:1/fine.bin\n" + text);
            input->accept();
            still_open = input->result() != QDialog::Accepted;
            kept = input->textValue();
        });
        boxes.then(BoxDriver::press(QMessageBox::Ok));
        w.add_download_dialog();
        QVERIFY2(still_open, qPrintable(text));
        QCOMPARE(kept, "http://127.0.0.1:1/fine.bin\n" + text);
        QCOMPARE(boxes.seen.back().title, QStringLiteral("Add New Download"));
        QCOMPARE(boxes.seen.back().text, "Only http and https addresses can be downloaded:\n" + text);
        QCOMPARE(rows(w), std::size_t(3));
    }
    QTRY_VERIFY_WITH_TIMEOUT(active_rows(w).empty(), WAIT_MS);
    stop_workers(w);
}

void WindowListTest::retry_asks_for_a_finished_download() {
    TempHome home;
    home.write_history(
        R"([{"url": "http://127.0.0.1:1/done.zip", "filename": "done.zip", "status": "Completed"}])");
    HoldServer server;
    PlindorApp w(std::nullopt);
    BoxDriver boxes(w);
    // A finished download is fetched again only after a question; No changes nothing.
    boxes.then(BoxDriver::press(QMessageBox::No));
    w.retry_download_for_row(0);
    QCOMPARE(boxes.seen.back().title, QStringLiteral("Download Again"));
    QCOMPARE(boxes.seen.back().text, QStringLiteral("“done.zip” is already downloaded. Download it again?"));
    QCOMPARE(rows(w), std::size_t(1));
    boxes.then(BoxDriver::press(QMessageBox::Yes));
    w.retry_download_for_row(0);
    QCOMPARE(rows(w), std::size_t(2));
    QCOMPARE(url_of(w, 0), QStringLiteral("http://127.0.0.1:1/done.zip"));
    // A download that runs or waits is not started a second time.
    w.settings["concurrent_downloads"] = 1;
    w.add_download_to_queue(server.hold("running"));
    w.add_download_to_queue(server.hold("waiting"));
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 1), QStringLiteral("Downloading"), WAIT_MS);
    const std::size_t before = rows(w), asked = boxes.seen.size();
    w.retry_download_for_row(1);
    w.retry_download_for_row(0);
    QCOMPARE(rows(w), before);
    QCOMPARE(boxes.seen.size(), asked);
    stop_workers(w, &server);
}

void WindowListTest::quit_asks_while_downloads_run() {
    TempHome home;
    HoldServer server;
    PlindorApp w(std::nullopt);
    BoxDriver boxes(w);
    QVERIFY(w.confirm_quit()); // nothing runs: no question
    QVERIFY(boxes.seen.empty());
    w.add_download_to_queue(server.hold("q1"));
    w.add_download_to_queue(server.hold("q2"));
    QTRY_VERIFY_WITH_TIMEOUT(status_of(w, 0) == "Downloading" && status_of(w, 1) == "Downloading", WAIT_MS);
    boxes.then(BoxDriver::press(QMessageBox::No));
    QVERIFY(!w.confirm_quit());
    QCOMPARE(boxes.seen.back().title, QStringLiteral("Quit QLR"));
    QCOMPARE(boxes.seen.back().text,
             QStringLiteral("2 downloads are still running. Quit anyway? They resume at the next start."));
    // A paused download is not running.
    w.toggle_pause(1);
    boxes.then(BoxDriver::press(QMessageBox::Yes));
    QVERIFY(w.confirm_quit());
    QCOMPARE(boxes.seen.back().text,
             QStringLiteral("1 download is still running. Quit anyway? It resumes at the next start."));
    stop_workers(w, &server);
}

void WindowListTest::delete_finds_its_row_after_an_add_during_the_question() {
    TempHome home;
    home.write_history(R"([{"url": "http://127.0.0.1:1/keep", "filename": "keep", "status": "Completed"},
                           {"url": "http://127.0.0.1:1/drop", "filename": "drop", "status": "Completed"}])");
    PlindorApp w(std::nullopt);
    BoxDriver boxes(w);
    // While the question is open a hand-off URL arrives and moves every row down.
    boxes.then([&](QDialog* box) {
        w.handle_new_url(QStringLiteral("http://127.0.0.1:1/arrived"));
        qobject_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click();
    });
    w.delete_selected_rows(1);
    QCOMPARE(rows(w), std::size_t(2));
    QCOMPARE(url_of(w, 0), QStringLiteral("http://127.0.0.1:1/arrived"));
    QCOMPARE(url_of(w, 1), QStringLiteral("http://127.0.0.1:1/keep"));
    QTRY_VERIFY_WITH_TIMEOUT(active_rows(w).empty(), WAIT_MS);
    stop_workers(w);
}

void WindowListTest::handed_off_url_shows_the_window() {
    TempHome home;
    HoldServer server;
    PlindorApp w(std::nullopt);
    QVERIFY(!w.isVisible());
    w.handle_new_url(server.file("handed.bin"));
    QVERIFY(w.isVisible());
    QCOMPARE(url_of(w, 0), server.file("handed.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Completed"), WAIT_MS);
    QVERIFY(QFile::exists(home.downloads() + "/handed.bin"));
    // An empty address is nothing to download; the window still comes forward.
    w.hide();
    w.handle_new_url(QString());
    QVERIFY(w.isVisible());
    QCOMPARE(rows(w), std::size_t(1));
    stop_workers(w, &server);
}

void WindowListTest::a_burst_of_handed_urls_arrives_whole_and_in_order() {
    TempHome home;
    PlindorApp w(std::nullopt);
    w.settings["concurrent_downloads"] = 1;
    // As the listener's queued events come: all posted before the window handles any.
    constexpr int BURST = 300;
    for (int i = 0; i < BURST; ++i)
        QMetaObject::invokeMethod(
            &w,
            [&w, i] {
                BrowserSession session;
                session.headers = {{"Cookie", "n=" + std::to_string(i)}};
                w.handle_new_url(QStringLiteral("http://127.0.0.1:1/burst-%1").arg(i), session);
            },
            Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(rows(w), std::size_t(BURST), WAIT_MS);
    QVERIFY(w.isVisible());
    // Newest on top, each with its own session, as when each was added on its own.
    for (int row = 0; row < BURST; ++row) {
        const int i = BURST - 1 - row;
        QCOMPARE(url_of(w, row), QStringLiteral("http://127.0.0.1:1/burst-%1").arg(i));
        QCOMPARE(w.download_list().at(row).transfer.request_headers,
                 std::vector<std::string>{"Cookie: n=" + std::to_string(i)});
    }
    stop_workers(w);
}

void WindowListTest::deleting_a_running_download_frees_its_slot() {
    TempHome home;
    HoldServer server;
    PlindorApp w(std::nullopt);
    w.settings["concurrent_downloads"] = 1;
    BoxDriver boxes(w);
    w.add_download_to_queue(server.hold("running"));
    w.add_download_to_queue(server.hold("next"));
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 1), QStringLiteral("Downloading"), WAIT_MS);
    // Its body is on its way ("Downloading" comes before the request, which a busy machine may
    // not have sent yet).
    QTRY_COMPARE_WITH_TIMEOUT(server.get_order(), std::vector<std::string>{"running"}, WAIT_MS);
    QCOMPARE(status_of(w, 0), QStringLiteral("Queued"));
    boxes.then(BoxDriver::remove());
    w.delete_selected_rows(1);
    // Nothing else ended, yet the queued download takes the freed slot.
    QCOMPARE(rows(w), std::size_t(1));
    QTRY_COMPARE_WITH_TIMEOUT(server.get_order(), (std::vector<std::string>{"running", "next"}), WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Downloading"), WAIT_MS);
    QCOMPARE(active_rows(w), std::vector<int>{0});
    stop_workers(w, &server);
}

// A running row says "Downloading" only once data flows: before the first byte "Connecting..."
// with the time spent, "Waiting for you" at the file-exists question, and "Retrying in 4s (2 of 5)"
// while it waits to try again. The clock is the test's, so no case waits for it.
void WindowListTest::what_a_row_says_before_data_flows() {
    TempHome home;
    HttpFixture http;
    auto& s = http.server();
    s.Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
        http.wait_or_stop(std::chrono::seconds(60));
        res.status = 503;
    });
    s.Get("/busy", [](const httplib::Request&, httplib::Response& res) {
        res.status = 503;
        res.set_header("Retry-After", "30");
    });
    s.Get("/exists.bin",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("new", "text/plain"); });
    s.Get("/flowing", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
            while (!http.stopping() && sink.write("xxxx", 4))
                http.wait_or_stop(std::chrono::milliseconds(40));
            return false;
        });
    });
    http.start();
    QDir().mkpath(home.downloads());
    QFile existing(home.downloads() + "/exists.bin");
    QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write("old") == 3);
    existing.close();
    PlindorApp w(std::nullopt);
    w.settings["concurrent_downloads"] = 4;
    BoxDriver boxes(w);
    const auto row = [&](DownloadId id) { return w.download_list().row_of(id); };
    const auto badge = [&](DownloadId id) {
        return w.table_model().index(row(id), COL_STATUS).data(BadgeTextRole).toString();
    };
    const auto detail = [&](DownloadId id) {
        return w.table_model().index(row(id), COL_FILENAME).data(DetailRole).toString();
    };
    const auto job_of = [&](DownloadId id) { return w.download_list().find(id)->job; };

    // A server that takes the request and never answers.
    w.add_download_to_queue(http.url("/silent"));
    const DownloadId silent = w.download_list().id_at(0);
    // The record's key says it started.
    QTRY_VERIFY_WITH_TIMEOUT(
        status_of(w, row(silent)) == "Downloading" && job_of(silent)->progress().phase_since > 0, WAIT_MS);
    JobProgress p = job_of(silent)->progress();
    w.refresh_progress(p.phase_since + 12.3);
    QCOMPARE(badge(silent), QStringLiteral("Connecting..."));
    QCOMPARE(detail(silent), QStringLiteral("Connecting for 12s"));
    QCOMPARE(w.table_model().index(row(silent), COL_STATUS).data(Qt::ToolTipRole).toString(),
             QStringLiteral("Connecting...\nConnecting for 12s"));

    // A server that is busy: the wait for the next try, then that try connecting.
    w.add_download_to_queue(http.url("/busy"));
    const DownloadId busy = w.download_list().id_at(0);
    QTRY_VERIFY_WITH_TIMEOUT(job_of(busy) && job_of(busy)->progress().phase == JobPhase::Retrying, WAIT_MS);
    p = job_of(busy)->progress();
    w.refresh_progress(p.retry_at - 3.4);
    QCOMPARE(badge(busy), QStringLiteral("Retrying"));
    QCOMPARE(detail(busy), QStringLiteral("Retrying in 4s (2 of 5)"));
    QVERIFY(!bar(w, row(busy)).busy); // nothing moves while it waits
    QVERIFY(bar(w, row(silent)).busy);
    w.refresh_progress(p.retry_at + 2.5);
    QCOMPARE(badge(busy), QStringLiteral("Connecting..."));
    QCOMPARE(detail(busy), QStringLiteral("Connecting for 2s"));

    // The file-exists question: the row waits for the user while it is asked.
    QString asked_badge;
    boxes.then([&](QDialog* box) {
        w.refresh_progress();
        asked_badge = badge(w.download_list().id_at(0));
        BoxDriver::click_text(QStringLiteral("Overwrite"))(box);
    });
    w.add_download_to_queue(http.url("/exists.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Completed"), WAIT_MS);
    QCOMPARE(boxes.seen.size(), std::size_t(1));
    QCOMPARE(asked_badge, QStringLiteral("Waiting for you"));

    // Data flows: the status shows, with no line under the name.
    w.add_download_to_queue(http.url("/flowing"));
    const DownloadId flowing = w.download_list().id_at(0);
    QTRY_VERIFY_WITH_TIMEOUT(job_of(flowing) && job_of(flowing)->progress().done > 0, WAIT_MS);
    w.refresh_progress();
    QVERIFY(!w.table_model().index(row(flowing), COL_STATUS).data(BadgeTextRole).isValid());
    QCOMPARE(detail(flowing), QString());
    // Paused, it says so, whatever it was doing.
    w.toggle_pause(row(flowing));
    QVERIFY(!w.table_model().index(row(flowing), COL_STATUS).data(BadgeTextRole).isValid());
    stop_workers(w);
    http.stop();
}

void WindowListTest::failures_while_hidden_make_one_tray_notice() {
    TempHome home;
    HoldServer server;
    PlindorApp w(std::nullopt);
    w.settings["concurrent_downloads"] = 2;
    w.tray_notice_delay_ms = 2000; // failures this close together share a notice
    UnansweredPrompts prompts(w);
    QSignalSpy notices(&w, &PlindorApp::tray_notice_shown);
    QVERIFY(!w.isVisible());
    // One failure: the notice names the download and the reason.
    w.add_download_to_queue(server.http.url("/missing"));
    QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, WAIT_MS);
    QCOMPARE(notices[0][0].toString(), QStringLiteral("Download failed"));
    QCOMPARE(notices[0][1].toString(),
             QStringLiteral("missing\nThe server has no file at this address (404)"));
    // Two at once, and a download that succeeds: one notice counts the failures.
    w.add_download_to_queue(server.http.url("/missing"));
    w.add_download_to_queue(server.http.url("/missing"));
    w.add_download_to_queue(server.file("after.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 2, WAIT_MS);
    QCOMPARE(notices[1][1].toString(), QStringLiteral("2 downloads failed"));
    QTRY_VERIFY_WITH_TIMEOUT(active_rows(w).empty(), WAIT_MS);
    QCOMPARE(status_of(w, 0), QStringLiteral("Completed"));
    // With the window in sight the rows tell it all.
    w.show();
    w.add_download_to_queue(server.http.url("/missing"));
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Error"), WAIT_MS);
    QTest::qWait(300);
    QCOMPARE(notices.size(), 2);
    QCOMPARE(prompts.count, 0);
    stop_workers(w, &server);
}

void WindowListTest::a_burst_of_adds_is_one_history_write() {
#ifdef Q_OS_WIN
    QSKIP("the saves are counted with inotify");
#else
    TempHome home;
    HoldServer server;
    PlindorApp w(std::nullopt);
    WriteCounter writes(QFileInfo(home.history()).absolutePath(), QStringLiteral("downloads.json"));
    for (int i = 0; i < 50; ++i)
        w.add_download_to_queue(server.hold("h" + std::to_string(i)));
    const auto saved_records = [&] {
        QFile f(home.history());
        if (!f.open(QIODevice::ReadOnly))
            return std::size_t(0);
        const auto json = nlohmann::ordered_json::parse(f.readAll().toStdString(), nullptr, false);
        return json.is_array() ? json.size() : std::size_t(0);
    };
    // Every record reaches the file, in one write for the whole burst.
    QTRY_COMPARE_WITH_TIMEOUT(saved_records(), std::size_t(50), 5000);
    QCOMPARE(writes.take(), 1);
    // Quit writes at once, without waiting for the next round.
    w.cleanup_on_exit();
    QCOMPARE(writes.take(), 1);
    stop_workers(w, &server);
#endif
}

QTEST_MAIN(WindowListTest)
#include "tst_window_list.moc"

void WindowListTest::port_taken_notice_in_the_chosen_language_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("expected");
    QTest::newRow("en") << "en"
                        << "Another program holds port 61111\nLinks from the browser cannot reach QLR. Close "
                           "that program and start QLR again.";
    QTest::newRow("de")
        << "de"
        << "Ein anderes Programm belegt Port 61111\nLinks aus dem Browser erreichen QLR nicht. "
           "Schließen Sie dieses Programm und starten Sie QLR neu.";
    QTest::newRow("ja") << "ja"
                        << "ポート 61111 は別のプログラムが使用しています\nブラウザーからのリンクが QLR "
                           "に届きません。そのプログラムを終了してから QLR を起動し直してください。";
}

void WindowListTest::port_taken_notice_in_the_chosen_language() {
    QFETCH(QString, code);
    QFETCH(QString, expected);
    set_current_language(code);
    TempHome home;
    PlindorApp w(std::nullopt);
    QPointer<QMessageBox> box = w.show_port_taken_notice(61111);
    set_current_language(QStringLiteral("en"));
    QCOMPARE(box->text(), expected);
    // The window and the queue go on while it is open.
    QVERIFY(box->windowModality() != Qt::ApplicationModal);
    box->close();
    QTRY_VERIFY(box.isNull());
}
