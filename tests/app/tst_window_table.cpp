// The window's widgets, the table filled from the history, the progress refresh and status line,
// the theme, sorting and filtering, the row menu, and the tray.
#include "app/delegates/action_delegate.h"
#include "app/delegates/status_badge_delegate.h"
#include "app/download_filter_model.h"
#include "app/status_table.h"
#include "support/fake_job.h"
#include "theme/dark_palette.h"
#include "translations/translations.h"
#include "window_fixture.h"

#include <QClipboard>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>

namespace {

double now_seconds() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Spaces as the table writes them between a number and its unit: no-break.
QString nb(const QString& text) {
    QString out = text;
    return out.replace(u' ', QChar(0x00a0));
}

QString sizes(const QString& done, const QString& total) {
    return nb(done) + " / " + nb(total);
}

// A new download at the top, running a stand-in job that carries the given counters; the window
// keeps it with the list.
FakeJob* fake_running(PlindorApp& w, qint64 done, qint64 size, double start_time,
                      const std::string& name = "f") {
    DownloadRecord record = DownloadRecord::object();
    record["url"] = "http://127.0.0.1:1/" + name;
    record["filename"] = name;
    record["status"] = "Queued";
    const DownloadId id = w.download_list().add(record);
    auto job = std::make_unique<FakeJob>(id, QDir::tempPath());
    FakeJob* fake = job.get();
    fake->numbers = {done, size, start_time};
    w.download_manager().start_job(id, std::move(job));
    fake->report_started();
    return fake;
}

QColor background(PlindorApp& w, int row, int column) {
    return w.table_model().index(row, column).data(Qt::BackgroundRole).value<QBrush>().color();
}

#ifdef Q_OS_WIN
// A stand-in explorer beside the test program, where Windows looks first for a program started by
// name; it writes each of its arguments as a line to a log (the tests' arg_recorder.exe).
struct OpenerLog {
    QString stand_in = QCoreApplication::applicationDirPath() + "/explorer.exe", log;
    explicit OpenerLog(const TempHome& home) : log(home.dir.path() + "/opened.txt") {
        QFile::remove(stand_in);
        QFile::copy(QCoreApplication::applicationDirPath() + "/arg_recorder.exe", stand_in);
        qputenv("QLR_RECORD_ARGS", QDir::toNativeSeparators(log).toUtf8());
    }
    ~OpenerLog() {
        QFile::remove(stand_in);
        qunsetenv("QLR_RECORD_ARGS");
    }
    QString lines() const {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};
#else
// A stand-in xdg-open, first on PATH, that writes each of its arguments as a line to a log.
struct OpenerLog {
    QString bin, log;
    QByteArray old_path = qgetenv("PATH");
    explicit OpenerLog(const TempHome& home)
        : bin(home.dir.path() + "/bin"), log(home.dir.path() + "/opened.txt") {
        QDir().mkpath(bin);
        QFile script(bin + "/xdg-open");
        if (script.open(QIODevice::WriteOnly))
            script.write(
                QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n")
                    .arg(log)
                    .toUtf8());
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        qputenv("PATH", bin.toUtf8() + ":" + old_path);
    }
    ~OpenerLog() { qputenv("PATH", old_path); }
    QString lines() const {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};
#endif

// A menu entry by its text, without the key a menu shows after a tab.
QAction* menu_action(QMenu& menu, const QString& text) {
    for (QAction* a : menu.actions())
        if (a->text().section(u'\t', 0, 0) == text)
            return a;
    return nullptr;
}

QByteArray history_of(const QStringList& names, const QStringList& statuses, const QString& folder = {}) {
    QByteArray json = "[";
    for (int i = 0; i < names.size(); ++i)
        json +=
            QStringLiteral("%1{\"url\": \"http://127.0.0.1:1/%2\", \"filename\": \"%2\", \"status\": \"%3\", "
                           "\"size\": %4, \"filepath\": \"%5\", \"date_added\": \"2024-01-0%6T10:00:00\"}")
                .arg(i ? "," : "", names[i], statuses[i])
                .arg((i + 1) * 1000)
                .arg(folder.isEmpty() ? QString() : folder + "/" + names[i])
                .arg(i + 1)
                .toUtf8();
    return json + "]";
}

} // namespace

class WindowTableTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { set_current_language(QStringLiteral("en")); }
    void cleanup() { set_current_language(QStringLiteral("en")); }
    void window_and_table_layout();
    void columns_fit_their_texts_data();
    void columns_fit_their_texts();
    void own_widths_and_hidden_columns_stay();
    void rows_from_history_records();
    void sizes_beyond_64_bits_are_clamped();
    void refresh_with_known_counters_data();
    void refresh_with_known_counters();
    void refresh_repaints_only_changed_rows();
    void completion_after_refresh();
    void status_line_of_the_list();
    void dark_theme_rows_and_icons();
    void sorted_and_filtered_view_acts_on_the_right_download();
    void row_menu_offers_what_makes_sense_data();
    void row_menu_offers_what_makes_sense();
    void double_click_opens_a_finished_file();
    void clear_finished_and_delete_with_file();
    void close_and_tray();
    void open_folder_commands();
    void initial_url_taken_after_start();
};

void WindowTableTest::window_and_table_layout() {
    TempHome home;
    PlindorApp w(std::nullopt);
    QCOMPARE(w.windowTitle(), QStringLiteral("Quillary QLR v2.4"));
    QCOMPARE(w.geometry().size(), QSize(1000, 600));
    QTableView* table = table_of(w);
    // The view shows the table model through the sorting and filtering model.
    QCOMPARE(table->model(), &w.view_model());
    QCOMPARE(w.view_model().sourceModel(), &w.table_model());
    QCOMPARE(w.table_model().columnCount(), 9);
    const QStringList headers{"Actions", "File Name", "Size",       "Status",    "Progress",
                              "Speed",   "Time Left", "Time Taken", "Date Added"};
    for (int c = 0; c < 9; ++c)
        QCOMPARE(w.table_model().headerData(c, Qt::Horizontal).toString(), headers[c]);
    QCOMPARE(table->verticalHeader()->defaultSectionSize(), 42);
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(table->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(!table->wordWrap());
    QVERIFY(table->isSortingEnabled());
    QCOMPARE(table->horizontalHeader()->sortIndicatorSection(), -1); // the list's order at first
    // Row numbers count from 1.
    QCOMPARE(w.table_model().headerData(0, Qt::Vertical).toInt(), 1);
    // The toolbar cannot be hidden from a context menu; every action has a drawn icon and a tooltip.
    auto* toolbar = w.findChild<QToolBar*>();
    QVERIFY(toolbar);
    QCOMPARE(toolbar->contextMenuPolicy(), Qt::PreventContextMenu);
    QVERIFY(!toolbar->toggleViewAction()->isVisible());
    QStringList actions;
    for (QAction* a : toolbar->actions())
        if (!a->text().isEmpty()) {
            actions << a->text();
            QVERIFY(!a->icon().isNull());
            // The tooltip names the action's key where it has one.
            QVERIFY(a->toolTip().startsWith(a->text()));
        }
    QCOMPARE(actions,
             (QStringList{"Add New", "Remove", "Delete with file", "Clear finished", "Settings", "Details"}));
    QCOMPARE(filter_box_of(w)->placeholderText(), QStringLiteral("Filter by name or address"));
    QCOMPARE(status_line_of(w)->objectName(), QStringLiteral("status_line")); // the theme styles it
    QCOMPARE(status_line_of(w)->height(), 26);
    QCOMPARE(status_line_of(w)->text(), QStringLiteral("  Ready"));
    QCOMPARE(status_line_of(w)->textFormat(), Qt::PlainText);
    // An empty table says how to add a download.
    QVERIFY(!empty_hint_of(w)->isHidden());
    QCOMPARE(empty_hint_of(w)->text(),
             QStringLiteral("No downloads yet. Click “Add New” or copy a download link."));
    // Nothing runs: the refresh timer does no work.
    QVERIFY(!refresh_timer_of(w)->isActive());
}

void WindowTableTest::columns_fit_their_texts_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("rows");
    for (const LanguageName& l : LANGUAGE_NAMES)
        for (int rows : {0, 200})
            QTest::addRow("%s, %d rows", l.code, rows) << QString::fromLatin1(l.code) << rows;
}

void WindowTableTest::columns_fit_their_texts() {
    // At the first size, 1000 px, the table fits its window in every language, on a first start
    // with an empty list as with a long one: no sideways scrolling, every header and status badge
    // whole in its column, and the file name with the room the others leave.
    QFETCH(QString, code);
    QFETCH(int, rows);
    set_current_language(code);
    TempHome home;
    QStringList names, statuses;
    for (int i = 0; i < rows; ++i) {
        names << QStringLiteral("file-%1.iso").arg(i);
        statuses << "Completed";
    }
    if (rows)
        home.write_history(history_of(names, statuses));
    PlindorApp w(std::nullopt);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.width(), 1000);
    QTableView* table = table_of(w);
#ifndef Q_OS_WIN // under wine the header can stay a scroll bar's width too wide once one appears
    QTRY_COMPARE(table->horizontalHeader()->length(), table->viewport()->width());
    QCOMPARE(table->horizontalScrollBar()->maximum(), 0);
#endif
    QVERIFY(table->columnWidth(COL_FILENAME) >= PlindorApp::MIN_NAME_WIDTH);
    // The toolbar too: every button shown (none behind the overflow arrow) and the filter box whole.
    auto* toolbar = w.findChild<QToolBar*>();
    auto* overflow = toolbar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
    QVERIFY(!overflow || !overflow->isVisible());
    for (QAction* a : toolbar->actions())
        if (QWidget* shown = toolbar->widgetForAction(a))
            QVERIFY2(shown->isVisible(), qPrintable(a->objectName()));
    QVERIFY(filter_box_of(w)->width() >= filter_box_of(w)->minimumWidth());
    // The headers as the themes draw them: 12 px, weight 600, 4 px of padding each side.
    QFont header_font = table->horizontalHeader()->font();
    header_font.setPixelSize(12);
    header_font.setWeight(QFont::DemiBold);
    const QFontMetrics header(header_font);
    for (int c = 0; c < COLUMN_COUNT; ++c) {
        const QString text = w.table_model().headerData(c, Qt::Horizontal).toString();
        QCOMPARE(w.table_model().headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString(), text);
        if (table->isColumnHidden(c))
            continue;
        QVERIFY2(table->columnWidth(c) >= header.horizontalAdvance(text) + 8, qPrintable(text));
        QVERIFY(table->columnWidth(c) >= DownloadTableModel::column_floor(c));
    }
    const QFont badge = StatusBadgeDelegate::badge_font(table->font());
    for (DownloadStatus status : ALL_STATUSES) {
        const QString label = status_label(status_text(status));
        QVERIFY2(StatusBadgeDelegate::badge_width(label, badge) <= table->columnWidth(COL_STATUS) - 8,
                 qPrintable(label));
    }
    // The file name takes what the other columns leave of a wide window.
    w.resize(2400, 600);
#ifndef Q_OS_WIN // as in columns_fit_their_texts
    QTRY_COMPARE(table->horizontalHeader()->length(), table->viewport()->width());
#endif
    QVERIFY(table->columnWidth(COL_FILENAME) > 1000);
}

