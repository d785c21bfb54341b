// The download list and its queue in the real window, with the real transfer engine against a
// loopback server.
#include "download_engine/download_thread.h"
#include "prefs/translations.h"
#include "window_fixture.h"

#include "support/write_counter.h"

#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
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
    void error_box_holds_back_the_queue();
    void completion_uses_the_workers_folder();
    void records_saved_when_added_and_folder_fallback();
    void pause_and_resume();
    void delete_selected_rows();
    void retry_and_add_dialog();
    void delete_finds_its_row_after_an_add_during_the_question();
    void handed_off_url_shows_the_window();
    void deleting_a_running_download_frees_its_slot();
    void error_boxes_never_nest();
    void a_burst_of_adds_is_one_history_write();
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
    QVERIFY(worker_at(w, 0));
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
    DownloadWorker* first = worker_at(w, 0);
    server.release("first");
    // The completion is on its way (queued) before the new row moves this one down.
    QVERIFY(first->wait(WAIT_MS));
    w.add_download_to_queue(server.hold("second"));
    QCOMPARE(w.download_list().row_of(first->download_id), 1);
    QCOMPARE(worker_at(w, 1), first);
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 1), QStringLiteral("Completed"), WAIT_MS);
    QCOMPARE(cell(w, 1, 1), QStringLiteral("first"));
    QCOMPARE(url_of(w, 1), server.hold("first"));
    QCOMPARE(url_of(w, 0), server.hold("second"));
    QVERIFY(status_of(w, 0) == "Waiting..." || status_of(w, 0) == "Downloading");
    QCOMPARE(active_rows(w), std::vector<int>{0});
    QCOMPARE(worker_at(w, 0)->download_id, w.download_list().id_at(0));
    stop_workers(w, &server);
}

void WindowListTest::events_after_delete_are_dropped() {
    TempHome home;
    HoldServer server;
    PlindorApp w(std::nullopt);
    BoxDriver boxes(w);
    w.add_download_to_queue(server.hold("gone"));
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Downloading"), WAIT_MS);
    QPointer<DownloadWorker> gone = worker_at(w, 0);
    boxes.then(BoxDriver::press(QMessageBox::Yes));
    w.delete_selected_rows(0);
    QCOMPARE(boxes.seen.size(), std::size_t(1));
    QCOMPARE(boxes.seen[0].text, QStringLiteral("Are you sure you want to delete 1 item(s)?"));
    QCOMPARE(rows(w), std::size_t(0));
    QVERIFY(w.download_list().workers().empty());
    QVERIFY(active_rows(w).empty());
    QVERIFY(gone && gone->_cancelled);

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
    QTest::addColumn<int>("how"); // 0 Escape, 1 frame, 2 Cancel, 3 Rename, 4 Overwrite
    QTest::addColumn<QString>("status");
    QTest::newRow("Escape") << 0 << "Error";
    QTest::newRow("closed by its frame") << 1 << "Error";
    QTest::newRow("Cancel button") << 2 << "Error";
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
    boxes.then(BoxDriver::press(QMessageBox::Ok));
    w.add_download_to_queue(server.file("exists.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), status, WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(active_rows(w).empty(), WAIT_MS);
    QCOMPARE(boxes.seen.at(0).title, QStringLiteral("File Exists"));
    QCOMPARE(boxes.seen.at(0).text,
             QStringLiteral("The file 'exists.bin' already exists in the download folder."));
    QFile old(home.downloads() + "/exists.bin");
    QVERIFY(old.open(QIODevice::ReadOnly));
    if (status == "Error") {
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), std::size_t(2), WAIT_MS);
        QCOMPARE(boxes.seen[1].title, QStringLiteral("Download Error"));
        QCOMPARE(boxes.seen[1].text,
                 QStringLiteral("An error occurred for item in row 1:\nDownload cancelled by user."));
        QCOMPARE(old.readAll(), QByteArray("old"));
    } else {
        QCOMPARE(boxes.seen.size(), std::size_t(1));
        QCOMPARE(old.readAll(), how == 4 ? QByteArray("hello") : QByteArray("old"));
        if (how == 3)
            QVERIFY(cell(w, 0, 1) != QStringLiteral("exists.bin"));
    }
    stop_workers(w, &server);
}

