/*
 * Checks the download engine's file naming rules with table-driven Qt tests: how a name is derived
 * from a base name, a URL or a Content-Disposition header, how it is cleaned and shortened, and
 * how a clash with an existing file is settled. Each slot ending in _data fills a table, and Qt
 * Test then runs the slot of the same name without that ending once per row, which fetches its
 * values by column name. The test class has no fields, so rows do not depend on each other. The
 * rename test creates real files in a temporary directory; target_resolution stands in lists for
 * the disk and for other downloads.
 */
#include "download_engine/file_naming.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace download_engine;

// Qt Test finds the test functions through the meta-object, so a new one must be a private slot,
// and its table must carry the same name plus _data. Because the class is defined in a .cpp file,
// the moc output has to be included after it, at the end.
class TestFileNaming : public QObject {
    Q_OBJECT
private slots:
    void name_from_url_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        // The number is the time that name_from_url passes to sanitize_filename; the two must
        // change together or the fallback rows fail.
        const QString fallback = "downloaded_file_1700000000";
        QTest::newRow("query cut") << ""
                                   << "http://h/setup-1.2.exe?x=1"
                                   << "setup-1.2.exe";
        QTest::newRow("percent-decoded") << ""
                                         << "http://h/my%20report%20%C3%BC%202024.pdf"
                                         << "my report \u00fc 2024.pdf";
        QTest::newRow("spaces and brackets kept") << ""
                                                  << "http://h/a b(1).zip"
                                                  << "a b(1).zip";
        QTest::newRow("fragment is no part of the name") << ""
                                                         << "http://h/a.zip#top"
                                                         << "a.zip";
        // The query has to be cut off before the last slash is looked for; otherwise the slash
        // inside it would give y.bin.
        QTest::newRow("last path segment, not the query") << ""
                                                          << "http://h/get?f=/x/y.bin"
                                                          << "get";
        QTest::newRow("trailing slash") << ""
                                        << "http://h/dir/" << fallback;
        QTest::newRow("host only") << ""
                                   << "http://h" << fallback;
        QTest::newRow("unicode letters kept") << ""
                                              << "http://h/r\u00e9sum\u00e9_\u0661.pdf"
                                              << "r\u00e9sum\u00e9_\u0661.pdf";
        // U+10400 takes two UTF-16 units in a QString and four bytes in UTF-8. A filter that
        // judged single units would see surrogates instead of a letter and drop it.
        QTest::newRow("non-BMP letter kept")
            << "" << QString("http://h/") + QString::fromUcs4(U"\U00010400") + ".txt"
            << QString::fromUcs4(U"\U00010400") + ".txt";
        QTest::newRow("ordinary symbols kept") << ""
                                               << "http://h/a+b&c=d!.txt"
                                               << "a+b&c=d!.txt";
        // Decodes to a<b>:"|?*\c, a line feed and .txt. The query must be cut before decoding,
        // since the decoded question mark would otherwise end the name early.
        QTest::newRow("unsafe characters dropped") << ""
                                                   << "http://h/a%3Cb%3E%3A%22%7C%3F%2A%5Cc%0A.txt"
                                                   << "abc.txt";
        // The path is split before it is decoded, so the encoded slashes are plain characters of
        // one segment. They are dropped, the dots left at the front are stripped, and etcpasswd
        // remains; decoding first would give passwd.
        QTest::newRow("encoded slash is no folder") << ""
                                                    << "http://h/..%2F..%2Fetc%2Fpasswd"
                                                    << "etcpasswd";
        // The encoded bytes are U+202E, which makes the text after it display right to left: the
        // name would look like invoiceexe.pdf while still ending in .exe.
        QTest::newRow("direction override dropped") << ""
                                                    << "http://h/invoice%E2%80%AEfdp.exe"
                                                    << "invoicefdp.exe";
        QTest::newRow("broken UTF-8 dropped") << ""
                                              << "http://h/a%FFb.txt"
                                              << "ab.txt";
        QTest::newRow("single dot") << ""
                                    << "http://h/." << fallback;
        QTest::newRow("two dots") << ""
                                  << "http://h/.." << fallback;
        QTest::newRow("encoded dots") << ""
                                      << "http://h/%2E%2E" << fallback;
        QTest::newRow("dots and spaces") << ""
                                         << "http://h/. ." << fallback;
        // Windows ignores dots and spaces at the end of a name, so keeping them would let two
        // different strings mean the same file.
        QTest::newRow("trailing dots and spaces go") << ""
                                                     << "http://h/name.txt. %20"
                                                     << "name.txt";
        QTest::newRow("leading dot: no hidden file") << ""
                                                     << "http://h/.bashrc"
                                                     << "bashrc";
        QTest::newRow("leading dots and spaces") << ""
                                                 << "http://h/.%20..profile.txt"
                                                 << "profile.txt";
        // Names of the engine's own files would let a download plant saved progress.
        QTest::newRow("saved state's name") << ""
                                            << "http://h/innocent.qlrstate"
                                            << "innocent_qlrstate";
        // The suffix is matched without regard to case, as some file systems do, but the letters
        // keep their case; just the dot before the suffix becomes an underscore.
        QTest::newRow("working file's name, any case") << ""
                                                       << "http://h/setup.exe.QLRPart"
                                                       << "setup.exe_QLRPart";
        QTest::newRow("saved state's temporary name") << ""
                                                      << "http://h/a.qlrstate.new"
                                                      << "a.qlrstate_new";
        // The leading dot is stripped first, which leaves no dot to replace, hence qlrstate and
        // not _qlrstate.
        QTest::newRow("only the suffix") << ""
                                         << "http://h/.qlrstate"
                                         << "qlrstate";
        QTest::newRow("base name wins") << "given.bin"
                                        << "http://h/other.zip"
                                        << "given.bin";
        // A slash in a base name is dropped like other unsafe characters; the text before it
        // stays, unlike in a URL, where just the last segment counts.
        QTest::newRow("base name cleaned") << "a b/c.bin"
                                           << "http://h/x"
                                           << "a bc.bin";
        // A base name that cleans to nothing leads straight to the fallback; the usable x.zip in
        // the URL is not tried.
        QTest::newRow("base name only dots") << ".."
                                             << "http://h/x.zip" << fallback;
#ifdef _WIN32
        // Windows reserves device names in any letter case and with any extension, so these rows
        // expect the fallback. The part before the extension must match as a whole, which is why
        // CONSOLE.txt passes.
        QTest::newRow("device name") << ""
                                     << "http://h/CON" << fallback;
        QTest::newRow("device name with extension") << ""
                                                    << "http://h/nul.txt" << fallback;
        QTest::newRow("device-like name") << ""
                                          << "http://h/CONSOLE.txt"
                                          << "CONSOLE.txt";
        QTest::newRow("device name with digit zero") << ""
                                                     << "http://h/lpt0.log" << fallback;
        // The encoded bytes are U+00B9, superscript one, which Windows accepts as the digit of a
        // COM port name.
        QTest::newRow("device name with superscript digit") << ""
                                                            << "http://h/COM%C2%B9.bin" << fallback;
        QTest::newRow("device name behind a dot") << ""
                                                  << "http://h/NUL." << fallback;
        QTest::newRow("device name before a space") << ""
                                                    << "http://h/aux%20.txt" << fallback;
#else
        QTest::newRow("device names are names here") << ""
                                                     << "http://h/CON"
                                                     << "CON";
#endif
    }
    void name_from_url() {
        QFETCH(QString, base);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        // The check further down feeds the result back as the base name with another URL and time,
        // so a name that did not survive its own cleaning would show up as a different string.
        const std::string name = sanitize_filename(base.toStdString(), url.toStdString(), 1700000000);
        QCOMPARE(QString::fromStdString(name), expected);
        // The rule is idempotent: its result passes through unchanged.
        QCOMPARE(sanitize_filename(name, "http://h/ignored", 1), name);
    }

    // The rule reads UTF-8 itself: well-formed characters come through byte for byte, and malformed
    // bytes never turn into (or swallow) a character that is kept, as in Qt's reading.
    void utf8_like_qt_data() {
        // The column holds raw bytes because a QString cannot carry malformed UTF-8. The literals
        // are split where a letter follows an escape: a hex escape takes in every hex digit after
        // it, so \x81 directly followed by b would be read as one number.
        QTest::addColumn<QByteArray>("raw");
        QTest::newRow("two, three and four bytes") << QByteArray("\xc3\xa9\xe6\x97\xa5\xf0\x90\x90\x80.bin");
        // Both sequences would give 0x41, the letter A, in a decoder that merely joins the payload
        // bits. They are longer than that character needs and therefore malformed, so abc is left.
        QTest::newRow("overlong A") << QByteArray("a\xc1\x81"
                                                  "b\xe0\x81\x81"
                                                  "c");
        QTest::newRow("surrogate") << QByteArray("a\xed\xa0\x80"
                                                 "b");
        // F4 90 80 80 works out to 0x110000, one past the last code point, and F8 would start a
        // five-byte form that UTF-8 does not have.
        QTest::newRow("beyond U+10FFFF") << QByteArray("a\xf4\x90\x80\x80"
                                                       "b\xf8\x88\x80\x80\x80");
        // The b after the unfinished three-byte sequence must survive, and the lone lead byte at
        // the very end must not make the decoder read past the string.
        QTest::newRow("cut off before a letter") << QByteArray("a\xe6\x97"
                                                               "b\xc3");
        QTest::newRow("stray continuation") << QByteArray("\x80"
                                                          "a\xbf\xa9");
        QTest::newRow("lead byte eats no letter") << QByteArray("\xc3"
                                                                "a\xe6\x97\x41");
    }
    void utf8_like_qt() {
        QFETCH(QByteArray, raw);
        // Qt marks malformed input with U+FFFD, and removing all of these makes their number per
        // bad sequence irrelevant. Rows must avoid characters that clean_name drops for other
        // reasons, such as leading dots, because the expected value reflects decoding alone.
        QString expected = QString::fromUtf8(raw);
        expected.remove(QChar::ReplacementCharacter);
        QCOMPARE(QString::fromStdString(clean_name(raw.toStdString(), 1)), expected);
    }

    // Names longer than the file system takes are cut on a character boundary, keeping the
    // extension and room for " (i)" and the working file's suffix.
    void long_names_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        const QString a300(300, 'a');
        QTest::newRow("ASCII") << a300 + ".pdf" << QString(MAX_NAME_BYTES - 4, 'a') + ".pdf";
        // Two-byte characters: never half of one.
        const QString u200 = QString(200, QChar(0x00fc));
        // The name part is 400 bytes long. Halving the room left after .pdf rounds down, so with
        // an odd remainder the result is one byte short of the limit instead of ending in half a
        // character.
        QTest::newRow("UTF-8") << u200 + ".pdf" << QString((MAX_NAME_BYTES - 4) / 2, QChar(0x00fc)) + ".pdf";
        // An extension this long cannot be kept whole, so the cut falls at the end of the name as
        // if there were no extension.
        QTest::newRow("long extension is name") << "a." + a300 << "a." + QString(MAX_NAME_BYTES - 2, 'a');
        // The cut removes exactly the 20 x characters, and .qlrpart, 8 bytes, becomes the new
        // ending. The check for the engine's suffixes must therefore also hold after shortening;
        // swapping the dot for an underscore keeps the length.
        QTest::newRow("cut down to an engine file's name")
            << QString(MAX_NAME_BYTES - 8, 'a') + ".qlrpart" + QString(20, 'x')
            << QString(MAX_NAME_BYTES - 8, 'a') + "_qlrpart";
        QTest::newRow("short name untouched") << "short.pdf"
                                              << "short.pdf";
    }
    void long_names() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const std::string cleaned = clean_name(name.toStdString());
        QCOMPARE(QString::fromStdString(cleaned), expected);
        // The limit counts UTF-8 bytes, so it is checked on the std::string; the length of the
        // QString would count UTF-16 units.
        QVERIFY(cleaned.size() <= MAX_NAME_BYTES);
        QCOMPARE(clean_name(cleaned), cleaned);
    }

    void content_disposition_data() {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("expected");
        QTest::newRow("quoted") << "attachment; filename=\"a b.pdf\""
                                << "a b.pdf";
        QTest::newRow("token") << "attachment; filename=report.pdf"
                               << "report.pdf";
        // The extended parameter wins although the plain one comes first; the next row swaps the
        // order and expects the same preference.
        QTest::newRow("extended first")
            << "attachment; filename=\"fallback.pdf\"; filename*=UTF-8''%C3%BC%20x.pdf"
            << "\u00fc x.pdf";
        QTest::newRow("extended before plain, either order")
            << "attachment; filename*=UTF-8''%E2%82%AC.txt; filename=\"euro.txt\""
            << "\u20ac.txt";
        // E9 is é in Latin-1 but an incomplete sequence in UTF-8, so the charset label has to be
        // followed. The language tag between the quotes is skipped.
        QTest::newRow("latin-1") << "attachment; filename*=iso-8859-1'en'%E9t%E9.txt"
                                 << "\u00e9t\u00e9.txt";
        // The header itself contains a backslash before the inner quote, and the parser removes
        // just the backslash. The quote stays in the result, so this function does not replace the
        // cleaning done by sanitize_filename.
        QTest::newRow("escaped quote") << "attachment; filename=\"a\\\"b.txt\""
                                       << "a\"b.txt";
        QTest::newRow("folders dropped") << "attachment; filename=\"../../x/evil.sh\""
                                         << "evil.sh";
        QTest::newRow("inline without a name") << "inline"
                                               << "";
        // An unsupported charset with no plain filename beside it gives an empty string, meaning
        // no name, instead of wrongly decoded text.
        QTest::newRow("unknown charset") << "attachment; filename*=koi8-r''%C1.txt"
                                         << "";
        QTest::newRow("case of the parameter") << "attachment; FileName=\"A.TXT\""
                                               << "A.TXT";
    }
    void content_disposition() {
        QFETCH(QString, header);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(name_from_content_disposition(header.toStdString())), expected);
    }

    // A typed URL is sent with its spaces and non-ASCII characters percent-encoded.
    void encoded_url_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        QTest::newRow("spaces") << "http://h/my file.zip?q=a b"
                                << "http://h/my%20file.zip?q=a%20b";
        QTest::newRow("non-ASCII") << "http://h/\u00fc.pdf"
                                   << "http://h/%C3%BC.pdf";
        // An existing percent escape is left as it is; encoding its percent sign again would turn
        // %20 into %2520 and request another file.
        QTest::newRow("already encoded") << "http://h/a%20b.zip"
                                         << "http://h/a%20b.zip";
        QTest::newRow("host left alone") << "http://h\u00e9.example:8080/x y"
                                         << "http://h\u00e9.example:8080/x%20y";
        QTest::newRow("plain") << "https://h/a/b.bin"
                               << "https://h/a/b.bin";
    }
    void encoded_url() {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(encode_url(url.toStdString())), expected);
    }

    // The one rule for an existing target, for the worker and qlr-get alike.
    void target_resolution_data() {
        QTest::addColumn<QStringList>("on_disk");
        QTest::addColumn<QStringList>("held");
        // The action is what the caller has already decided, the answer is what the callback
        // returns if asked. Rows that expect no question use Cancel as the answer, so a needless
        // question would empty the name and fail the row.
        QTest::addColumn<OverwriteAction>("action");
        QTest::addColumn<OverwriteAction>("answer");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("replaces");
        using A = OverwriteAction;
        QTest::newRow("free name") << QStringList{} << QStringList{} << A::Ask << A::Cancel << "r.pdf"
                                   << false;
        QTest::newRow("asked, overwrite")
            << QStringList{"r.pdf"} << QStringList{} << A::Ask << A::Overwrite << "r.pdf" << true;
        QTest::newRow("asked, rename")
            << QStringList{"r.pdf"} << QStringList{} << A::Ask << A::Rename << "r (1).pdf" << false;
        QTest::newRow("asked, cancel")
            << QStringList{"r.pdf"} << QStringList{} << A::Ask << A::Cancel << "" << false;
        QTest::newRow("answer given") << QStringList{"r.pdf", "r (1).pdf"} << QStringList{} << A::Rename
                                      << A::Cancel << "r (2).pdf" << false;
        QTest::newRow("answer for a free name")
            << QStringList{} << QStringList{} << A::Rename << A::Cancel << "r.pdf" << false;
        // A name held by another download is avoided without asking, even though nothing is on
        // disk yet.
        QTest::newRow("held by another download")
            << QStringList{} << QStringList{"r.pdf"} << A::Ask << A::Cancel << "r (1).pdf" << false;
        // A hold outranks Overwrite, and the search for a new name skips held names too: r (1).pdf
        // is not on disk but is held, so the result is r (2).pdf.
        QTest::newRow("overwrite a held name") << QStringList{"r.pdf"} << QStringList{"r.pdf", "r (1).pdf"}
                                               << A::Overwrite << A::Cancel << "r (2).pdf" << false;
    }
    void target_resolution() {
        QFETCH(QStringList, on_disk);
        QFETCH(QStringList, held);
        QFETCH(OverwriteAction, action);
        QFETCH(OverwriteAction, answer);
        QFETCH(QString, expected);
        QFETCH(bool, replaces);
        int asked = 0;
        const auto choice = resolve_target(
            "r.pdf", action,
            [&](const std::string&) {
                ++asked;
                return answer;
            },
            [&](const std::string& n) { return on_disk.contains(QString::fromStdString(n)); },
            [&](const std::string& n) { return held.contains(QString::fromStdString(n)); });
        QCOMPARE(QString::fromStdString(choice.name), expected);
        // The flag describes the chosen name, not the requested one: after a rename it is false
        // although r.pdf exists.
        QCOMPARE(choice.existed, replaces);
        // The user is asked exactly once, and just when the action is Ask and the wanted name is
        // on disk.
        QCOMPARE(asked, action == OverwriteAction::Ask && on_disk.contains("r.pdf") ? 1 : 0);
    }

    void rename_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first free") << "report.pdf" << QStringList{"report.pdf"} << "report (1).pdf";
        QTest::newRow("skips taken") << "report.pdf" << QStringList{"report.pdf", "report (1).pdf"}
                                     << "report (2).pdf";
        // Rows with no files present still expect (1), because next_free_name does not test the
        // original name; the caller calls it once that name is known to be taken.
        QTest::newRow("last dot only") << "archive.tar.gz" << QStringList{} << "archive.tar (1).gz";
        QTest::newRow("leading dot is no extension") << ".profile" << QStringList{} << ".profile (1)";
        QTest::newRow("no extension") << "README" << QStringList{} << "README (1)";
        // The split is at the last dot, giving ..a and .b; the dots at the front do not count as
        // the start of an extension.
        QTest::newRow("dots then extension") << "..a.b" << QStringList{} << "..a (1).b";
    }
    void rename() {
        QFETCH(QString, name);
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        // Each row gets its own directory, which is deleted when the function returns, so files
        // from one row cannot occupy names in another.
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

// Runs the tests with a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(TestFileNaming)
#include "test_file_naming.moc"
