// The texts a record keeps in the history file, and the status line in a language. (How entries
// move on an add or a delete, and the queue's next start: tests/downloads; the table's sizes,
// speeds, durations and dates in every language: tests/prefs/tst_locale_format.)
#include "app/text_formats.h"
#include "prefs/locale_format.h"

#include <QtTest>

class TextFormatsTest : public QObject {
    Q_OBJECT
private slots:
    void record_duration_data();
    void record_duration();
    void record_duration_read_back_data();
    void record_duration_read_back();
    void timestamp();
    void status_line_data();
    void status_line();
};

void TextFormatsTest::record_duration_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "0s";
    QTest::newRow("42.4") << 42.4 << "42s";
    QTest::newRow("half to even down") << 42.5 << "42s";
    QTest::newRow("half to even up") << 43.5 << "44s";
    QTest::newRow("59.7 rounds to a minute") << 59.7 << "1m 0s";
    QTest::newRow("one minute") << 60.0 << "1m 0s";
    QTest::newRow("125.2") << 125.2 << "2m 5s";
    QTest::newRow("119.7 carries, never 60s") << 119.7 << "2m 0s";
    QTest::newRow("one hour") << 3600.0 << "1h 0m";
    QTest::newRow("1h 2m 5s") << 3725.0 << "1h 2m";
    QTest::newRow("a second short of two hours") << 7199.0 << "2h 0m";
    QTest::newRow("a day") << 86400.0 << "24h 0m";
    QTest::newRow("negative") << -4.0 << "0s";
    QTest::newRow("not a number") << std::nan("") << "0s";
}

void TextFormatsTest::record_duration() {
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(record_duration_text(seconds), text);
}

void TextFormatsTest::record_duration_read_back_data() {
    // The table shows a record's duration in the chosen language, so it must read the file's form
    // back; any other text is shown as it stands.
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("seconds"); // -1: not read
    QTest::newRow("seconds") << "42s" << 42.0;
    QTest::newRow("minutes") << "2m 5s" << 125.0;
    QTest::newRow("hours") << "1h 2m" << 3720.0;
    QTest::newRow("a day") << "24h 0m" << 86400.0;
    QTest::newRow("old file's 60") << "1m 60s" << 120.0;
    QTest::newRow("dashes") << "--" << -1.0;
    QTest::newRow("empty") << "" << -1.0;
    QTest::newRow("no space") << "2m5s" << -1.0;
    QTest::newRow("translated") << QString::fromUtf8("2\u00a0min\u00a05\u00a0s") << -1.0;
    QTest::newRow("words around") << "about 5s" << -1.0;
}

void TextFormatsTest::record_duration_read_back() {
    QFETCH(QString, text);
    QFETCH(double, seconds);
    const std::optional<double> read = record_duration_seconds(text);
    QCOMPARE(read.value_or(-1.0), seconds);
    if (seconds >= 0 && text != "1m 60s")
        QCOMPARE(record_duration_text(*read), text);
}

void TextFormatsTest::timestamp() {
    const QDateTime when(QDate(2024, 5, 1), QTime(14, 3, 7));
    QCOMPARE(iso_timestamp(when, 125000), QStringLiteral("2024-05-01T14:03:07.125000"));
    QCOMPARE(iso_timestamp(when, 7), QStringLiteral("2024-05-01T14:03:07.000007"));
    QCOMPARE(iso_timestamp(when, 0), QStringLiteral("2024-05-01T14:03:07"));
    // Now, read back by the date cell, is today.
    QVERIFY(date_text(iso_timestamp_now(), QDateTime::currentDateTime(), "en").startsWith("Today "));
}

void TextFormatsTest::status_line_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("completed");
    QTest::addColumn<int>("failed");
    QTest::addColumn<int>("active");
    QTest::addColumn<int>("paused");
    QTest::addColumn<double>("speed");
    QTest::addColumn<QString>("text");
    const QString sep = QStringLiteral("   |   ");
    QTest::newRow("empty list") << "en" << 0 << 0 << 0 << 0 << 0 << 0.0 << "Ready";
    QTest::newRow("one item") << "en" << 1 << 0 << 0 << 0 << 0 << 0.0 << "1 item";
    QTest::newRow("the example") << "en" << 7 << 5 << 0 << 2 << 0 << 3.2 * 1048576
                                 << QString("\u2b07  2 downloading" + sep + "\u2713  5 completed" + sep +
                                            "7 items" + sep + "Speed: 3.2\u00a0MB/s");
    QTest::newRow("failures, KB/s") << "en" << 3 << 0 << 2 << 1 << 0 << 2048.0
                                    << QString("\u2b07  1 downloading" + sep + "\u2717  2 failed" + sep +
                                               "3 items" + sep + "Speed: 2.0\u00a0KB/s");
    QTest::newRow("slow speed in B/s")
        << "en" << 1 << 0 << 0 << 1 << 0 << 100.0
        << QString("\u2b07  1 downloading" + sep + "1 item" + sep + "Speed: 100.0\u00a0B/s");
    QTest::newRow("nothing flows: no speed")
        << "en" << 2 << 1 << 0 << 1 << 0 << 0.0
        << QString("\u2b07  1 downloading" + sep + "\u2713  1 completed" + sep + "2 items");
    QTest::newRow("de grouping and comma")
        << "de" << 10000 << 9999 << 0 << 1 << 0 << 3.2 * 1048576
        << QString("\u2b07  1 aktiv" + sep + "\u2713  9.999 fertig" + sep +
                   QString::fromUtf8("10.000 Einträge") + sep + "Geschwindigkeit: 3,2\u00a0MB/s");
    QTest::newRow("ru plural forms")
        << "ru" << 21 << 2 << 0 << 5 << 0 << 0.0
        << QString::fromUtf8("\u2b07  5 загружаются   |   \u2713  2 завершены   |   21 загрузка");
    QTest::newRow("paused ones counted apart") << "en" << 4 << 1 << 0 << 1 << 2 << 0.0
                                               << QString("\u2b07  1 downloading" + sep + "\u2016  2 paused" +
                                                          sep + "\u2713  1 completed" + sep + "4 items");
    QTest::newRow("only paused, ru few")
        << "ru" << 3 << 0 << 0 << 0 << 3 << 0.0 << QString::fromUtf8("\u2016  3 на паузе   |   3 загрузки");
}

void TextFormatsTest::status_line() {
    QFETCH(QString, code);
    QFETCH(int, total);
    QFETCH(int, completed);
    QFETCH(int, failed);
    QFETCH(int, active);
    QFETCH(int, paused);
    QFETCH(double, speed);
    QFETCH(QString, text);
    QCOMPARE(status_line_text({total, completed, failed, active, paused, speed}, code), text);
}

QTEST_GUILESS_MAIN(TextFormatsTest)
#include "tst_text_formats.moc"