void WindowListTest::error_box_holds_back_the_queue() {
    TempHome home;
    HoldServer server;
    PlindorApp w(std::nullopt);
    w.settings["concurrent_downloads"] = 1;
    BoxDriver boxes(w);
    QString queued_while_open;
    std::size_t queue_while_open = 0;
    boxes.then([&](QDialog* box) {
        queued_while_open = status_of(w, 0);
        queue_while_open = queued_rows(w).size();
        qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
    });
    w.add_download_to_queue(server.http.url("/missing"));
    w.add_download_to_queue(server.file("next.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Completed"), WAIT_MS);
    QCOMPARE(boxes.seen.size(), std::size_t(1));
    QCOMPARE(boxes.seen[0].title, QStringLiteral("Download Error"));
    // The failed row stood second at that moment.
    QVERIFY2(boxes.seen[0].text.startsWith("An error occurred for item in row 2:\n"),
             qPrintable(boxes.seen[0].text));
    QCOMPARE(queued_while_open, QStringLiteral("Queued"));
    QCOMPARE(queue_while_open, std::size_t(1));
    QCOMPARE(status_of(w, 1), QStringLiteral("Error"));
    QCOMPARE(cell(w, 1, 3), QStringLiteral("Error"));
    QCOMPARE(bar(w, 1).status, QStringLiteral("Error"));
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
    QCOMPARE(cell(w, 0, 2),
             QStringLiteral("%1 MB").arg(double(record["size"].get<qint64>()) / 1048576, 0, 'f', 2));
    QVERIFY(record.contains("duration"));
    QCOMPARE(cell(w, 0, 7), record_text(record, "duration"));
    stop_workers(w, &server);
}

void WindowListTest::records_saved_when_added_and_folder_fallback() {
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
    auto* worker = qobject_cast<DownloadThread*>(worker_at(w, 1));
    w.toggle_pause(1);
    QVERIFY(worker->is_paused());
    QCOMPARE(status_of(w, 1), QStringLiteral("Paused"));
    QCOMPARE(cell(w, 1, 3), QStringLiteral("Paused"));
    QCOMPARE(bar(w, 1).status, QStringLiteral("Paused"));
    QVERIFY(w.table_model().index(1, COL_ACTIONS).data(PausedRole).toBool());
    QCOMPARE(w.table_model().index(1, 1).data(Qt::BackgroundRole).value<QBrush>().color(),
             QColor(220, 220, 230));
    w.toggle_pause(1);
    QVERIFY(!worker->is_paused());
    QCOMPARE(status_of(w, 1), QStringLiteral("Downloading"));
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
    w.table_view()->clearSelection();
    w.delete_selected_rows();
    QCOMPARE(boxes.seen.at(0).title, QStringLiteral("No Selection"));
    QCOMPARE(boxes.seen.at(0).text, QStringLiteral("Please select one or more rows to delete."));

    // Several cells of rows 1 and 3 count as two rows; No keeps everything.
    auto* selection = w.table_view()->selectionModel();
    for (int column : {1, 2, 5})
        for (int row : {1, 3})
            selection->select(w.table_model().index(row, column), QItemSelectionModel::Select);
    boxes.then(BoxDriver::press(QMessageBox::No));
    w.delete_selected_rows();
    QCOMPARE(boxes.seen.at(1).text, QStringLiteral("Are you sure you want to delete 2 item(s)?"));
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
    boxes.auto_close_errors = true; // nothing listens on port 1
    w.retry_download_for_row(0);
    QCOMPARE(rows(w), std::size_t(2));
    QCOMPARE(url_of(w, 0), QStringLiteral("http://127.0.0.1:1/video?v=1"));
    QCOMPARE(cell(w, 0, 1), QStringLiteral("video?v=1"));
    QCOMPARE(status_of(w, 1), QStringLiteral("Error"));
    w.retry_download_for_row(7); // outside the list: nothing
    QCOMPARE(rows(w), std::size_t(2));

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
    QVERIFY(std::any_of(boxes.seen.begin(), boxes.seen.end(), [](const BoxDriver::Seen& s) {
        return s.title == QStringLiteral("Add New Download");
    }));
    QCOMPARE(rows(w), std::size_t(3));
    QCOMPARE(url_of(w, 0), QStringLiteral("http://127.0.0.1:1/typed.bin"));
    QCOMPARE(dialog_width, 600);
    w.add_download_dialog();
    w.add_download_dialog();
    QCOMPARE(rows(w), std::size_t(3));
    QTRY_VERIFY_WITH_TIMEOUT(active_rows(w).empty(), WAIT_MS);
    stop_workers(w);
}

