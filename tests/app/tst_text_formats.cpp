// The pure rules of the window: texts of sizes, speeds, durations, dates and the status line; row
// renumbering on insert and delete; the queue's next start.
#include "app/row_renumbering.h"
#include "app/text_formats.h"
#include "download_engine/download_thread.h"

#include <QtTest>

class TextFormatsTest : public QObject {
    Q_OBJECT
private slots:
    void duration_data();
    void duration();
    void speed_and_size_data();
    void speed_and_size();
    void date_cell_data();
    void date_cell();
    void timestamp();
    void status_line_data();
    void status_line();
    void shift_down_moves_everything_together();
    void delete_map_and_renumbering();
    void next_start_is_oldest_within_limit();
};

void TextFormatsTest::duration_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "0s";
    QTest::newRow("42.4") << 42.4 << "42s";
    QTest::newRow("half to even down") << 42.5 << "42s";
    QTest::newRow("half to even up") << 43.5 << "44s";
    QTest::newRow("59.7 rounds to 60s") << 59.7 << "60s";
    QTest::newRow("one minute") << 60.0 << "1m 0s";
    QTest::newRow("125.2") << 125.2 << "2m 5s";
    QTest::newRow("119.7 gives 1m 60s") << 119.7 << "1m 60s";
    QTest::newRow("one hour") << 3600.0 << "1h 0m";
    QTest::newRow("1h 2m 5s") << 3725.0 << "1h 2m";
    QTest::newRow("a second short of two hours") << 7199.0 << "1h 60m";
    QTest::newRow("a day") << 86400.0 << "24h 0m";
}

void TextFormatsTest::duration() {
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(format_duration(seconds), text);
}

void TextFormatsTest::speed_and_size_data() {
    QTest::addColumn<double>("bps");
    QTest::addColumn<QString>("speed");
    QTest::newRow("bytes") << 512.0 << "512.0 B/s";
    QTest::newRow("just below a KB") << 1023.0 << "1023.0 B/s";
    QTest::newRow("one KB") << 1024.0 << "1.0 KB/s";
    QTest::newRow("1.5 KB") << 1536.0 << "1.5 KB/s";
    QTest::newRow("one MB") << 1048576.0 << "1.0 MB/s";
    QTest::newRow("3 MB") << 3.0 * 1048576 << "3.0 MB/s";
}

void TextFormatsTest::speed_and_size() {
    QFETCH(double, bps);
    QFETCH(QString, speed);
    QCOMPARE(format_speed(bps), speed);
    QCOMPARE(format_size_mb(0), QStringLiteral("0.00 MB"));
    QCOMPARE(format_size_mb(12949914), QStringLiteral("12.35 MB"));
    QCOMPARE(format_size_mb(5LL * 1024 * 1048576), QStringLiteral("5120.00 MB"));
}

void TextFormatsTest::date_cell_data() {
    QTest::addColumn<QString>("iso");
    QTest::addColumn<QString>("text");
    QTest::newRow("today") << "2024-05-01T14:03:07.125000"
                           << "Today 14:03";
    QTest::newRow("today without fraction") << "2024-05-01T00:00:00"
                                            << "Today 00:00";
    QTest::newRow("yesterday 23:59") << "2024-04-30T23:59:59"
                                     << "Yesterday 23:59";
    QTest::newRow("six weeks ago") << "2024-03-20T09:41:00"
                                   << "20 Mar 09:41";
    QTest::newRow("two digit day") << "2024-03-05T09:41:00.5"
                                   << "05 Mar 09:41";
    QTest::newRow("future") << "2024-05-02T08:00:00"
                            << "02 May 08:00";
    QTest::newRow("last year") << "2023-12-31T23:00:00"
                               << "31 Dec 23:00";
    QTest::newRow("date only") << "2024-05-01"
                               << "Today 00:00";
    QTest::newRow("empty") << ""
                           << "N/A";
    QTest::newRow("garbage") << "not a date"
                             << "N/A";
    QTest::newRow("bad month") << "2024-13-01T10:00:00"
                               << "N/A";
}

void TextFormatsTest::date_cell() {
    QFETCH(QString, iso);
    QFETCH(QString, text);
    const QDateTime now(QDate(2024, 5, 1), QTime(18, 30));
    QCOMPARE(format_date_cell(iso, now, QStringLiteral("Today"), QStringLiteral("Yesterday")), text);
}

void TextFormatsTest::timestamp() {
    const QDateTime when(QDate(2024, 5, 1), QTime(14, 3, 7));
    QCOMPARE(iso_timestamp(when, 125000), QStringLiteral("2024-05-01T14:03:07.125000"));
    QCOMPARE(iso_timestamp(when, 7), QStringLiteral("2024-05-01T14:03:07.000007"));
    QCOMPARE(iso_timestamp(when, 0), QStringLiteral("2024-05-01T14:03:07"));
    // Now, read back by the date cell, is today.
    QCOMPARE(format_date_cell(iso_timestamp_now(), QDateTime::currentDateTime(), "T", "Y").left(1),
             QStringLiteral("T"));
}

