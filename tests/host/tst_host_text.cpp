// The host's pure text rules as tables: the list form of a command, the Windows command-line
// quoting, password masking, UTF-8 checking and the time stamp.
#include <QTest>

#include "host/host_text.h"

class TestHostText : public QObject {
    Q_OBJECT

private slots:
    void list_item_data();
    void list_item();
    void windows_command_line_data();
    void windows_command_line();
    void mask_data();
    void mask();
    void utf8_data();
    void utf8();
    void timestamp();
};

void TestHostText::list_item_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("quoted");
    QTest::newRow("windows path") << QByteArray("C:\\Apps\\QLR.exe") << QByteArray("'C:\\\\Apps\\\\QLR.exe'");
    QTest::newRow("empty") << QByteArray("") << QByteArray("''");
    QTest::newRow("single quote") << QByteArray("it's") << QByteArray("\"it's\"");
    QTest::newRow("both quotes") << QByteArray("'\"") << QByteArray("'\\'\"'");
    QTest::newRow("double quote only") << QByteArray("a\"b") << QByteArray("'a\"b'");
    QTest::newRow("single quote and backslash") << QByteArray("'\\") << QByteArray("\"'\\\\\"");
    QTest::newRow("tab, LF, CR") << QByteArray("\t\n\r") << QByteArray("'\\t\\n\\r'");
    QTest::newRow("other control") << QByteArray("\x01\x1f\x7f", 3) << QByteArray("'\\x01\\x1f\\x7f'");
    QTest::newRow("NUL") << QByteArray("a\0b", 3) << QByteArray("'a\\x00b'");
    QTest::newRow("printable non-ASCII") << QByteArray("\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80")
                                         << QByteArray("'\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80'");
    QTest::newRow("C1 control and no-break space")
        << QByteArray("\xc2\x85\xc2\xa0") << QByteArray("'\\x85\\xa0'");
    QTest::newRow("format and line separator")
        << QByteArray("\xe2\x80\x8b\xe2\x80\xa8") << QByteArray("'\\u200b\\u2028'");
    QTest::newRow("unassigned and private use beyond U+FFFF")
        << QByteArray("\xf3\xb0\x80\x80\xf4\x8f\xbf\xbf") << QByteArray("'\\U000f0000\\U0010ffff'");
    QTest::newRow("undecodable byte") << QByteArray("a\xff") << QByteArray("'a\\udcff'");
}

void TestHostText::list_item() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, quoted);
    QCOMPARE(QByteArray::fromStdString(quote_list_item(text.toStdString())), quoted);
}

void TestHostText::windows_command_line_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("line");
    QTest::newRow("plain") << QStringList{"C:\\A\\QLR.exe", "http://h/"} << "C:\\A\\QLR.exe http://h/";
    QTest::newRow("space in path") << QStringList{"C:\\Program Files\\QLR.exe"}
                                   << "\"C:\\Program Files\\QLR.exe\"";
    QTest::newRow("empty") << QStringList{"a", ""} << "a \"\"";
    QTest::newRow("tab") << QStringList{"a\tb"} << "\"a\tb\"";
    QTest::newRow("quote") << QStringList{"a\"b"} << "a\\\"b";
    QTest::newRow("backslashes before quote") << QStringList{"a\\\\\"b"} << "a\\\\\\\\\\\"b";
    QTest::newRow("backslashes elsewhere") << QStringList{"a\\\\b\\"} << "a\\\\b\\";
    QTest::newRow("trailing backslashes, quoted") << QStringList{"a b\\\\"} << "\"a b\\\\\\\\\"";
}

void TestHostText::windows_command_line() {
    QFETCH(QStringList, args);
    QFETCH(QString, line);
    std::vector<std::string> v;
    for (const QString& a : args)
        v.push_back(a.toStdString());
    QCOMPARE(QString::fromStdString(join_windows_command_line(v)), line);
}

