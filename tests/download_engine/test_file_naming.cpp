#include "download_engine/file_naming.h"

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
