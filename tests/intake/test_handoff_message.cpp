#include "intake/handoff_message.h"
#include "intake/handoff_parse.h"

#include <QTest>

// The senders' bytes and the listener's reading of a message.
class TestHandoffMessage : public QObject {
    Q_OBJECT
private slots:
    void senders_form_data();
    void senders_form();
    void parse_data();
    void parse();
};

void TestHandoffMessage::senders_form_data() {
    QTest::addColumn<QByteArray>("url"); // UTF-8
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("plain, / unescaped") << QByteArray("https://example.com/a/b?x=1&y=2#f")
                                        << QByteArray(R"({"url": "https://example.com/a/b?x=1&y=2#f"})");
    QTest::newRow("empty") << QByteArray() << QByteArray(R"({"url": ""})");
    QTest::newRow("quote and backslash") << QByteArray(R"(a"b\c)") << QByteArray(R"({"url": "a\"b\\c"})");
    QTest::newRow("short escapes") << QByteArray("\n\r\t\b\f") << QByteArray(R"({"url": "\n\r\t\b\f"})");
    QTest::newRow("other controls and DEL") << QByteArray("\x01\x1f\x7f", 3) + QByteArray(1, '\0')
                                            << QByteArray(R"({"url": "\u0001\u001f\u007f\u0000"})");
    QTest::newRow("printable edges") << QByteArray(" ~<>&'") << QByteArray(R"({"url": " ~<>&'"})");
    QTest::newRow("two-byte") << QByteArray("caf\xc3\xa9") << QByteArray(R"({"url": "caf\u00e9"})");
    QTest::newRow("three-byte, lower-case hex")
        << QByteArray("\xe2\x82\xac\xef\xbf\xbf") << QByteArray(R"({"url": "\u20ac\uffff"})");
    QTest::newRow("beyond U+FFFF") << QByteArray("x\xf0\x9f\x98\x80y\xf0\x90\x80\x80")
                                   << QByteArray(R"({"url": "x\ud83d\ude00y\ud800\udc00"})");
    QTest::newRow("U+10FFFF") << QByteArray("\xf4\x8f\xbf\xbf") << QByteArray(R"({"url": "\udbff\udfff"})");
    QTest::newRow("broken UTF-8 still well-formed")
        << QByteArray("a\xff\xc3") << QByteArray(R"({"url": "a\ufffd\ufffd"})");
}

void TestHandoffMessage::senders_form() {
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, message);
    const std::string written = make_handoff_message(url.toStdString());
    QCOMPARE(QByteArray::fromStdString(written), message);
    QCOMPARE(written.size(), escape_handoff_string(url.toStdString()).size() - 2 + 11);
    for (unsigned char c : written)
        QVERIFY2(c >= 32 && c <= 126, "only printable ASCII on the wire");
    // Whatever was valid text comes back unchanged through the listener's reading; a NUL is the
    // one character the listener refuses (see parse).
    if (QString::fromUtf8(url).toUtf8() == url && !url.contains('\0')) {
        const auto request = parse_handoff_message(QByteArray::fromStdString(written));
        QVERIFY(request);
        QCOMPARE(request->url.toUtf8(), url);
        QVERIFY(!request->video);
    }
}

void TestHandoffMessage::parse_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("video");
    QTest::addColumn<bool>("show");
    QTest::addColumn<bool>("quit");

    auto row = [](const char* name, const QByteArray& bytes, bool accepted, const QString& url = {},
                  bool video = false, bool show = false, bool quit = false) {
        QTest::newRow(name) << bytes << accepted << url << video << show << quit;
    };

    row("senders' form", R"({"url": "https://e.com/a.zip"})", true, "https://e.com/a.zip");
    row("compact, other members", R"({"other":[1,{"x":null}],"url":"u"})", true, "u");
    row("empty url", R"({"url": ""})", true, "");
    row("white space around", " \r\n\t{\"url\": \"u\"}\n ", true, "u");
    row("raw UTF-8 text", "{\"url\": \"caf\xc3\xa9\"}", true, QString::fromUtf8("caf\xc3\xa9"));
    row("escaped pair", R"({"url": "\ud83d\ude00"})", true, QString::fromUtf8("\xf0\x9f\x98\x80"));
    row("url not trimmed", R"({"url": "  a b  "})", true, "  a b  ");

    // "video": Python-style truthiness.
    row("video true", R"({"url": "u", "video": true})", true, "u", true);
    row("video 1", R"({"url": "u", "video": 1})", true, "u", true);
    row("video -1", R"({"url": "u", "video": -1})", true, "u", true);
    row("video 0.5", R"({"url": "u", "video": 0.5})", true, "u", true);
    row("video huge", R"({"url": "u", "video": 18446744073709551615})", true, "u", true);
    row("video \"false\"", R"({"url": "u", "video": "false"})", true, "u", true);
    row("video \"0\"", R"({"url": "u", "video": "0"})", true, "u", true);
    row("video [0]", R"({"url": "u", "video": [0]})", true, "u", true);
    row("video {a:0}", R"({"url": "u", "video": {"a": 0}})", true, "u", true);
    row("video false", R"({"url": "u", "video": false})", true, "u", false);
    row("video null", R"({"url": "u", "video": null})", true, "u", false);
    row("video 0", R"({"url": "u", "video": 0})", true, "u", false);
    row("video 0.0", R"({"url": "u", "video": 0.0})", true, "u", false);
    row("video -0e5", R"({"url": "u", "video": -0e5})", true, "u", false);
    row("video \"\"", R"({"url": "u", "video": ""})", true, "u", false);
    row("video []", R"({"url": "u", "video": []})", true, "u", false);
    row("video {}", R"({"url": "u", "video": {}})", true, "u", false);

    // A second start without a URL asks for the window; a URL wins over it.
    row("show", QByteArray::fromStdString(make_show_message()), true, "", false, true);
    row("show 1", R"({"show": 1})", true, "", false, true);
    row("show false", R"({"show": false})", false);
    row("show null", R"({"show": null})", false);
    row("show with a url", R"({"url": "u", "show": true})", true, "u");
    // An installer asks the program to quit; a URL wins over that too, and quitting over the window.
    row("quit", QByteArray::fromStdString(make_quit_message()), true, "", false, false, true);
    row("quit 1", R"({"quit": 1})", true, "", false, false, true);
    row("quit false", R"({"quit": false})", false);
    row("quit false, show", R"({"quit": false, "show": true})", true, "", false, true);
    row("quit and show", R"({"show": true, "quit": true})", true, "", false, false, true);
    row("quit with a url", R"({"url": "u", "quit": true})", true, "u");

    // Ignored.
    row("empty input", "", false);
    row("array", R"(["u"])", false);
    row("string", R"("u")", false);
    row("number", "3", false);
    row("null", "null", false);
    row("no url", R"({"link": "u"})", false);
    row("url number", R"({"url": 3})", false);
    row("url null", R"({"url": null})", false);
    row("url object", R"({"url": {}})", false);
    row("url array", R"({"url": ["u"]})", false);
    row("not JSON", "https://e.com/a.zip", false);
    row("cut short", R"({"url": "u")", false);
    row("text after object", R"({"url": "u"} x)", false);
    row("second object", R"({"url": "u"}{})", false);
    row("NUL after object", QByteArray("{\"url\": \"u\"}\0", 13), false);
    row("byte-order mark", "\xef\xbb\xbf{\"url\": \"u\"}", false);
    row("invalid byte", "{\"url\": \"a\xff\"}", false);
    row("overlong slash", "{\"url\": \"a\xc0\xaf\"}", false);
    row("encoded surrogate", "{\"url\": \"a\xed\xa0\x80\"}", false);
    row("truncated sequence", "{\"url\": \"a\xe2\x82\"}", false);
    row("lone surrogate escape", R"({"url": "\ud800"})", false);
    // A URL cut at a NUL would be fetched short and saved under a name taken from after it.
    row("escaped NUL in url", R"({"url": "http://a/x\u0000.exe"})", false);
    row("escaped NUL at the start", R"({"url": "\u0000"})", false);
    row("escaped NUL elsewhere", R"({"url": "u", "note": "\u0000"})", true, "u");
    row("single quotes", R"({'url': 'u'})", false);
}

void TestHandoffMessage::parse() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    QFETCH(QString, url);
    QFETCH(bool, video);
    QFETCH(bool, show);
    QFETCH(bool, quit);
    const auto request = parse_handoff_message(bytes);
    QCOMPARE(request.has_value(), accepted);
    if (request) {
        QCOMPARE(request->url, url);
        QCOMPARE(request->video, video);
        QCOMPARE(request->show, show);
        QCOMPARE(request->quit, quit);
    }
}

QTEST_APPLESS_MAIN(TestHandoffMessage)
#include "test_handoff_message.moc"
