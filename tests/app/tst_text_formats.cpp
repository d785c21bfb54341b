// The status line in a language. (The texts a record keeps in the history file, how entries move
// on an add or a delete, and the queue's next start: tests/downloads; the table's sizes, speeds,
// durations and dates in every language: tests/prefs/tst_locale_format.)
#include "app/text_formats.h"
#include "translations/locale_format.h"

#include <QtTest>

class TextFormatsTest : public QObject {
    Q_OBJECT
private slots:
    void status_line_data();
    void status_line();
};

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