void WindowTableTest::own_widths_and_hidden_columns_stay() {
    // A column dragged wider and columns shown or hidden from the header's menu stay so after a
    // restart; the file name still takes the rest, and a reset brings back the natural widths.
    TempHome home;
    home.write_history(history_of({"a.bin"}, {"Completed"}));
    int dragged = 0, natural = 0;
    {
        PlindorApp w(std::nullopt);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTableView* table = table_of(w);
        QHeaderView* header = table->horizontalHeader();
        // The time taken is left out until asked for.
        QVERIFY(table->isColumnHidden(COL_DURATION));
        natural = table->columnWidth(COL_SIZE);
        QCOMPARE(natural, w.natural_column_width(COL_SIZE));
        // A drag on the size column's right edge, as the user does it.
        QWidget* surface = header->viewport();
        const int edge = header->sectionViewportPosition(COL_SIZE) + header->sectionSize(COL_SIZE) - 1;
        const int y = header->height() / 2;
        const auto send = [&](QEvent::Type type, int x, Qt::MouseButtons buttons) {
            QMouseEvent event(type, QPointF(x, y), surface->mapToGlobal(QPointF(x, y)), Qt::LeftButton,
                              buttons, Qt::NoModifier);
            QApplication::sendEvent(surface, &event);
        };
        send(QEvent::MouseMove, edge, Qt::NoButton);
        send(QEvent::MouseButtonPress, edge, Qt::LeftButton);
        send(QEvent::MouseMove, edge + 20, Qt::LeftButton);
        send(QEvent::MouseMove, edge + 40, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, edge + 40, Qt::NoButton);
        dragged = table->columnWidth(COL_SIZE);
        QCOMPARE(dragged, natural + 40);
#ifndef Q_OS_WIN // as in columns_fit_their_texts
        QTRY_COMPARE(header->length(), table->viewport()->width());
#endif
        // The header's menu: speed off, time taken on.
        QMenu* menu = w.columns_menu(&w);
        menu_action(*menu, "Speed")->toggle();
        menu_action(*menu, "Time Taken")->toggle();
        delete menu;
        QVERIFY(table->isColumnHidden(COL_SPEED));
        QVERIFY(!table->isColumnHidden(COL_DURATION));
#ifndef Q_OS_WIN // as in columns_fit_their_texts
        QTRY_COMPARE(header->length(), table->viewport()->width());
#endif
    }
    PlindorApp w(std::nullopt);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTableView* table = table_of(w);
    QCOMPARE(table->columnWidth(COL_SIZE), dragged);
    QVERIFY(table->isColumnHidden(COL_SPEED));
    QVERIFY(!table->isColumnHidden(COL_DURATION));
#ifndef Q_OS_WIN // as in columns_fit_their_texts
    QTRY_COMPARE(table->horizontalHeader()->length(), table->viewport()->width());
#endif
    // The menu shows what is shown; its reset forgets the dragged width only.
    QMenu* menu = w.columns_menu(&w);
    QVERIFY(!menu_action(*menu, "Speed")->isChecked());
    QVERIFY(menu_action(*menu, "Size")->isChecked());
    QVERIFY(!menu_action(*menu, "File Name")); // always shown
    menu_action(*menu, "Reset column widths")->trigger();
    delete menu;
    QCOMPARE(table->columnWidth(COL_SIZE), natural);
    QVERIFY(table->isColumnHidden(COL_SPEED));
}

