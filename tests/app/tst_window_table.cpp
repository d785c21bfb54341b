// The window's widgets, the table filled from the history, the progress refresh and status line,
// and the tray.
#include "download_engine/download_thread.h"
#include "prefs/translations.h"
#include "window_fixture.h"

#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QToolBar>

namespace {

double now_seconds() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// A row of the history gets a worker with the given counters, as if it ran; the window discards
// it with the list.
DownloadThread* fake_running(PlindorApp& w, qint64 done, qint64 size, double elapsed, int row = 0) {
    const DownloadId id = w.download_list().id_at(row);
    auto* worker = new DownloadThread(QStringLiteral("http://127.0.0.1:1/x"), id, QDir::tempPath());
    worker->total_downloaded = done;
    worker->file_size = size;
    worker->start_time = elapsed > 0 ? now_seconds() - elapsed : 0.0;
    w.download_list().start(id, worker);
    return worker;
}

QColor background(PlindorApp& w, int row, int column) {
    return w.table_model().index(row, column).data(Qt::BackgroundRole).value<QBrush>().color();
}

} // namespace

class WindowTableTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { set_current_language(QStringLiteral("en")); }
    void window_and_table_layout();
    void rows_from_history_records();
    void sizes_beyond_64_bits_are_clamped();
    void refresh_with_known_counters_data();
    void refresh_with_known_counters();
    void refresh_repaints_only_changed_rows();
    void completion_after_refresh();
    void status_line_of_the_list();
    void close_and_tray();
    void open_folder_commands();
    void initial_url_taken_after_start();
};

void WindowTableTest::window_and_table_layout() {
    TempHome home;
    PlindorApp w(std::nullopt);
    QCOMPARE(w.windowTitle(), QStringLiteral("Quillary QLR v2.4"));
    QCOMPARE(w.geometry().size(), QSize(1000, 600));
    QTableView* table = w.table_view();
    QCOMPARE(table->model(), &w.table_model());
    QCOMPARE(w.table_model().columnCount(), 9);
    const QStringList headers{"Actions", "File Name", "Size",       "Status",    "Progress",
                              "Speed",   "Time Left", "Time Taken", "Date Added"};
    const int widths[] = {150, -1, 80, 105, 120, 85, 85, 70, 115};
    for (int c = 0; c < 9; ++c) {
        QCOMPARE(w.table_model().headerData(c, Qt::Horizontal).toString(), headers[c]);
        if (widths[c] > 0)
            QCOMPARE(table->columnWidth(c), widths[c]);
    }
    QCOMPARE(table->horizontalHeader()->sectionResizeMode(1), QHeaderView::Stretch);
    QCOMPARE(table->verticalHeader()->defaultSectionSize(), 42);
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(table->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    // Row numbers count from 1, as the error box does.
    QCOMPARE(w.table_model().headerData(0, Qt::Vertical).toInt(), 1);
    // The toolbar cannot be hidden from a context menu.
    auto* toolbar = w.findChild<QToolBar*>();
    QVERIFY(toolbar);
    QCOMPARE(toolbar->contextMenuPolicy(), Qt::PreventContextMenu);
    QVERIFY(!toolbar->toggleViewAction()->isVisible());
    QStringList actions;
    for (QAction* a : toolbar->actions())
        if (!a->text().isEmpty())
            actions << a->text();
    QCOMPARE(actions, (QStringList{"Add New", "Remove", "Settings"}));
    QCOMPARE(w.status_label->height(), 26);
    QCOMPARE(w.status_label->text(), QStringLiteral("  Ready"));
    QCOMPARE(w.status_label->textFormat(), Qt::PlainText);
}

void WindowTableTest::rows_from_history_records() {
    TempHome home;
    const QString today = QDateTime::currentDateTime().toString("yyyy-MM-ddT08:05:00");
    home.write_history(QStringLiteral(R"([
        {"url": "u0", "filename": "<b>bold</b>.zip", "status": "Completed", "size": 12949914, "filepath": "",
         "date_added": "%1", "duration": "2m 5s"},
        {"url": "u1", "status": "Paused", "size": 0, "date_added": "garbage"},
        {"url": "u2", "filename": "nostatus"},
        {"url": "u3", "filename": "odd", "status": "Strange", "size": 5}])")
                           .arg(today)
                           .toUtf8());
    PlindorApp w(std::nullopt);
    QCOMPARE(w.table_model().rowCount(), 4);
    QCOMPARE(cell(w, 0, 1), QStringLiteral("<b>bold</b>.zip"));
    QCOMPARE(cell(w, 0, 2), QStringLiteral("12.35 MB"));
    QCOMPARE(cell(w, 0, 3), QStringLiteral("Completed"));
    QCOMPARE(cell(w, 0, 5), QStringLiteral("--"));
    QCOMPARE(cell(w, 0, 6), QStringLiteral("--"));
    QCOMPARE(cell(w, 0, 7), QStringLiteral("2m 5s"));
    QCOMPARE(cell(w, 0, 8), QStringLiteral("Today 08:05"));
    QCOMPARE(bar(w, 0).value, 100);
    QCOMPARE(background(w, 0, 0), QColor(210, 245, 220));
    QCOMPARE(w.table_model().index(0, 8).data(Qt::ForegroundRole).value<QBrush>().color(),
             QColor(20, 90, 40));
    // The progress column keeps the table's own background.
    QCOMPARE(w.table_model().index(0, 4).data(Qt::BackgroundRole), QVariant());

    QCOMPARE(cell(w, 1, 1), QStringLiteral("N/A"));
    QCOMPARE(cell(w, 1, 7), QStringLiteral("--"));
    QCOMPARE(cell(w, 1, 8), QStringLiteral("N/A"));
    QCOMPARE(bar(w, 1).value, 0);
    QCOMPARE(bar(w, 1).status, QStringLiteral("Paused"));

    // No status: the cell reads Completed, the bar is full, but the row gets no colours.
    QCOMPARE(cell(w, 2, 3), QStringLiteral("Completed"));
    QCOMPARE(bar(w, 2).value, 100);
    QCOMPARE(w.table_model().index(2, 1).data(Qt::BackgroundRole), QVariant());
    QCOMPARE(w.table_model().index(3, 1).data(Qt::BackgroundRole), QVariant());
    QCOMPARE(cell(w, 3, 3), QStringLiteral("Strange"));
    QCOMPARE(cell(w, 3, 2), QStringLiteral("0.00 MB"));
    QCOMPARE(w.status_label->text(), QStringLiteral("  \u2713  1 completed   |   Total 4 items"));
}

