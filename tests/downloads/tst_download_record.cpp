// The texts a download record keeps in the history file, in the file's language-free form.
#include "downloads/download_record.h"
#include "translations/locale_format.h"

#include <QtTest>
#include <cmath>

// Checks both directions of the duration text, seconds to text and text back to seconds, plus the
// ISO timestamps. Qt Test runs each private slot as a test and feeds it the rows of the slot with
// the same name plus _data.
class DownloadRecordTest : public QObject {
    Q_OBJECT
private slots:
    void record_duration_data();
    void record_duration();
    void record_duration_read_back_data();
    void record_duration_read_back();
    void timestamp();
};

void DownloadRecordTest::record_duration_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "0s";
    QTest::newRow("42.4") << 42.4 << "42s";
    // Ties go to the even second, so 42.5 gives 42 while 43.5 gives 44; rounding halves up would
    // give 43 here.
    QTest::newRow("half to even down") << 42.5 << "42s";
    QTest::newRow("half to even up") << 43.5 << "44s";
    QTest::newRow("59.7 rounds to a minute") << 59.7 << "1m 0s";
    QTest::newRow("one minute") << 60.0 << "1m 0s";
    QTest::newRow("125.2") << 125.2 << "2m 5s";
    // Splitting before rounding would leave 1 minute and 59.7 seconds, which prints as 1m 60s.
    QTest::newRow("119.7 carries, never 60s") << 119.7 << "2m 0s";
    QTest::newRow("one hour") << 3600.0 << "1h 0m";
    QTest::newRow("1h 2m 5s") << 3725.0 << "1h 2m";
    // From an hour up the text has no seconds, and 119.98 minutes must round to 120, not be cut to
    // 1h 59m.
    QTest::newRow("a second short of two hours") << 7199.0 << "2h 0m";
    QTest::newRow("a day") << 86400.0 << "24h 0m";
    QTest::newRow("negative") << -4.0 << "0s";
    // NaN compares false with everything, so a test for seconds below zero alone would not catch
    // it.
    QTest::newRow("not a number") << std::nan("") << "0s";
}

void DownloadRecordTest::record_duration() {
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(record_duration_text(seconds), text);
}

void DownloadRecordTest::record_duration_read_back_data() {
    // The table shows a record's duration in the chosen language, so it must read the file's form
    // back; any other text is shown as it stands.
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("seconds"); // -1: not read
    QTest::newRow("seconds") << "42s" << 42.0;
    QTest::newRow("minutes") << "2m 5s" << 125.0;
    // Reading back is lossy here: 3725 seconds is written as 1h 2m and returns as 3720.
    QTest::newRow("hours") << "1h 2m" << 3720.0;
    QTest::newRow("a day") << "24h 0m" << 86400.0;
    QTest::newRow("old file's 60") << "1m 60s" << 120.0;
    QTest::newRow("dashes") << "--" << -1.0;
    QTest::newRow("empty") << "" << -1.0;
    QTest::newRow("no space") << "2m5s" << -1.0;
    QTest::newRow("translated") << QString::fromUtf8("2\u00a0min\u00a05\u00a0s") << -1.0;
    QTest::newRow("words around") << "about 5s" << -1.0;
}

void DownloadRecordTest::record_duration_read_back() {
    QFETCH(QString, text);
    QFETCH(double, seconds);
    const std::optional<double> read = record_duration_seconds(text);
    QCOMPARE(read.value_or(-1.0), seconds);
    // A failed QCOMPARE returns from the slot, so an empty result never reaches the dereference
    // below. The 1m 60s row is left out because its 120 seconds are written as 2m 0s.
    if (seconds >= 0 && text != "1m 60s")
        QCOMPARE(record_duration_text(*read), text);
}

void DownloadRecordTest::timestamp() {
    const QDateTime when(QDate(2024, 5, 1), QTime(14, 3, 7));
    // The second argument is microseconds, padded to six digits; zero drops the fraction
    // altogether.
    QCOMPARE(iso_timestamp(when, 125000), QStringLiteral("2024-05-01T14:03:07.125000"));
    QCOMPARE(iso_timestamp(when, 7), QStringLiteral("2024-05-01T14:03:07.000007"));
    QCOMPARE(iso_timestamp(when, 0), QStringLiteral("2024-05-01T14:03:07"));
    // Now, read back by the date cell, is today.
    QVERIFY(date_text(iso_timestamp_now(), QDateTime::currentDateTime(), "en").startsWith("Today "));
}

QTEST_GUILESS_MAIN(DownloadRecordTest)
#include "tst_download_record.moc"