void TestHostText::mask_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("masked");
    QTest::newRow("plain") << QByteArray("URL received: http://u:pw@h/x")
                           << QByteArray("URL received: http://u:***@h/x");
    QTest::newRow("no path") << QByteArray("ftp://u:pw@h") << QByteArray("ftp://u:***@h");
    QTest::newRow("port and query") << QByteArray("https://u:p@h:8080?q=a@b")
                                    << QByteArray("https://u:***@h:8080?q=a@b");
    QTest::newRow("at sign in the password")
        << QByteArray("http://u:p@ss@h/") << QByteArray("http://u:***@h/");
    QTest::newRow("quote in the password, list form")
        << QByteArray("[\"/QLR\", \"http://u:pa'ss@h/\"]") << QByteArray("[\"/QLR\", \"http://u:***@h/\"]");
    QTest::newRow("list form") << QByteArray("['/QLR', 'http://u:pw@h/f']")
                               << QByteArray("['/QLR', 'http://u:***@h/f']");
    QTest::newRow("JSON message") << QByteArray("{\"url\": \"http://u:pw@h\"}")
                                  << QByteArray("{\"url\": \"http://u:***@h\"}");
    QTest::newRow("JSON-escaped slashes") << QByteArray("{\"url\": \"http:\\/\\/u:pw@h\\/x\"}")
                                          << QByteArray("{\"url\": \"http:\\/\\/u:***@h\\/x\"}");
    QTest::newRow("IPv6 host") << QByteArray("http://u:pw@[::1]:80/") << QByteArray("http://u:***@[::1]:80/");
    QTest::newRow("two URLs") << QByteArray("http://a:1@h/ http://b:2@k/")
                              << QByteArray("http://a:***@h/ http://b:***@k/");
    QTest::newRow("user only") << QByteArray("http://u@h:80/") << QByteArray("http://u@h:80/");
    QTest::newRow("empty password") << QByteArray("http://u:@h/") << QByteArray("http://u:@h/");
    QTest::newRow("port, at sign in the path")
        << QByteArray("http://h:80/a@b:c") << QByteArray("http://h:80/a@b:c");
    QTest::newRow("at sign after the URL") << QByteArray("http://h:80 x@y") << QByteArray("http://h:80 x@y");
    QTest::newRow("no URL") << QByteArray("a:b@c ://") << QByteArray("a:b@c ://");
    // The raw message as the "Received message" line shows it: JSON escapes hide nothing.
    QTest::newRow("escaped at sign") << QByteArray(R"({"url": "http://user:secret\u0040host/x"})")
                                     << QByteArray(R"({"url": "http://user:***\u0040host/x"})");
    QTest::newRow("escaped colon") << QByteArray(R"({"url": "http://user\u003Asecret@host/"})")
                                   << QByteArray(R"({"url": "http://user\u003A***@host/"})");
    QTest::newRow("escaped separator and slashes")
        << QByteArray(R"({"url": "http\u003a\/\/u:pw\u0040h\u002fx"})")
        << QByteArray(R"({"url": "http\u003a\/\/u:***\u0040h\u002fx"})");
    QTest::newRow("escaped letters in the password")
        << QByteArray(R"({"url": "http://u:p\u00e9w@h/"})") << QByteArray(R"({"url": "http://u:***@h/"})");
    QTest::newRow("backslash in the password")
        << QByteArray(R"(URL received: http://u:p\w@h/)") << QByteArray("URL received: http://u:***@h/");
    // Many starts of a URL before the one that matters.
    QTest::newRow("many scheme separators") << QByteArray("a://").repeated(20000) + "http://u:pw@h/"
                                            << QByteArray("a://").repeated(20000) + "http://u:***@h/";
}

void TestHostText::mask() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, masked);
    QCOMPARE(QByteArray::fromStdString(mask_url_passwords(text.toStdString())), masked);
}

void TestHostText::utf8_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ASCII and all lengths") << QByteArray("a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80") << true;
    QTest::newRow("highest") << QByteArray("\xf4\x8f\xbf\xbf") << true;
    QTest::newRow("lone continuation") << QByteArray("\x80") << false;
    QTest::newRow("overlong") << QByteArray("\xc0\xaf") << false;
    QTest::newRow("overlong three bytes") << QByteArray("\xe0\x80\xaf") << false;
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
    QTest::newRow("truncated") << QByteArray("a\xe4\xb8") << false;
}

void TestHostText::utf8() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QCOMPARE(utf8_error(bytes.toStdString()).empty(), valid);
}

void TestHostText::timestamp() {
    QCOMPARE(QString::fromStdString(format_timestamp({2026, 3, 7, 9, 5, 1, 42})),
             "2026-03-07 09:05:01.000042");
    QCOMPARE(QString::fromStdString(format_timestamp({2026, 12, 31, 23, 59, 59, 0})), "2026-12-31 23:59:59");
}

QTEST_GUILESS_MAIN(TestHostText)
#include "tst_host_text.moc"