void WindowTableTest::sizes_beyond_64_bits_are_clamped() {
    // A hand-edited history: converting these to a 64-bit count as they stand is undefined.
    TempHome home;
    home.write_history(R"([{"url": "u0", "size": 1e300}, {"url": "u1", "size": -1e300}])");
    PlindorApp w(std::nullopt);
    QCOMPARE(cell(w, 0, 2), QStringLiteral("8796093022208.00 MB"));
    QCOMPARE(cell(w, 1, 2), QStringLiteral("-8796093022208.00 MB"));
}

void WindowTableTest::refresh_with_known_counters_data() {
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("speed");
    QTest::addColumn<QString>("left");
    // Counters whose texts stay the same if the tick runs a little later than set up.
    QTest::newRow("99.6 % shows 99") << qint64(512000000) << qint64(514000000) << 1000.0 << false << 99
                                     << "500.0 KB/s"
                                     << "4s";
    QTest::newRow("half way") << qint64(409600000) << qint64(819200000) << 1000.0 << false << 50
                              << "400.0 KB/s"
                              << "16m 40s";
    QTest::newRow("no size: busy, no time left")
        << qint64(2048000) << qint64(0) << 1000.0 << true << 0 << "2.0 KB/s"
        << "--";
    QTest::newRow("more than expected")
        << qint64(2969600) << qint64(1000000) << 1000.0 << false << 99 << "2.9 KB/s"
        << "0s";
    QTest::newRow("bytes per second")
        << qint64(500000) << qint64(1000000) << 1000.0 << false << 50 << "500.0 B/s"
        << "16m 40s";
    QTest::newRow("nothing written yet") << qint64(0) << qint64(1000) << 1.0 << false << 0 << "--"
                                         << "--";
    QTest::newRow("not started") << qint64(0) << qint64(0) << 0.0 << true << 0 << "--"
                                 << "--";
}

