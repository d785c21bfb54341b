// The pure rules of the window: texts of sizes, speeds, durations, dates and the status line. (How
// entries move on an add or a delete, and the queue's next start: tests/downloads.)
#include "app/text_formats.h"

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

QTEST_GUILESS_MAIN(TextFormatsTest)
#include "tst_text_formats.moc"