void WindowTableTest::rows_from_history_records() {
    TempHome home;
    const QString today = QDateTime::currentDateTime().toString("yyyy-MM-ddT08:05:00");
    home.write_history(QStringLiteral(R"([
        {"url": "u0", "filename": "<b>bold</b>.zip", "status": "Completed", "size": 12949914, "filepath": "",
         "date_added": "%1", "duration": "2m 5s"},
        {"url": "u1", "status": "Paused", "size": 0, "date_added": "garbage"},
        {"url": "u2", "filename": "nostatus"},
        {"url": "u3", "filename": "odd", "status": "Strange", "size": 5},
        {"url": "u4", "filename": "old", "status": "Completed", "size": 1024, "duration": "soon"},
        {"url": "u5", "filename": "big", "status": "Completed", "size": 2684354560}])")
                           .arg(today)
                           .toUtf8());
    PlindorApp w(std::nullopt);
    QCOMPARE(w.table_model().rowCount(), 6);
    QVERIFY(empty_hint_of(w)->isHidden());
    QCOMPARE(cell(w, 0, 1), QStringLiteral("<b>bold</b>.zip"));
    QCOMPARE(cell(w, 0, 2), nb("12.35 MB"));
    QCOMPARE(cell(w, 0, 3), QStringLiteral("Completed"));
    QCOMPARE(cell(w, 0, 5), QStringLiteral("--"));
    QCOMPARE(cell(w, 0, 6), QStringLiteral("--"));
    QCOMPARE(cell(w, 0, 7), nb("2m 5s"));
    QCOMPARE(cell(w, 0, 8), QStringLiteral("Today 08:05"));
    QCOMPARE(bar(w, 0).value, 100);
    QCOMPARE(background(w, 0, 0), QColor(210, 245, 220));
    QCOMPARE(w.table_model().index(0, 8).data(Qt::ForegroundRole).value<QBrush>().color(),
             QColor(20, 90, 40));
    // The progress column keeps the table's own background.
    QCOMPARE(w.table_model().index(0, 4).data(Qt::BackgroundRole), QVariant());
    // The name's tooltip has the whole name and the address.
    QCOMPARE(w.table_model().index(0, 1).data(Qt::ToolTipRole).toString(),
             QStringLiteral("<b>bold</b>.zip\nu0"));

    // A size never reported reads "--", not a size of nothing.
    QCOMPARE(cell(w, 1, 1), QStringLiteral("N/A"));
    QCOMPARE(cell(w, 1, 2), QStringLiteral("--"));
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
    QCOMPARE(cell(w, 3, 2), nb("5 B"));
    // A duration the file does not write as its own is shown as it stands.
    QCOMPARE(cell(w, 4, 2), nb("1.0 KB"));
    QCOMPARE(cell(w, 4, 7), QStringLiteral("soon"));
    QCOMPARE(cell(w, 5, 2), nb("2.50 GB"));
    QCOMPARE(status_line_of(w)->text(),
             QStringLiteral("  \u2016  1 paused   |   \u2713  3 completed   |   6 items"));
}