void WindowTableTest::refresh_with_known_counters() {
    QFETCH(qint64, done);
    QFETCH(qint64, size);
    QFETCH(double, elapsed);
    QFETCH(bool, busy);
    QFETCH(int, value);
    QFETCH(QString, speed);
    QFETCH(QString, left);
    TempHome home;
    home.write_history(R"([{"url": "u", "filename": "f", "status": "Paused", "size": 0}])");
    PlindorApp w(std::nullopt);
    fake_running(w, done, size, elapsed);
    w.refresh_progress();
    QCOMPARE(bar(w, 0).busy, busy);
    QCOMPARE(bar(w, 0).value, value);
    QCOMPARE(cell(w, 0, 5), speed);
    QCOMPARE(cell(w, 0, 6), left);
    // The texts keep the row's colours.
    QCOMPARE(background(w, 0, 5), QColor(220, 220, 230));
    if (speed != "--")
        QVERIFY2(w.status_label->text().contains("Speed: "), qPrintable(w.status_label->text()));
    QVERIFY(w.status_label->text().startsWith(QStringLiteral("  \u2b07  1 downloading   |   ")));
}

void WindowTableTest::refresh_repaints_only_changed_rows() {
    TempHome home;
    home.write_history(R"([{"url": "a", "status": "Paused"}, {"url": "b", "status": "Paused"},
                           {"url": "c", "status": "Completed"}])");
    PlindorApp w(std::nullopt);
    w.progress_timer->stop(); // ticks are driven here
    // Started long ago, so the average speeds stay the same texts from one tick to the next.
    DownloadThread* moving = fake_running(w, 10240000000, 102400000000, 100000.0, 0);
    fake_running(w, 204800000, 0, 100000.0, 1);
    w.refresh_progress();
    QSignalSpy changed(&w.table_model(), &QAbstractItemModel::dataChanged);
    moving->total_downloaded = 51200000000; // 10 % -> 50 %; the other row's texts stay the same
    w.refresh_progress();
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);
    QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 0);
    QCOMPARE(changed.at(0).at(0).toModelIndex().column(), int(COL_PROGRESS));
    QCOMPARE(changed.at(0).at(1).toModelIndex().column(), int(COL_TIMELEFT));
    QCOMPARE(bar(w, 0).value, 50);
    w.refresh_progress();
    QCOMPARE(changed.size(), 1); // nothing moved: nothing to repaint
}

void WindowTableTest::completion_after_refresh() {
    TempHome home;
    home.write_history(R"([{"url": "u", "filename": "f", "status": "Paused", "size": 0}])");
    PlindorApp w(std::nullopt);
    fake_running(w, 996, 1000, 125.2);
    w.refresh_progress();
    w.download_finished(0, QStringLiteral("final.bin"), 1000);
    QCOMPARE(bar(w, 0).value, 100);
    QCOMPARE(bar(w, 0).busy, false);
    QCOMPARE(cell(w, 0, 1), QStringLiteral("final.bin"));
    QCOMPARE(cell(w, 0, 3), QStringLiteral("Completed"));
    QCOMPARE(cell(w, 0, 5), QStringLiteral("--"));
    QCOMPARE(cell(w, 0, 7), QStringLiteral("2m 5s"));
    QCOMPARE(record_text(w.download_list().at(0).record, "filepath"),
             QDir(QDir::tempPath()).filePath("final.bin"));
    QVERIFY(w.download_list().active().empty());
}

void WindowTableTest::status_line_of_the_list() {
    TempHome home;
    home.write_history(R"([{"status": "Completed"}, {"status": "Error"}, {"status": "Downloading"},
                           {"status": "Paused"}, {}])");
    home.write_settings(R"({"resume_unfinished": false})");
    PlindorApp w(std::nullopt);
    // Not resumed, "Downloading" came back from the history as "Error".
    QCOMPARE(w.status_label->text(),
             QStringLiteral("  \u2713  1 completed   |   \u2717  2 error   |   Total 5 items"));
}

