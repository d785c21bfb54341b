// The private hand-off file as QLR takes it: one table of file contents and names against what
// reaches the window, and the listener end to end (a message naming a file gives the URL with its
// session, and the file is gone afterwards).
#include "intake/handoff_file.h"
#include "intake/handoff_message.h"
#include "intake/socket_listener.h"
#include "support/handoff_send.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using Headers = std::vector<std::pair<std::string, std::string>>;
Q_DECLARE_METATYPE(Headers)

namespace {

const QString NAME = QStringLiteral("0123456789abcdef0123456789abcdef.json");
const QString URL = QStringLiteral("http://127.0.0.1/f.zip");

void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

class TestHandoffFile : public QObject {
    Q_OBJECT

private slots:
    void take_data();
    void take();
    void stale_files();
    void message_form();
    void listener_passes_the_session();
};

void TestHandoffFile::take_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<QString>("filename");
    const QByteArray full =
        R"({"url": "http://127.0.0.1/f.zip", "headers": {"Cookie": "sid=1; b=2", )"
        R"("Referer": "http://127.0.0.1/page", "User-Agent": "UA/1"}, "filename": "f.zip"})";
    const Headers all{{"Cookie", "sid=1; b=2"}, {"Referer", "http://127.0.0.1/page"}, {"User-Agent", "UA/1"}};
    QTest::newRow("whole session") << NAME << full << true << all << "f.zip";
    QTest::newRow("written for another URL")
        << NAME << QByteArray(R"({"url": "http://127.0.0.1/other", "headers": {"Cookie": "a=1"}})") << false
        << Headers{} << "";
    QTest::newRow("names not ours are not read") << "../downloads.json" << full << false << Headers{} << "";
    QTest::newRow("upper-case name") << "0123456789ABCDEF0123456789abcdef.json" << full << false << Headers{}
                                     << "";
    QTest::newRow("not JSON") << NAME << QByteArray("Cookie: a=1") << false << Headers{} << "";
    QTest::newRow("header names in any case, others dropped")
        << NAME
        << QByteArray(R"({"url": "http://127.0.0.1/f.zip", "headers": {"cookie": "a=1", "COOKIE": "b=2", )"
                      R"("Host": "evil", "Range": "bytes=0-1", "user-agent": "UA"}})")
        << true << Headers{{"Cookie", "a=1"}, {"User-Agent", "UA"}} << "";
    QTest::newRow("values with line breaks or NUL dropped")
        << NAME
        << QByteArray(R"({"url": "http://127.0.0.1/f.zip", "headers": {"Cookie": "a=1\r\nX-Evil: 1", )"
                      R"("Referer": "http://h/\u0000", "User-Agent": ["UA"]}})")
        << true << Headers{} << "";
    QTest::newRow("suggested name without folders")
        << NAME
        << QByteArray(R"({"url": "http://127.0.0.1/f.zip", "headers": {}, "filename": "..\\..\\x.exe"})")
        << true << Headers{} << "x.exe";
    QTest::newRow("a name that is only dots")
        << NAME << QByteArray(R"({"url": "http://127.0.0.1/f.zip", "filename": "a/.."})") << true << Headers{}
        << "";
}

void TestHandoffFile::take() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, taken);
    QFETCH(Headers, headers);
    QFETCH(QString, filename);
    QTemporaryDir dir;
    const QString folder = dir.filePath("Plindor/handoff");
    QVERIFY(QDir().mkpath(folder));
    const QString path = QDir::cleanPath(folder + '/' + name);
    write(path, content);
    // Read without taking it first, as a QLR started by the host with the file's name alone does.
    const auto file_url = handoff_file_url(folder, name);
    QVERIFY(QFile::exists(path));
    const bool ours = is_handoff_file_name(name.toStdString()) && content.startsWith("{\"url\"");
    QCOMPARE(file_url.has_value(), ours);
    if (file_url)
        QCOMPARE(*file_url, QString::fromUtf8(
                                QJsonDocument::fromJson(content).object().value("url").toString().toUtf8()));
    const auto session = take_handoff_file(folder, name, URL);
    QCOMPARE(session.has_value(), taken);
    if (session) {
        QCOMPARE(session->headers, headers);
        QCOMPARE(QString::fromStdString(session->suggested_filename), filename);
    }
    // A file of ours is gone whatever it held; anything else is never touched.
    QCOMPARE(QFile::exists(path), !is_handoff_file_name(name.toStdString()));
}

void TestHandoffFile::stale_files() {
    QTemporaryDir dir;
    const QString old_file = dir.filePath("ffffffffffffffffffffffffffffffff.json");
    const QString new_file = dir.filePath(NAME);
    const QString other = dir.filePath("notes.json");
    for (const QString& p : {old_file, new_file, other})
        write(p, "{}");
    QFile f(old_file);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    f.close();
    remove_stale_handoff_files(dir.path());
    QVERIFY(!QFile::exists(old_file));
    QVERIFY(QFile::exists(new_file));
    QVERIFY(QFile::exists(other));
}

void TestHandoffFile::message_form() {
    QCOMPARE(QByteArray::fromStdString(make_handoff_message("http://h/\xc3\xa9", NAME.toStdString())),
             "{\"url\": \"http://h/\\u00e9\", \"handoff\": \"" + NAME.toUtf8() + "\"}");
    const QByteArray plain = "{\"url\": \"http://h/\"}";
    QCOMPARE(QByteArray::fromStdString(make_handoff_message("http://h/", "")), plain);
}

void TestHandoffFile::listener_passes_the_session() {
    QTemporaryDir dir;
    const QString folder = dir.filePath("handoff");
    QVERIFY(QDir().mkpath(folder));
    write(folder + '/' + NAME, R"({"url": "http://127.0.0.1/f.zip", "headers": {"Cookie": "sid=S3CR3T"}})");

    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress(QHostAddress::LocalHost), 0));
        port = probe.serverPort();
    }
    SocketListener listener(port);
    listener.handoff_dir = folder;
    QSignalSpy urls(&listener, &SocketListener::new_url_received);
    listener.start();
    // Read from the flag: the signal may come before a wait could begin on a loaded machine.
    QTRY_VERIFY_WITH_TIMEOUT(listener.is_listening, 5000);

    const auto send = [port](const std::string& message) {
        QCOMPARE(send_handoff(port, QByteArray::fromStdString(message)), loopback::SendResult::Sent);
    };
    // The same name a second time finds nothing: the file was read once and deleted.
    send(make_handoff_message(URL.toStdString(), NAME.toStdString()));
    send(make_handoff_message(URL.toStdString(), NAME.toStdString()));
    // A name that is no hand-off file changes nothing for the URL.
    send(make_handoff_message(URL.toStdString(), "../settings.json"));
    QTRY_COMPARE_WITH_TIMEOUT(urls.size(), 3, 5000);
    listener.stop();
    QVERIFY(listener.wait(5000));

    const auto session_at = [&](int i) { return urls.at(i).at(1).value<BrowserSession>(); };
    QCOMPARE(urls.at(0).at(0).toString(), URL);
    QCOMPARE(session_at(0).headers, (Headers{{"Cookie", "sid=S3CR3T"}}));
    QVERIFY(session_at(1).empty());
    QVERIFY(session_at(2).empty());
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
}

QTEST_GUILESS_MAIN(TestHandoffFile)
#include "test_handoff_file.moc"