void WindowTableTest::sizes_beyond_64_bits_are_clamped() {
    // A hand-edited history: converting these to a 64-bit count as they stand is undefined.
    TempHome home;
    home.write_history(R"([{"url": "u0", "size": 1e300}, {"url": "u1", "size": -1e300}])");
    PlindorApp w(std::nullopt);
    QCOMPARE(cell(w, 0, 2), nb("8589934592.00 GB"));
    QCOMPARE(cell(w, 1, 2), nb("0 B"));
}

void WindowTableTest::refresh_with_known_counters_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("first"); // bytes done at the first tick
    QTest::addColumn<double>("rate");  // bytes per second from then on
    QTest::addColumn<int>("ticks");    // 200 ms ticks after the first
    QTest::addColumn<bool>("started"); // the job has a start time
    QTest::addColumn<bool>("busy");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("size_text");
    QTest::addColumn<QString>("speed");
    QTest::addColumn<QString>("left");
    QTest::newRow("99.6 % shows 99") << qint64(514000000) << qint64(511488000) << 512000.0 << 5 << true
                                     << false << 99 << sizes("488.28 MB", "490.19 MB") << nb("500.0 KB/s")
                                     << "4s";
    QTest::newRow("half way") << qint64(819200000) << qint64(409190400) << 409600.0 << 5 << true << false
                              << 50 << sizes("390.62 MB", "781.25 MB") << nb("400.0 KB/s") << nb("16m 40s");
    QTest::newRow("no size: busy, no time left") << qint64(0) << qint64(0) << 2048.0 << 5 << true << true << 0
                                                 << nb("2.0 KB") << nb("2.0 KB/s") << "--";
    QTest::newRow("more than expected") << qint64(1000) << qint64(2000) << 1000.0 << 5 << true << false << 99
                                        << sizes("2.9 KB", "1000 B") << nb("1000.0 B/s") << "0s";
    QTest::newRow("bytes per second")
        << qint64(1000000) << qint64(499500) << 500.0 << 5 << true << false << 50
        << sizes("488.3 KB", "976.6 KB") << nb("500.0 B/s") << nb("16m 40s");
    // The first burst is not shown as a speed: too soon after the first bytes.
    QTest::newRow("first tick") << qint64(100000000) << qint64(0) << 80e6 << 1 << true << false << 16
                                << sizes("15.26 MB", "95.37 MB") << "--"
                                << "--";
    QTest::newRow("nothing flows") << qint64(1000) << qint64(10) << 0.0 << 10 << true << false << 1
                                   << sizes("10 B", "1000 B") << "--"
                                   << "--";
    QTest::newRow("not started") << qint64(0) << qint64(0) << 0.0 << 3 << false << true << 0 << "--"
                                 << "--"
                                 << "--";
}

