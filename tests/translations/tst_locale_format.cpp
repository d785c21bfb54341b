// Counts, sizes, speeds, durations and dates in each language's own conventions.
#include "translations/locale_format.h"

#include <QtTest>

namespace {
// Cases are written with a plain space where the text holds a no-break space.
QString spaced(QString text) {
    // Replaces in its own by-value copy, so sizes() can still search the untouched text for plain
    // spaces after the comparison.
    return text.replace(QChar(0x00a0), QLatin1Char(' '));
}
// Kept in 64 bits because products such as 2560 * MiB = 2684354560 lie past the range of a 32-bit
// int.
constexpr std::int64_t MiB = 1048576;
} // namespace

// Qt Test pairs a slot with the one of the same name plus _data and runs it once per row; counts()
// has no table and runs once.
class TestLocaleFormat : public QObject {
    Q_OBJECT
private slots:
    void sizes_data() {
        QTest::addColumn<QString>("code");
        // Qt Test checks the type of a streamed value against its column, hence the qint64(...)
        // casts in the rows; a bare int literal would be rejected.
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total"); // -1: the size alone
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << "en" << qint64(0) << qint64(-1) << "0 B";
        QTest::newRow("negative is zero") << "en" << qint64(-5) << qint64(-1) << "0 B";
        QTest::newRow("bytes") << "en" << qint64(1023) << qint64(-1) << "1023 B";
        QTest::newRow("1 KiB") << "en" << qint64(1024) << qint64(-1) << "1.0 KB";
        QTest::newRow("1.5 KiB") << "en" << qint64(1536) << qint64(-1) << "1.5 KB";
        // 1048575 bytes are 1023.999 KB, which one decimal would show as 1024.0 KB, so the text
        // has to move up a unit when rounding reaches 1024.
        QTest::newRow("rounds up into MB") << "en" << qint64(MiB - 1) << qint64(-1) << "1.00 MB";
        // 12.35 * MiB is 12949913.6 and the cast cuts it to 12949913, which still rounds to 12.35.
        QTest::newRow("MB two decimals") << "en" << qint64(12.35 * MiB) << qint64(-1) << "12.35 MB";
        QTest::newRow("GB, no wrap") << "en" << qint64(2560 * MiB) << qint64(-1) << "2.50 GB";
        QTest::newRow("5 GiB") << "en" << qint64(5) * 1024 * MiB << qint64(-1) << "5.00 GB";
        // There is no step above GB, and the digits take no thousands separator even at 2048.
        QTest::newRow("past 1024 GB") << "en" << qint64(2048) * 1024 * MiB << qint64(-1) << "2048.00 GB";
        QTest::newRow("de comma") << "de" << qint64(12.35 * MiB) << qint64(-1) << "12,35 MB";
        QTest::newRow("fr octets") << "fr" << qint64(12.35 * MiB) << qint64(-1) << "12,35 Mo";
        QTest::newRow("ru") << "ru" << qint64(1536) << qint64(-1) << QString::fromUtf8("1,5 КБ");
        QTest::newRow("ja point") << "ja" << qint64(12.35 * MiB) << qint64(-1) << "12.35 MB";
        QTest::newRow("hi point") << "hi" << qint64(12.35 * MiB) << qint64(-1) << "12.35 MB";
        QTest::newRow("done / total") << "en" << qint64(MiB) << qint64(2560 * MiB) << "1.00 MB / 2.50 GB";
        // A total of 0 counts as not known yet, so the " / " part is dropped; this differs from
        // -1, which selects size_text() in sizes().
        QTest::newRow("no total yet") << "en" << qint64(MiB) << qint64(0) << "1.00 MB";
        // The two sides choose their units separately: 1536 bytes read in KB with one decimal, 4
        // MiB in MB with two.
        QTest::newRow("de done / total") << "de" << qint64(1536) << qint64(4 * MiB) << "1,5 KB / 4,00 MB";
    }
    void sizes() {
        QFETCH(QString, code);
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(QString, expected);
        const QString text = total < 0 ? size_text(done, code) : size_progress_text(done, total, code);
        QCOMPARE(spaced(text), expected);
        // Looks at the raw text, because spaced() would hide the difference: a size alone must
        // hold no plain space, or number and unit could wrap apart. Rows with a total pass
        // whatever they contain.
        QVERIFY(!text.contains(' ') || total >= 0); // only " / " may break
    }