void TextFormatsTest::status_line_data() {
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("completed");
    QTest::addColumn<int>("failed");
    QTest::addColumn<int>("active");
    QTest::addColumn<double>("speed");
    QTest::addColumn<QString>("text");
    const QString sep = QStringLiteral("   |   ");
    QTest::newRow("empty list") << 0 << 0 << 0 << 0 << 0.0 << "Ready";
    QTest::newRow("only total") << 1 << 0 << 0 << 0 << 0.0 << "Total 1 items";
    QTest::newRow("the example") << 7 << 5 << 0 << 2 << 3.2 * 1048576
                                 << QString("\u2b07  2 downloading" + sep + "\u2713  5 completed" + sep +
                                            "Total 7 items" + sep + "Speed: 3.2 MB/s");
    QTest::newRow("errors, KB/s") << 3 << 0 << 2 << 1 << 2048.0
                                  << QString("\u2b07  1 downloading" + sep + "\u2717  2 error" + sep +
                                             "Total 3 items" + sep + "Speed: 2.0 KB/s");
    QTest::newRow("slow speed in KB/s")
        << 1 << 0 << 0 << 1 << 100.0
        << QString("\u2b07  1 downloading" + sep + "Total 1 items" + sep + "Speed: 0.1 KB/s");
}

void TextFormatsTest::status_line() {
    QFETCH(int, total);
    QFETCH(int, completed);
    QFETCH(int, failed);
    QFETCH(int, active);
    QFETCH(double, speed);
    QFETCH(QString, text);
    const StatusLineWords words{"downloading", "completed", "error", "Total", "items", "Speed", "Ready"};
    QCOMPARE(status_line_text({total, completed, failed, active, speed}, words), text);
}

namespace {
struct Keyed {
    std::map<int, DownloadWorker*> threads;
    std::vector<int> active;
    std::vector<std::pair<int, QString>> queue;
    std::map<int, ProgressBarState> bars;
    RowKeyed ref() { return {threads, active, queue, bars}; }
};
} // namespace

void TextFormatsTest::shift_down_moves_everything_together() {
    DownloadThread a("http://127.0.0.1/a", 0, "/tmp"), b("http://127.0.0.1/b", 2, "/tmp");
    Keyed k;
    k.threads = {{0, &a}, {2, &b}};
    k.active = {2, 0};
    k.queue = {{3, "q3"}, {1, "q1"}};
    k.bars = {{0, {false, 10, "Downloading"}}, {1, {}}, {2, {true, 0, "Waiting..."}}, {3, {}}};
    shift_rows_down(k.ref());
    QCOMPARE(k.threads.size(), std::size_t(2));
    QCOMPARE(k.threads.at(1), &a);
    QCOMPARE(k.threads.at(3), &b);
    QCOMPARE(a.row.load(), 1);
    QCOMPARE(b.row.load(), 3);
    QCOMPARE(k.active, (std::vector<int>{3, 1}));
    QCOMPARE(k.queue, (std::vector<std::pair<int, QString>>{{4, "q3"}, {2, "q1"}}));
    QCOMPARE(k.bars.at(1).value, 10);
    QVERIFY(k.bars.at(3).busy);
    QVERIFY(!k.bars.count(0));
}

void TextFormatsTest::delete_map_and_renumbering() {
    QCOMPARE(old_to_new_rows(5, {1, 3}), (std::vector<int>{0, -1, 1, -1, 2}));
    QCOMPARE(old_to_new_rows(3, {0, 1, 2}), (std::vector<int>{-1, -1, -1}));
    QCOMPARE(old_to_new_rows(0, {}), std::vector<int>{});

    DownloadThread a("http://127.0.0.1/a", 1, "/tmp"), b("http://127.0.0.1/b", 4, "/tmp");
    Keyed k;
    k.threads = {{1, &a}, {4, &b}};
    k.active = {4, 1};
    k.queue = {{3, "q3"}, {2, "q2"}};
    k.bars = {{1, {}}, {2, {}}, {3, {}}, {4, {false, 50, "Downloading"}}};
    const auto map = old_to_new_rows(5, {1, 3});
    const auto removed = renumber_rows(k.ref(), [&](int row) { return map[std::size_t(row)]; });
    QCOMPARE(removed, std::vector<DownloadWorker*>{&a});
    QVERIFY(a._cancelled);
    QVERIFY(!b._cancelled);
    QCOMPARE(k.threads, (std::map<int, DownloadWorker*>{{2, &b}}));
    QCOMPARE(b.row.load(), 2);
    QCOMPARE(k.active, std::vector<int>{2});
    QCOMPARE(k.queue, (std::vector<std::pair<int, QString>>{{1, "q2"}}));
    QCOMPARE(k.bars.size(), std::size_t(2));
    QCOMPARE(k.bars.at(2).value, 50);
}

void TextFormatsTest::next_start_is_oldest_within_limit() {
    std::vector<std::pair<int, QString>> queue{{2, "first"}, {1, "second"}, {0, "third"}};
    QVERIFY(!take_next_start(queue, 3, 3));
    QCOMPARE(queue.size(), std::size_t(3));
    auto next = take_next_start(queue, 2, 3);
    QVERIFY(next);
    QCOMPARE(next->second, QStringLiteral("first"));
    QCOMPARE(queue.front().second, QStringLiteral("second"));
    // A hand-edited limit of 0 still lets one run.
    QVERIFY(take_next_start(queue, 0, 0));
    QVERIFY(!take_next_start(queue, 1, 0));
    std::vector<std::pair<int, QString>> empty;
    QVERIFY(!take_next_start(empty, 0, 3));
}

QTEST_GUILESS_MAIN(TextFormatsTest)
#include "tst_text_formats.moc"