void WindowTableTest::refresh_with_known_counters() {
    QFETCH(qint64, size);
    QFETCH(qint64, first);
    QFETCH(double, rate);
    QFETCH(int, ticks);
    QFETCH(bool, started);
    QFETCH(bool, busy);
    QFETCH(int, value);
    QFETCH(QString, size_text);
    QFETCH(QString, speed);
    QFETCH(QString, left);
    TempHome home;
    PlindorApp w(std::nullopt);
    const double t0 = 1.0e9;
    FakeJob* job = fake_running(w, first, size, started ? t0 - 30 : 0.0);
    for (int i = 0; i <= ticks; ++i) {
        job->numbers.done = first + qint64(rate * 0.2 * i);
        w.refresh_progress(t0 + 0.2 * i);
    }
    QCOMPARE(bar(w, 0).busy, busy);
    QCOMPARE(bar(w, 0).value, value);
    QCOMPARE(cell(w, 0, 2), size_text);
    QCOMPARE(cell(w, 0, 5), speed);
    QCOMPARE(cell(w, 0, 6), left);
    // The texts keep the row's colours.
    QCOMPARE(background(w, 0, 5), QColor(255, 240, 200));
    QCOMPARE(status_line_of(w)->text().contains("Speed: "), speed != "--");
    QVERIFY(status_line_of(w)->text().startsWith(QStringLiteral("  \u2b07  1 downloading   |   ")));
}

void WindowTableTest::refresh_repaints_only_changed_rows() {
    TempHome home;
    home.write_history(R"([{"url": "c", "status": "Completed"}])");
    PlindorApp w(std::nullopt);
    const double t0 = 1.0e9;
    fake_running(w, 204800000, 0, t0 - 100, "b");
    FakeJob* moving = fake_running(w, 10240000000, 102400000000, t0 - 100, "a");
    refresh_timer_of(w)->stop(); // ticks are driven here
    w.refresh_progress(t0);
    QSignalSpy changed(&w.table_model(), &QAbstractItemModel::dataChanged);
    // The cells each signal repaints, as "row:first-last" (or "row-row:..." across rows).
    const auto repainted = [&] {
        QStringList cells;
        for (const QList<QVariant>& signal : changed) {
            const QModelIndex first = signal.at(0).toModelIndex(), last = signal.at(1).toModelIndex();
            const QString rows = first.row() == last.row()
                                     ? QString::number(first.row())
                                     : QStringLiteral("%1-%2").arg(first.row()).arg(last.row());
            cells << QStringLiteral("%1:%2-%3").arg(rows).arg(first.column()).arg(last.column());
        }
        changed.clear();
        return cells;
    };
    moving->numbers.done = 51200000000; // 10 % -> 50 %; the other row's counter stays
    w.refresh_progress(t0 + 1);
    // The size, bar, speed and time-left cells of that row only; not its status badge.
    const QString progress_cells = QStringLiteral("0:%1-%2").arg(COL_PROGRESS).arg(COL_TIMELEFT);
    QCOMPARE(repainted(), (QStringList{QStringLiteral("0:%1-%1").arg(COL_SIZE), progress_cells}));
    QCOMPARE(bar(w, 0).value, 50);
    QVERIFY(cell(w, 0, 5) != "--");
    // Stalled: the speed goes; after that nothing moves, and nothing is repainted.
    w.refresh_progress(t0 + 5);
    QCOMPARE(repainted().size(), 2);
    QCOMPARE(cell(w, 0, 5), QStringLiteral("--"));
    w.refresh_progress(t0 + 5.2);
    QVERIFY(repainted().isEmpty());
}

void WindowTableTest::completion_after_refresh() {
    TempHome home;
    PlindorApp w(std::nullopt);
    const double now = now_seconds();
    fake_running(w, 996, 1000, now - 125.2);
    w.refresh_progress(now - 0.4);
    w.refresh_progress(now);
    w.download_finished(0, QStringLiteral("final.bin"), 1000);
    QCOMPARE(bar(w, 0).value, 100);
    QCOMPARE(bar(w, 0).busy, false);
    QCOMPARE(cell(w, 0, 1), QStringLiteral("final.bin"));
    QCOMPARE(cell(w, 0, 2), nb("1000 B"));
    QCOMPARE(cell(w, 0, 3), QStringLiteral("Completed"));
    QCOMPARE(cell(w, 0, 5), QStringLiteral("--"));
    QCOMPARE(cell(w, 0, 7), nb("2m 5s"));
    // The file keeps its own form of the duration, whatever the language.
    QCOMPARE(record_text(w.download_list().at(0).record, "duration"), QStringLiteral("2m 5s"));
    QCOMPARE(record_text(w.download_list().at(0).record, "filepath"),
             QDir(QDir::tempPath()).filePath("final.bin"));

    // A minute spent paused is no transfer time.
    fake_running(w, 0, 1000, now - 125.2, "g");
    TransferMeter* meter = w.download_list().meter(w.download_list().id_at(0));
    meter->set_paused(now - 100, true);
    meter->set_paused(now - 40, false);
    w.download_finished(0, QStringLiteral("paused.bin"), 1000);
    QCOMPARE(record_text(w.download_list().at(0).record, "duration"), QStringLiteral("1m 5s"));
    QVERIFY(w.download_list().active().empty());
    QVERIFY(!refresh_timer_of(w)->isActive());
}