void WindowListTest::delete_finds_its_row_after_an_add_during_the_question() {
    TempHome home;
    home.write_history(R"([{"url": "http://127.0.0.1:1/keep", "filename": "keep", "status": "Completed"},
                           {"url": "http://127.0.0.1:1/drop", "filename": "drop", "status": "Completed"}])");
    PlindorApp w(std::nullopt);
    BoxDriver boxes(w);
    boxes.auto_close_errors = true;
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
    stop_workers(w, &server);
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
    QCOMPARE(status_of(w, 0), QStringLiteral("Queued"));
    boxes.then(BoxDriver::press(QMessageBox::Yes));
    w.delete_selected_rows(1);
    // Nothing else ended, yet the queued download takes the freed slot.
    QCOMPARE(rows(w), std::size_t(1));
    QTRY_COMPARE_WITH_TIMEOUT(server.get_order(), (std::vector<std::string>{"running", "next"}), WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Downloading"), WAIT_MS);
    QCOMPARE(active_rows(w), std::vector<int>{0});
    stop_workers(w, &server);
}

void WindowListTest::error_boxes_never_nest() {
    TempHome home;
    HoldServer server;
    PlindorApp w(std::nullopt);
    w.settings["concurrent_downloads"] = 2;
    BoxDriver boxes(w);
    int open_inside = 0;
    bool both_failed_while_open = false;
    QString third_while_open;
    // The first failure's box stays open while the other download fails and the third, queued
    // behind them, runs to its end.
    boxes.then([&](QDialog* box) {
        const auto both_failed = [&] { return status_of(w, 1) == "Error" && status_of(w, 2) == "Error"; };
        QTRY_VERIFY_WITH_TIMEOUT(both_failed(), WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Completed"), WAIT_MS);
        both_failed_while_open = both_failed();
        third_while_open = status_of(w, 0);
        open_inside = w.prompts().open_count();
        box->reject();
    });
    w.add_download_to_queue(server.http.url("/missing"));
    w.add_download_to_queue(server.http.url("/missing"));
    w.add_download_to_queue(server.file("after.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), std::size_t(1), WAIT_MS);
    QVERIFY(both_failed_while_open);
    QCOMPARE(third_while_open, QStringLiteral("Completed"));
    QCOMPARE(open_inside, 1);
    QTest::qWait(100);
    // The other failure stays on its row: no box for it, then or later.
    QCOMPARE(boxes.seen.size(), std::size_t(1));
    QCOMPARE(boxes.seen[0].title, QStringLiteral("Download Error"));
    QVERIFY(active_rows(w).empty());
    stop_workers(w, &server);
}

void WindowListTest::a_burst_of_adds_is_one_history_write() {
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
}

QTEST_MAIN(WindowListTest)
#include "tst_window_list.moc"