    // Speeds are expected with one decimal in bytes, KB, MB and GB alike, whereas sizes show none
    // for bytes and two from MB up.
    void speeds_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<double>("bps");
        QTest::addColumn<QString>("expected");
        QTest::newRow("B/s") << "en" << 512.0 << "512.0 B/s";
        QTest::newRow("just below a KB/s") << "en" << 1023.0 << "1023.0 B/s";
        QTest::newRow("KB/s") << "en" << 1536.0 << "1.5 KB/s";
        // 1048575 B/s would round to 1024.0 KB/s, so it is shown one unit higher, as in the
        // matching size row.
        QTest::newRow("just below 1 MB/s") << "en" << double(MiB) - 1 << "1.0 MB/s";
        QTest::newRow("MB/s") << "en" << 3.0 * MiB << "3.0 MB/s";
        QTest::newRow("GB/s") << "en" << 1.5 * 1024 * MiB << "1.5 GB/s";
        QTest::newRow("nothing") << "en" << 0.0 << "0.0 B/s";
        // NaN compares false with any number, so a plain "less than zero" check would let it
        // through; the expected text is that of zero.
        QTest::newRow("not a number") << "en" << std::nan("") << "0.0 B/s";
        QTest::newRow("de") << "de" << 3.2 * MiB << "3,2 MB/s";
        QTest::newRow("fr") << "fr" << 3.2 * MiB << "3,2 Mo/s";
        QTest::newRow("tr") << "tr" << 3.2 * MiB << "3,2 MB/sn";
        QTest::newRow("ru") << "ru" << 3.2 * MiB << QString::fromUtf8("3,2 МБ/с");
        QTest::newRow("zh") << "zh" << 3.2 * MiB << "3.2 MB/s";
    }
    void speeds() {
        QFETCH(QString, code);
        QFETCH(double, bps);
        QFETCH(QString, expected);
        QCOMPARE(spaced(speed_text(bps, code)), expected);
    }

    void durations_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("seconds") << "en" << 42.0 << "42s";
        // Below a minute the seconds-only form stays even when rounding gives 60, so this is not
        // "1m 0s".
        QTest::newRow("59.7 s") << "en" << 59.7 << "60s";
        QTest::newRow("125.2 s") << "en" << 125.2 << "2m 5s";
        // The total is rounded before it is split: 179.7 becomes 180 = 3 * 60 + 0. Splitting first
        // would give "2m 60s".
        QTest::newRow("never 60 seconds") << "en" << 179.7 << "3m 0s";
        QTest::newRow("never 60 minutes") << "en" << 3599.6 << "1h 0m";
        // 3725 is 3600 + 2 * 60 + 5; from an hour up the seconds are left out.
        QTest::newRow("hour") << "en" << 3725.0 << "1h 2m";
        QTest::newRow("hours carry") << "en" << 7199.9 << "2h 0m";
        QTest::newRow("negative") << "en" << -3.0 << "0s";
        QTest::newRow("de") << "de" << 125.0 << "2 min 5 s";
        QTest::newRow("nl hour") << "nl" << 3725.0 << "1 u 2 min";
        QTest::newRow("ja") << "ja" << 3725.0 << QString::fromUtf8("1時間2分");
        QTest::newRow("ko") << "ko" << 125.0 << QString::fromUtf8("2분 5초");
        QTest::newRow("ru") << "ru" << 42.0 << QString::fromUtf8("42 с");
    }
    void durations() {
        QFETCH(QString, code);
        QFETCH(double, seconds);
        QFETCH(QString, expected);
        QCOMPARE(spaced(duration_text(seconds, code)), expected);
    }

    void dates_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("iso");
        QTest::addColumn<QString>("expected");
        QTest::newRow("today") << "en"
                               << "2026-04-20T14:03:00"
                               << "Today 14:03";
        // The fraction has six digits, and the time is cut to the minute; rounding 23:59:59 up
        // would move it into the next day.
        QTest::newRow("yesterday 23:59") << "en"
                                         << "2026-04-19T23:59:59.123456"
                                         << "Yesterday 23:59";
        QTest::newRow("six weeks ago") << "en"
                                       << "2026-03-05T09:41:00"
                                       << "05 Mar 09:41";
        QTest::newRow("future date") << "en"
                                     << "2026-12-24T18:00:00"
                                     << "24 Dec 18:00";
        // A date without a time is accepted and read as midnight.
        QTest::newRow("date only") << "en"
                                   << "2026-03-05"
                                   << "05 Mar 00:00";
        // The text holds no year, so a date of the previous year looks like one of this year.
        QTest::newRow("last year") << "en"
                                   << "2025-12-31T23:00:00"
                                   << "31 Dec 23:00";
        QTest::newRow("bad month") << "en"
                                   << "2026-13-01T10:00:00"
                                   << "N/A";
        QTest::newRow("empty") << "en"
                               << ""
                               << "N/A";
        QTest::newRow("not a date") << "de"
                                    << "gestern"
                                    << "N/A";
        QTest::newRow("de today") << "de"
                                  << "2026-04-20T08:00:00"
                                  << "Heute 08:00";
        QTest::newRow("de") << "de"
                            << "2026-03-05T09:41:00" << QString::fromUtf8("05. März 09:41");
        QTest::newRow("fr") << "fr"
                            << "2026-03-05T09:41:00"
                            << "05 mars 09:41";
        QTest::newRow("es") << "es"
                            << "2026-01-05T09:41:00"
                            << "05 ene 09:41";
        QTest::newRow("ru") << "ru"
                            << "2026-03-05T09:41:00" << QString::fromUtf8("05 мар. 09:41");
        // Japanese and Korean write the day without a leading zero, unlike the "05" of the
        // European rows.
        QTest::newRow("ja") << "ja"
                            << "2026-03-05T09:41:00" << QString::fromUtf8("3月5日 09:41");
        QTest::newRow("zh") << "zh"
                            << "2026-11-25T09:41:00" << QString::fromUtf8("11月25日 09:41");
        QTest::newRow("ko") << "ko"
                            << "2026-03-05T09:41:00" << QString::fromUtf8("3월 5일 09:41");
        QTest::newRow("tr yesterday") << "tr"
                                      << "2026-04-19T07:05:00" << QString::fromUtf8("Dün 07:05");
    }
    void dates() {
        QFETCH(QString, code);
        QFETCH(QString, iso);
        QFETCH(QString, expected);
        // A fixed clock keeps "today" and "yesterday" tied to 20 and 19 April 2026, whatever day
        // the test runs on.
        const QDateTime now(QDate(2026, 4, 20), QTime(15, 0));
        // Compared without spaced(), so a no-break space in a date would fail the row.
        QCOMPARE(date_text(iso, now, code), expected);
    }

    void counts() {
        QCOMPARE(count_text(10000, "en"), QString("10,000"));
        QCOMPARE(count_text(10000, "de"), QString("10.000"));
        QCOMPARE(count_text(7, "hi"), QString("7"));
        // A bare "pt" has to resolve to Brazil, and an unknown code to English, since the number
        // and date conventions follow from the locale.
        QCOMPARE(language_locale("pt").territory(), QLocale::Brazil);
        QCOMPARE(language_locale("xx").language(), QLocale::English);
    }
};

// Starts a QCoreApplication, so the test needs no display. The .moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestLocaleFormat)
#include "tst_locale_format.moc"