void WindowTableTest::status_line_of_the_list() {
    TempHome home;
    home.write_history(R"([{"status": "Completed"}, {"status": "Error"}, {"status": "Downloading"},
                           {"status": "Paused"}, {}])");
    home.write_settings(R"({"resume_unfinished": false})");
    PlindorApp w(std::nullopt);
    // Not resumed, "Downloading" came back from the history as "Error"; the paused one is counted.
    QCOMPARE(
        status_line_of(w)->text(),
        QStringLiteral("  \u2016  1 paused   |   \u2713  1 completed   |   \u2717  2 failed   |   5 items"));
}

void WindowTableTest::dark_theme_rows_and_icons() {
    TempHome home;
    home.write_settings(R"({"theme": "dark"})");
    home.write_history(history_of({"done.bin", "broken.bin", "held.bin"}, {"Completed", "Error", "Paused"}));
    PlindorApp w(std::nullopt);
    // Dark rows with light text, the same meaning per status; badges, bars and icons follow.
    for (int row = 0; row < 3; ++row) {
        const QString status = status_of(w, row);
        const StatusPalette palette = dark_status_palette(status);
        QCOMPARE(background(w, row, 1), palette.row_background);
        QCOMPARE(w.table_model().index(row, 1).data(Qt::ForegroundRole).value<QBrush>().color(),
                 palette.row_text);
        QCOMPARE(w.table_model().index(row, 1).data(SelectedBackgroundRole).value<QColor>(),
                 palette.row_selected);
        QVERIFY(bar(w, row).dark);
        QVERIFY(w.table_model().index(row, 3).data(DarkThemeRole).toBool());
    }
    auto* toolbar = w.findChild<QToolBar*>();
    const auto icon_images = [&] {
        QList<QImage> images;
        for (QAction* a : toolbar->actions())
            if (!a->text().isEmpty())
                images << a->icon().pixmap(24).toImage();
        return images;
    };
    const QList<QImage> dark_icons = icon_images();
    // Switching to the light theme at once repaints the rows in the light colours.
    QSignalSpy changed(&w.table_model(), &QAbstractItemModel::dataChanged);
    w.settings["theme"] = "light";
    w.handle_settings_changed();
    QVERIFY(!changed.isEmpty());
    QCOMPARE(background(w, 0, 1), QColor(210, 245, 220));
    QVERIFY(!bar(w, 0).dark);
    const QList<QImage> light_icons = icon_images();
    for (qsizetype i = 0; i < light_icons.size(); ++i)
        QVERIFY(light_icons[i] != dark_icons[i]);
}

void WindowTableTest::sorted_and_filtered_view_acts_on_the_right_download() {
    TempHome home;
    home.write_history(history_of({"b.iso", "c.zip", "a.pdf"}, {"Error", "Error", "Error"}));
    PlindorApp w(std::nullopt);
    BoxDriver boxes(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTableView* table = table_of(w);
    // Sorted by name: a.pdf (list row 2) stands first in the view.
    table->sortByColumn(COL_FILENAME, Qt::AscendingOrder);
    const auto view_names = [&] {
        QStringList names;
        for (int r = 0; r < table->model()->rowCount(); ++r)
            names << table->model()->index(r, COL_FILENAME).data().toString();
        return names;
    };
    QCOMPARE(view_names(), (QStringList{"a.pdf", "b.iso", "c.zip"}));
    QCOMPARE(w.id_at_view_row(0), w.download_list().id_at(2));

    // The retry icon of the view's first row retries a.pdf.
    const QRect cell0 = table->visualRect(table->model()->index(0, COL_ACTIONS));
    QTest::mousePress(table->viewport(), Qt::LeftButton, {},
                      cell0.topLeft() + QPoint(86, cell0.height() / 2));
    // In its own row.
    QCOMPARE(w.download_list().size(), std::size_t(3));
    QCOMPARE(w.download_list().queue().size() + w.download_list().active().size(), std::size_t(1));
    QCOMPARE(record_text(w.download_list().at(2).record, "url"), QStringLiteral("http://127.0.0.1:1/a.pdf"));
    QVERIFY(status_of(w, 2) != "Error");
    QTRY_VERIFY_WITH_TIMEOUT(w.download_list().active().empty(), 10000); // nothing listens on port 1

    // Sorted by size, largest first: a.pdf (3000 bytes) heads the history rows.
    table->sortByColumn(COL_SIZE, Qt::DescendingOrder);
    QCOMPARE(table->model()->index(0, COL_FILENAME).data().toString(), QStringLiteral("a.pdf"));

    // Filtered to "zip": the one row left is c.zip; the menu's Remove removes it and nothing else.
    filter_box_of(w)->setText(QStringLiteral("zip"));
    QCOMPARE(view_names(), QStringList{"c.zip"});
    boxes.then(BoxDriver::press(QMessageBox::Yes));
    std::unique_ptr<QMenu> menu = w.row_menu(table->model()->index(0, COL_FILENAME));
    QVERIFY(menu);
    menu_action(*menu, "Remove")->trigger();
    QCOMPARE(boxes.seen.back().text,
             QStringLiteral("Remove 1 download from the list? Its file stays on the disk."));
    QVERIFY(view_names().isEmpty());
    // The address matches too: the Delete key removes the selected, filtered rows.
    filter_box_of(w)->setText(QStringLiteral("127.0.0.1:1/b"));
    QCOMPARE(view_names(), QStringList{"b.iso"});
    table->selectAll();
    boxes.then(BoxDriver::press(QMessageBox::Yes));
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Delete);
    filter_box_of(w)->clear();
    QCOMPARE(view_names(), QStringList{"a.pdf"});
    QCOMPARE(w.download_list().size(), std::size_t(1));
}

