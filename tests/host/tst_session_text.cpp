// The host's text rules for the extension's messages, as tables: the cookies masked in the log
// line, the hand-off file's text, the session members taken, and the answer frame.
#include <QTest>

#include <cstring>

#include "host/session_text.h"

using json = nlohmann::ordered_json;

class TestSessionText : public QObject {
    Q_OBJECT

private slots:
    void mask_data();
    void mask();
    void handoff_file();
    void answers();
};

void TestSessionText::mask_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("masked");
    QTest::newRow("cookies") << QByteArray(R"({"url": "http://h/", "cookies": "sid=s3cr3t; a=b"})")
                             << QByteArray(R"({"url": "http://h/", "cookies": "***"})");
    QTest::newRow("no space, escapes inside") << QByteArray(R"({"cookies":"a=\"q\\\" s3cr3t","url":"x"})")
                                              << QByteArray(R"({"cookies":"***","url":"x"})");
    QTest::newRow("key spelled with an escape")
        << QByteArray(R"({"cook\u0069es": "s3cr3t"})") << QByteArray(R"({"cook\u0069es": "***"})");
    QTest::newRow("frame cut inside the value")
        << QByteArray(R"({"cookies": "s3cr)") << QByteArray(R"({"cookies": "***")");
    QTest::newRow("the word as a value is no key")
        << QByteArray(R"({"referrer": "cookies", "user_agent": "UA"})")
        << QByteArray(R"({"referrer": "cookies", "user_agent": "UA"})");
    QTest::newRow("other members unchanged") << QByteArray(R"({"url": "http://h/f", "filename": "f.zip"})")
                                             << QByteArray(R"({"url": "http://h/f", "filename": "f.zip"})");
    QTest::newRow("not JSON at all") << QByteArray("cookies: s3cr3t") << QByteArray("cookies: s3cr3t");
}

void TestSessionText::mask() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, masked);
    QCOMPARE(QByteArray::fromStdString(mask_session_secrets(text.toStdString())), masked);
}

void TestSessionText::handoff_file() {
    const json message = json::parse(R"({"url": "http://h/f", "cookies": "sid=1", "referrer": "http://h/p", )"
                                     R"("user_agent": "UA/1", "filename": "f.zip", "other": 1})");
    const SessionMembers s = session_members(message);
    QCOMPARE(QByteArray::fromStdString(handoff_file_text("http://h/f", s)),
             QByteArray(R"({"url":"http://h/f","headers":{"Cookie":"sid=1","Referer":"http://h/p",)"
                        R"("User-Agent":"UA/1"},"filename":"f.zip"})"));
    // Members of the wrong type are no session; a message with none writes no file.
    const SessionMembers none =
        session_members(json::parse(R"({"url": "x", "cookies": 5, "referrer": null})"));
    QVERIFY(none.empty());
    SessionMembers cookie_only;
    cookie_only.cookies = "a=1";
    QCOMPARE(QByteArray::fromStdString(handoff_file_text("x", cookie_only)),
             QByteArray(R"({"url":"x","headers":{"Cookie":"a=1"}})"));
    const json status = json::parse("{\"query\": \"status\"}");
    const json status_with_url = json::parse("{\"query\": \"status\", \"url\": \"http://h/\"}");
    const json not_status = json::parse("{\"query\": 1}");
    QVERIFY(is_status_query(status));
    QVERIFY(!is_status_query(status_with_url));
    QVERIFY(!is_status_query(not_status));
}

void TestSessionText::answers() {
    const std::string frame = answer_frame(make_answer("failed", "QLR not found"));
    QVERIFY(frame.size() > 4);
    std::int32_t length = 0;
    std::memcpy(&length, frame.data(), 4);
    QCOMPARE(std::size_t(length), frame.size() - 4);
    QCOMPARE(QByteArray::fromStdString(frame.substr(4)),
             QByteArray(R"({"result":"failed","error":"QLR not found"})"));
    QCOMPARE(QByteArray::fromStdString(answer_frame(make_answer("delivered")).substr(4)),
             QByteArray(R"({"result":"delivered"})"));
}

QTEST_GUILESS_MAIN(TestSessionText)
#include "tst_session_text.moc"