void WindowTableTest::close_and_tray() {
    TempHome home;
    PlindorApp w(std::nullopt);
    QVERIFY(w.tray_icon);
    QCOMPARE(w.tray_icon->toolTip(), QStringLiteral("Quillary QLR"));
    const QList<QAction*> menu = w.tray_icon->contextMenu()->actions();
    QCOMPARE(menu.size(), 2);
    QCOMPARE(menu[0]->text(), QStringLiteral("Show"));
    QCOMPARE(menu[1]->text(), QStringLiteral("Quit"));

    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Show in the tray menu hides a visible window and shows a hidden one.
    menu[0]->trigger();
    QVERIFY(!w.isVisible());
    menu[0]->trigger();
    QVERIFY(w.isVisible());
    QCOMPARE(menu[0]->text(), QStringLiteral("Show"));

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        // With a tray the close only hides the window.
        QVERIFY(!w.close());
        QVERIFY(!w.isVisible());
        w.show();
    } else {
        // No tray to come back from: closing really closes.
        QVERIFY(w.close());
        w.show();
    }
    w.tray_icon->hide();
    QVERIFY(w.close());
    QVERIFY(!w.isVisible());
}

void WindowTableTest::open_folder_commands() {
    TempHome home;
    // A stand-in xdg-open that records its arguments, first on PATH.
    const QString bin = home.dir.path() + "/bin";
    QDir().mkpath(bin);
    const QString log = home.dir.path() + "/opened.txt";
    {
        QFile script(bin + "/xdg-open");
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n")
                         .arg(log)
                         .toUtf8());
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    }
    const QByteArray old_path = qgetenv("PATH");
    qputenv("PATH", bin.toUtf8() + ":" + old_path);
    const QString file_dir = home.dir.path() + "/got it; $(touch pwned)";
    QDir().mkpath(file_dir);
    QFile(file_dir + "/f.bin").open(QIODevice::WriteOnly);
    home.write_history(QStringLiteral(R"([{"url": "u", "filename": "f.bin", "status": "Completed",
                                          "filepath": "%1/f.bin"}, {"url": "v", "filepath": "/no/such/file"}])")
                           .arg(file_dir)
                           .toUtf8());
    PlindorApp w(std::nullopt);
    BoxDriver boxes(w);
    w.open_folder_for_row(0); // the file's folder, passed as one argument, never through a shell
    w.open_folder_for_row(1); // the file is gone: the download folder
    w.settings["download_path"] = "/no/such/folder";
    w.open_folder_for_row(1); // neither exists: the warning
    w.open_folder_for_row(5); // outside the list: nothing
    qputenv("PATH", old_path);
    QFile opened(log);
    QVERIFY(opened.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(opened.readAll()), file_dir + "\n" + home.downloads() + "\n");
    QVERIFY(!QFile::exists(home.dir.path() + "/pwned") && !QFile::exists("pwned"));
    QCOMPARE(boxes.seen.size(), std::size_t(1));
    QCOMPARE(boxes.seen[0].title, QStringLiteral("Folder Not Found"));
    QCOMPARE(boxes.seen[0].text, QStringLiteral("The download folder could not be found."));
}

void WindowTableTest::initial_url_taken_after_start() {
    TempHome home;
    HoldServer server;
    PlindorApp w(server.file("first.bin"));
    // Not in the constructor: a one-shot timer takes it once the event loop runs.
    QVERIFY(w.download_list().empty());
    QTRY_COMPARE_WITH_TIMEOUT(w.download_list().size(), std::size_t(1), 5000);
    QCOMPARE(record_text(w.download_list().at(0).record, "url"), server.file("first.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Completed"), 10000);
    stop_workers(w, &server);

    // An empty first argument is no initial URL.
    TempHome fresh;
    PlindorApp empty(QString{});
    QTest::qWait(200);
    QVERIFY(empty.download_list().empty());
}

QTEST_MAIN(WindowTableTest)
#include "tst_window_table.moc"