void WindowTableTest::row_menu_offers_what_makes_sense_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("enabled");
    const QStringList always{"Open folder", "Copy URL", "Remove", "Delete with file"};
    QTest::newRow("Completed") << "Completed" << QStringList{"Open", "Retry"} + always;
    // An unfinished download takes a new address for its file.
    QTest::newRow("Error") << "Error"
                           << QStringList{"Retry", "Limit speed...", "Connection...", "Change address..."} +
                                  always;
    // From the history: it resumes through the queue, or a retry continues from its bytes.
    QTest::newRow("Paused") << "Paused"
                            << QStringList{"Resume", "Retry", "Limit speed...", "Connection...",
                                           "Change address..."} +
                                   always;
    QTest::newRow("Queued") << "Queued" << QStringList{"Limit speed...", "Connection..."} + always;
}

void WindowTableTest::row_menu_offers_what_makes_sense() {
    QFETCH(QString, status);
    QFETCH(QStringList, enabled);
    TempHome home;
    // A queued download is one added in this run: the history brings none back as queued.
    if (status != "Queued")
        home.write_history(history_of({"f.bin"}, {status}, home.downloads()));
    PlindorApp w(std::nullopt);
    if (status == "Queued") {
        DownloadRecord record = DownloadRecord::object();
        record["url"] = "http://127.0.0.1:1/f.bin";
        record["filename"] = "f.bin";
        record["status"] = "Queued";
        w.download_list().enqueue(w.download_list().add(record));
    }
    std::unique_ptr<QMenu> menu = w.row_menu(w.view_model().index(0, COL_FILENAME));
    QVERIFY(menu);
    QStringList texts, on;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) {
            texts << a->text();
            QVERIFY(a->menu() || !a->icon().isNull()); // the columns' submenu has no icon of its own
            if (a->isEnabled() && !a->menu())
                on << a->text();
        }
    // Each entry that has a key in the table names it, as menus show keys.
    QCOMPARE(texts, (QStringList{"Open\tReturn", "Open folder", "Copy URL",
                                 status == "Paused" ? "Resume\tSpace" : "Pause\tSpace", "Retry",
                                 "Limit speed...", "Connection...", "Change address...", "Remove\tDel",
                                 "Delete with file\tShift+Del", "Columns"}));
    for (QString& text : on)
        text = text.section(u'\t', 0, 0);
    std::sort(on.begin(), on.end());
    std::sort(enabled.begin(), enabled.end());
    QCOMPARE(on, enabled);
    // Copy URL puts the address on the clipboard.
    menu_action(*menu, "Copy URL")->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("http://127.0.0.1:1/f.bin"));
}

