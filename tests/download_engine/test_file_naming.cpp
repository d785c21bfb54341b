#include "download_engine/file_naming.h"
#include "download_engine/unicode_text.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace download_engine;

class TestFileNaming : public QObject {
    Q_OBJECT
private slots:
    void name_from_url_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        const QString fallback = "downloaded_file_1700000000";
        QTest::newRow("query cut") << ""
                                   << "http://h/setup-1.2.exe?x=1"
                                   << "setup-1.2.exe";
        QTest::newRow("percent dropped, not decoded") << ""
                                                      << "http://h/my%20file.zip"
                                                      << "my20file.zip";
        QTest::newRow("spaces and brackets") << ""
                                             << "http://h/a b(1).zip"
                                             << "ab1.zip";
        QTest::newRow("fragment kept") << ""
                                       << "http://h/a.zip#top"
                                       << "a.ziptop";
        QTest::newRow("slash inside query") << ""
                                            << "http://h/get?f=/x/y.bin"
                                            << "y.bin";
        QTest::newRow("trailing slash") << ""
                                        << "http://h/dir/" << fallback;
        QTest::newRow("unicode letters kept") << ""
                                              << "http://h/r\u00e9sum\u00e9_\u0661.pdf"
                                              << "r\u00e9sum\u00e9_\u0661.pdf";
        QTest::newRow("non-BMP letter kept")
            << "" << QString("http://h/") + QString::fromUcs4(U"\U00010400") + ".txt"
            << QString::fromUcs4(U"\U00010400") + ".txt";
        QTest::newRow("symbols dropped") << ""
                                         << "http://h/a+b&c=d!.txt"
                                         << "abcd.txt";
        QTest::newRow("single dot") << ""
                                    << "http://h/." << fallback;
        QTest::newRow("two dots") << ""
                                  << "http://h/.." << fallback;
        QTest::newRow("dots after dropping") << ""
                                             << "http://h/%2E%2E"
                                             << "2E2E";
        QTest::newRow("dots and spaces") << ""
                                         << "http://h/. ." << fallback;
        QTest::newRow("base name wins") << "given.bin"
                                        << "http://h/other.zip"
                                        << "given.bin";
        QTest::newRow("base name cleaned") << "a b/c.bin"
                                           << "http://h/x"
                                           << "abc.bin";
        QTest::newRow("base name only dots") << ".."
                                             << "http://h/x.zip" << fallback;
#ifdef Q_OS_WIN
        QTest::newRow("device name") << ""
                                     << "http://h/CON" << fallback;
        QTest::newRow("device name with extension") << ""
                                                    << "http://h/nul.txt" << fallback;
        QTest::newRow("device-like name") << ""
                                          << "http://h/CONSOLE.txt"
                                          << "CONSOLE.txt";
        QTest::newRow("device name with digit zero") << ""
                                                     << "http://h/lpt0.log" << fallback;
        QTest::newRow("device name with superscript digit") << ""
                                                            << "http://h/COM\u00b9.bin" << fallback;
        QTest::newRow("trailing dots dropped") << ""
                                               << "http://h/report.pdf.."
                                               << "report.pdf";
        QTest::newRow("device name behind a dot") << ""
                                                  << "http://h/NUL." << fallback;
#else
        QTest::newRow("device names are names here") << ""
                                                     << "http://h/CON"
                                                     << "CON";
        QTest::newRow("trailing dot kept") << ""
                                           << "http://h/report.pdf."
                                           << "report.pdf.";
#endif
    }
    void name_from_url() {
        QFETCH(QString, base);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        const std::string name = sanitize_filename(base.toStdString(), url.toStdString(), 1700000000);
        QCOMPARE(QString::fromStdString(name), expected);
        // The rule is idempotent: its result passes through unchanged.
        QCOMPARE(sanitize_filename(name, "http://h/ignored", 1), name);
    }

    // The rule reads UTF-8 itself: well-formed letters and digits come through byte for byte, and
    // malformed bytes never turn into a character that is kept.
    void utf8_like_qt_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::newRow("two, three and four bytes") << QByteArray("\xc3\xa9\xe6\x97\xa5\xf0\x90\x90\x80.bin");
        QTest::newRow("overlong A") << QByteArray("a\xc1\x81"
                                                  "b\xe0\x81\x81"
                                                  "c");
        QTest::newRow("surrogate") << QByteArray("a\xed\xa0\x80"
                                                 "b");
        QTest::newRow("beyond U+10FFFF") << QByteArray("a\xf4\x90\x80\x80"
                                                       "b\xf8\x88\x80\x80\x80");
        QTest::newRow("cut off before a letter") << QByteArray("a\xe6\x97"
                                                               "b\xc3");
        QTest::newRow("stray continuation") << QByteArray("\x80"
                                                          "a\xbf\xa9");
        QTest::newRow("lead byte eats no letter") << QByteArray("\xc3"
                                                                "a\xe6\x97\x41");
    }
    void utf8_like_qt() {
        QFETCH(QByteArray, raw);
        QString kept;
        for (char32_t cp : QString::fromUtf8(raw).toUcs4())
            if (QChar::isLetterOrNumber(cp) || cp == U'.' || cp == U'_' || cp == U'-')
                kept.append(QString::fromUcs4(&cp, 1));
        QCOMPARE(QString::fromStdString(sanitize_filename(raw.toStdString(), {}, 1)),
                 kept.isEmpty() ? QString("downloaded_file_1") : kept);
    }

    // The engine's own table against Qt's, for every code point.
    void letters_and_numbers_like_qt() {
        QString table;
        bool same = true;
        char32_t first = 0;
        bool inside = false;
        for (char32_t cp = 0; cp <= 0x110000; ++cp) {
            const bool qt = cp < 0x110000 && QChar::isLetterOrNumber(cp);
            if (cp < 0x110000 && qt != download_engine::unicode::is_letter_or_number(cp))
                same = false;
            if (qt && !inside)
                first = cp;
            else if (!qt && inside)
                table += QString("{0x%1, 0x%2}, ")
                             .arg(first, 0, 16)
                             .arg(cp - 1, 0, 16)
                             .toUpper()
                             .replace("0X", "0x");
            inside = qt;
        }
        QVERIFY2(same, qPrintable("the table in download_engine/unicode_text.cpp no longer matches this Qt; "
                                  "replace it with:\n" +
                                  table));
    }

    void rename_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first free") << "report.pdf" << QStringList{"report.pdf"} << "report (1).pdf";
        QTest::newRow("skips taken") << "report.pdf" << QStringList{"report.pdf", "report (1).pdf"}
                                     << "report (2).pdf";
        QTest::newRow("last dot only") << "archive.tar.gz" << QStringList{} << "archive.tar (1).gz";
        QTest::newRow("leading dot is no extension") << ".profile" << QStringList{} << ".profile (1)";
        QTest::newRow("no extension") << "README" << QStringList{} << "README (1)";
        QTest::newRow("dots then extension") << "..a.b" << QStringList{} << "..a (1).b";
    }
    void rename() {
        QFETCH(QString, name);
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        for (const QString& p : present) {
            QFile f(dir.filePath(p));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const auto taken = [&](const std::string& n) {
            return QFile::exists(dir.filePath(QString::fromStdString(n)));
        };
        QCOMPARE(QString::fromStdString(next_free_name(name.toStdString(), taken)), expected);
    }
};

QTEST_GUILESS_MAIN(TestFileNaming)
#include "test_file_naming.moc"