void WindowTableTest::double_click_opens_a_finished_file() {
#ifdef Q_OS_WIN
    QSKIP("a file opens through the shell's association for its type, which a test cannot stand in for");
#endif
    TempHome home;
    QDir().mkpath(home.downloads());
    for (const char* name : {"done.bin", "broken.bin"})
        QFile(home.downloads() + "/" + name).open(QIODevice::WriteOnly);
    home.write_history(history_of({"done.bin", "broken.bin", "gone.bin"}, {"Completed", "Error", "Completed"},
                                  home.downloads()));
    OpenerLog opener(home);
    PlindorApp w(std::nullopt);
    BoxDriver boxes(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTableView* table = table_of(w);
    const auto double_click = [&](int row) {
        const QRect cell = table->visualRect(table->model()->index(row, COL_FILENAME));
        // A click first: Qt Test's first double click on a fresh view is taken as a single press.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    };
    double_click(0);
    QTRY_COMPARE_WITH_TIMEOUT(opener.lines(), home.downloads() + "/done.bin\n", 5000);
    double_click(1); // a failed download has no file to open
    // A finished download whose file is gone says so.
    double_click(2);
    QCOMPARE(boxes.seen.size(), std::size_t(1));
    QCOMPARE(boxes.seen[0].title, QStringLiteral("Cannot Open"));
    QCOMPARE(boxes.seen[0].text, "“" + home.downloads() + "/gone.bin” could not be opened.");
    QTest::qWait(200);
    QCOMPARE(opener.lines(), home.downloads() + "/done.bin\n");
}

void WindowTableTest::clear_finished_and_delete_with_file() {
    TempHome home;
    QDir().mkpath(home.downloads());
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        QFile(home.downloads() + "/" + name).open(QIODevice::WriteOnly);
    home.write_history(history_of({"a.bin", "b.bin", "c.bin", "d.bin"},
                                  {"Completed", "Error", "Completed", "Paused"}, home.downloads()));
    PlindorApp w(std::nullopt);
    BoxDriver boxes(w);
    // Delete with file: asked first; No keeps everything.
    boxes.then(BoxDriver::press(QMessageBox::No));
    w.delete_with_files({w.download_list().id_at(0), w.download_list().id_at(1)});
    QCOMPARE(boxes.seen.back().title, QStringLiteral("Delete Files"));
    QCOMPARE(boxes.seen.back().text,
             QStringLiteral("Delete 2 downloads and their files? This cannot be undone."));
    QCOMPARE(w.download_list().size(), std::size_t(4));
    QVERIFY(QFile::exists(home.downloads() + "/a.bin"));
    // Yes: both rows go, the finished file with them; an unfinished one's name is no file of it.
    boxes.then(BoxDriver::press(QMessageBox::Yes));
    w.delete_with_files({w.download_list().id_at(0), w.download_list().id_at(1)});
    QCOMPARE(w.download_list().size(), std::size_t(2));
    QVERIFY(!QFile::exists(home.downloads() + "/a.bin"));
    QVERIFY(QFile::exists(home.downloads() + "/b.bin"));
    QCOMPARE(cell(w, 0, 1), QStringLiteral("c.bin"));
    // Clear finished: the finished rows leave the list, their files stay; no question.
    const std::size_t asked = boxes.seen.size();
    w.clear_finished();
    QCOMPARE(boxes.seen.size(), asked);
    QCOMPARE(w.download_list().size(), std::size_t(1));
    QCOMPARE(cell(w, 0, 1), QStringLiteral("d.bin"));
    QVERIFY(QFile::exists(home.downloads() + "/c.bin"));
}

void WindowTableTest::close_and_tray() {
    TempHome home;
    PlindorApp w(std::nullopt);
    QVERIFY(tray_of(w));
    QCOMPARE(tray_of(w)->toolTip(), QStringLiteral("Quillary QLR"));
    QVERIFY(!tray_of(w)->icon().isNull());
    const QList<QAction*> menu = tray_of(w)->contextMenu()->actions();
    QCOMPARE(menu.size(), 2);
    QCOMPARE(menu[0]->text(), QStringLiteral("Show"));
    QCOMPARE(menu[1]->text(), QStringLiteral("Quit"));

    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // "Show" shows the window and never hides it; a click on the icon shows or hides it.
    menu[0]->trigger();
    QVERIFY(w.isVisible());
    emit tray_of(w)->activated(QSystemTrayIcon::Trigger);
    QVERIFY(!w.isVisible());
    menu[0]->trigger();
    QVERIFY(w.isVisible());
    emit tray_of(w)->activated(QSystemTrayIcon::Trigger);
    QVERIFY(!w.isVisible());
    emit tray_of(w)->activated(QSystemTrayIcon::Trigger);
    QVERIFY(w.isVisible());
    emit tray_of(w)->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(w.isVisible());
    // A minimised window comes back too.
    w.showMinimized();
    menu[0]->trigger();
    QVERIFY(w.isVisible() && !w.isMinimized());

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
    tray_of(w)->hide();
    QVERIFY(w.close());
    QVERIFY(!w.isVisible());
}

void WindowTableTest::open_folder_commands() {
    TempHome home;
    OpenerLog opener(home);
    const QString file_dir = home.dir.path() + "/got it; $(touch pwned)";
    QDir().mkpath(file_dir);
    QFile(file_dir + "/f.bin").open(QIODevice::WriteOnly);
    home.write_history(QStringLiteral(R"([{"url": "u", "filename": "f.bin", "status": "Completed",
                                          "filepath": "%1/f.bin"}, {"url": "v", "filepath": "/no/such/file"}])")
                           .arg(file_dir)
                           .toUtf8());
    PlindorApp w(std::nullopt);
    BoxDriver boxes(w);
    // Started without waiting for it; the file's folder passed as one argument, never through a shell
    // (on Windows explorer with the file selected, in the system's form).
#ifdef Q_OS_WIN
    const QString shown_file = "/select,\n" + QDir::toNativeSeparators(file_dir + "/f.bin") + "\n";
    const QString shown_folder = QDir::toNativeSeparators(home.downloads()) + "\n";
#else
    const QString shown_file = file_dir + "\n", shown_folder = home.downloads() + "\n";
#endif
    w.open_folder_for_row(0);
    QTRY_COMPARE_WITH_TIMEOUT(opener.lines(), shown_file, 5000);
    w.open_folder_for_row(1); // the file is gone: the download folder
    QTRY_COMPARE_WITH_TIMEOUT(opener.lines(), shown_file + shown_folder, 5000);
    w.settings["download_path"] = "/no/such/folder";
    w.open_folder_for_row(1); // neither exists: the warning
    w.open_folder_for_row(5); // outside the list: nothing
    QVERIFY(!QFile::exists(home.dir.path() + "/pwned") && !QFile::exists("pwned"));
    QCOMPARE(boxes.seen.size(), std::size_t(1));
    QCOMPARE(boxes.seen[0].title, QStringLiteral("Folder Not Found"));
    QCOMPARE(boxes.seen[0].text, QStringLiteral("The download folder could not be found."));

#ifndef Q_OS_WIN // explorer is always there
    // No program to show folders with: the window says so.
    qputenv("PATH", (home.dir.path() + "/nothing-here").toUtf8());
    w.open_folder_for_row(0);
    QCOMPARE(boxes.seen.size(), std::size_t(2));
    QCOMPARE(boxes.seen[1].title, QStringLiteral("Cannot Open"));
    QCOMPARE(boxes.seen[1].text, "“" + file_dir + "” could not be opened.");
#endif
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
