#include "intake/handoff_message.h"
#include "intake/socket_listener.h"
#include "support/handoff_send.h"
#ifndef Q_OS_WIN
#include "support/other_user.h"
#endif

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTest>
#include <memory>
#include <vector>

#ifdef Q_OS_WIN
#include <io.h>
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

constexpr int SILENT_MS = 300; // the listener's bound on a silent client, short for the tests
constexpr int WAIT_MS = 5000;  // how long a test waits for an expected event
// A stop counts as prompt well below the 60 s bound a held client has, with room for a loaded machine.
constexpr int PROMPT_MS = 3000;

quint16 free_port() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    return probe.serverPort();
}

// A message on the wire as QLR's senders send it; true once the listener has given its verdict.
// Waiting for it keeps the messages in the order they were sent.
bool send_bytes(quint16 port, const QByteArray& bytes) {
    const auto r = send_handoff(port, bytes, WAIT_MS);
    return r == loopback::SendResult::Sent || r == loopback::SendResult::Rejected;
}

QByteArray message(const QString& url) {
    return QByteArray::fromStdString(make_handoff_message(url.toStdString()));
}

// Closes a connected socket with a reset instead of an orderly close.
void reset_connection(QTcpSocket& socket) {
    const auto fd = socket.socketDescriptor();
    linger hard{};
    hard.l_onoff = 1;
    hard.l_linger = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
    socket.abort();
}

// Captures what the listener writes to the console while it lives.
class StderrCapture {
public:
    StderrCapture() {
        file.open();
        std::fflush(stderr);
        saved = ::dup(2);
        ::dup2(file.handle(), 2);
    }
    QByteArray finish() {
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        file.seek(0);
        return file.readAll();
    }

private:
    QTemporaryFile file;
    int saved = -1;
};

#ifndef Q_OS_WIN
// A connected client that sends nothing; -1 when it could not connect.
int idle_client(quint16 port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    pollfd p{fd, POLLOUT, 0};
    int error = -1;
    socklen_t len = sizeof error;
    if (::poll(&p, 1, WAIT_MS) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 ||
        error != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the listener has closed the client's connection (or reset it).
bool closed_by_listener(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}
#endif

} // namespace

class TestSocketListener : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void messages_in_sequence();
    void whole_messages_up_to_the_limit();
    void silent_and_reset_clients();
    void idle_flood_drops_the_oldest();
    void message_from_another_user_is_refused();
    void flood_of_messages_is_paced();
    void batch_handed_over_one_by_one_gets_through();
    void stop_while_idle_or_held();
    void port_already_taken();

private:
    void start_listener(int silent_ms = SILENT_MS, HandoffPace pace = {});
    // Sends a final marker and waits for it: every event before it has then been delivered.
    void drain();

    quint16 port = 0;
    std::unique_ptr<SocketListener> listener;
    QStringList events; // "url <text>", "video <text>", "show" or "quit", in the order handled here
};

void TestSocketListener::init() {
    port = free_port();
    QVERIFY(port != 0);
    events.clear();
}

void TestSocketListener::cleanup() {
    if (listener) {
        listener->stop();
        QVERIFY(listener->wait(WAIT_MS));
        listener.reset();
    }
}

void TestSocketListener::start_listener(int silent_ms, HandoffPace pace) {
    listener = std::make_unique<SocketListener>(port);
    listener->silent_client_timeout_ms = silent_ms;
    listener->pace = pace;
    QThread* here = QThread::currentThread();
    connect(listener.get(), &SocketListener::new_url_received, this, [this, here](const QString& url) {
        QCOMPARE(QThread::currentThread(), here);
        events << "url " + url;
    });
    connect(listener.get(), &SocketListener::new_video_url_received, this, [this, here](const QString& url) {
        QCOMPARE(QThread::currentThread(), here);
        events << "video " + url;
    });
    connect(listener.get(), &SocketListener::show_requested, this, [this, here] {
        QCOMPARE(QThread::currentThread(), here);
        events << "show";
    });
    connect(listener.get(), &SocketListener::quit_requested, this, [this, here] {
        QCOMPARE(QThread::currentThread(), here);
        events << "quit";
    });
    listener->start();
    // Read from the flag: the signal may come before a wait could begin on a loaded machine.
    QTRY_VERIFY_WITH_TIMEOUT(listener->is_listening, WAIT_MS);
}

void TestSocketListener::drain() {
    // Taken at the latest once the queue in front of it has had its turn.
    QElapsedTimer waited;
    waited.start();
    while (send_handoff(port, message("drain")) != loopback::SendResult::Sent) {
        QVERIFY2(waited.elapsed() < WAIT_MS, "the marker was never taken");
        QTest::qWait(50);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty() && events.last() == "url drain", WAIT_MS);
    events.removeLast();
}

void TestSocketListener::messages_in_sequence() {
    start_listener();
    const QString euro = QString::fromUtf8("https://example.com/\xe2\x82\xac/\xf0\x9f\x98\x80.zip");
    // Each message and whether the listener takes it: a sender learns that from the close.
    const QList<std::pair<QByteArray, bool>> sent{
        {message("https://example.com/a.zip"), true},
        {R"(["https://example.com/array.zip"])", false},
        {message("https://www.youtube.com/watch?v=abc&list=PL"), true},
        {"{\"url\": \"https://example.com/\xff.zip\"}", false},
        {R"({"url": "https://example.com/b.zip", "video": true})", true},
        {QByteArray(), true}, // opened and closed without data
        {R"({"url": 42})", false},
        {message(""), true},
        {"\xef\xbb\xbf" + message("https://example.com/bom.zip"), false},
        {R"({"url": "https://youtu.be/x", "video": 0})", true},
        {message("https://example.com/c.zip") + " trailing", false},
        {" \n" + message(euro) + "\r\n", true},
        {R"({"url": "https://example.com/d.zip", "video": "false"})", true},
        {QByteArray::fromStdString(make_show_message()), true},
        {R"({"show": false})", false},
        {QByteArray::fromStdString(make_quit_message()), true},
    };
    for (const auto& [bytes, taken] : sent) {
        const auto result = send_handoff(port, bytes, WAIT_MS);
        QVERIFY2(result == (taken ? loopback::SendResult::Sent : loopback::SendResult::Rejected),
                 bytes.constData());
    }
    drain();
    const QStringList expected{
        "url https://example.com/a.zip",
        "video https://www.youtube.com/watch?v=abc&list=PL", // passed on as received, not cleaned
        "video https://example.com/b.zip",
        "url ",
        "video https://youtu.be/x",
        "url " + euro,
        "video https://example.com/d.zip",
        "show",
        "quit",
    };
    QCOMPARE(events, expected);
}

void TestSocketListener::whole_messages_up_to_the_limit() {
    start_listener(WAIT_MS);
    const auto of_size = [](int total) {
        return message("https://example.com/" + QString(total - 11 - 20, u'a'));
    };
    const int limit = SocketListener::MAX_MESSAGE_BYTES;
    QCOMPARE(of_size(limit).size(), limit);
    // A signed URL of several KB (once cut at 4,096 bytes and lost), the most, and one byte more.
    QCOMPARE(send_handoff(port, of_size(8000)), loopback::SendResult::Sent);
    QCOMPARE(send_handoff(port, of_size(limit)), loopback::SendResult::Sent);
    QCOMPARE(send_handoff(port, of_size(limit + 1)), loopback::SendResult::Rejected);
    QCOMPARE(send_handoff(port, message("https://example.com/pad.zip") + QByteArray(5000, ' ')),
             loopback::SendResult::Sent);

    // A message in two writes with a pause between them is read whole.
    QTcpSocket split;
    split.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    QVERIFY(split.waitForConnected(WAIT_MS));
    const QByteArray whole = message("https://example.com/split.zip");
    split.write(whole.left(10));
    QVERIFY(split.waitForBytesWritten(WAIT_MS));
    QTest::qWait(200);
    split.write(whole.mid(10));
    QVERIFY(split.waitForBytesWritten(WAIT_MS));
#ifdef Q_OS_WIN
    ::shutdown(SOCKET(split.socketDescriptor()), SD_SEND);
#else
    ::shutdown(split.socketDescriptor(), SHUT_WR);
#endif
    QVERIFY(split.waitForDisconnected(WAIT_MS));

    drain();
    QCOMPARE(events, (QStringList{"url " + QString::fromLatin1(of_size(8000).mid(9, 8000 - 11)),
                                  "url " + QString::fromLatin1(of_size(limit).mid(9, limit - 11)),
                                  "url https://example.com/pad.zip", "url https://example.com/split.zip"}));
}

void TestSocketListener::silent_and_reset_clients() {
    start_listener();
    // A silent client holds the listener only for its bound; the one behind it is then served.
    QTcpSocket silent;
    silent.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    QVERIFY(silent.waitForConnected(WAIT_MS));

    // Clients that reset while they wait in the queue, one of them after a partial message.
    QTcpSocket reset_empty, reset_partial;
    reset_empty.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    reset_partial.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    QVERIFY(reset_empty.waitForConnected(WAIT_MS));
    QVERIFY(reset_partial.waitForConnected(WAIT_MS));
    reset_empty.write("{");
    reset_partial.write("{\"url\": \"https://e");
    QVERIFY(reset_partial.waitForBytesWritten(WAIT_MS));
    reset_connection(reset_empty);
    reset_connection(reset_partial);

    QElapsedTimer clock;
    clock.start();
    QVERIFY(send_bytes(port, message("https://example.com/after.zip")));
    QTRY_COMPARE_WITH_TIMEOUT(events, QStringList{"url https://example.com/after.zip"}, WAIT_MS);
    QVERIFY2(clock.elapsed() < 4 * SILENT_MS + 1000, qPrintable(QString::number(clock.elapsed())));

    // The listener closed the silent connection; what it sends later is never read.
    QVERIFY(silent.state() == QAbstractSocket::UnconnectedState || silent.waitForDisconnected(WAIT_MS));

    // A message that never ends is refused once the bound has passed.
    QTcpSocket unfinished;
    unfinished.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    QVERIFY(unfinished.waitForConnected(WAIT_MS));
    unfinished.write(message("https://example.com/never-ends.zip"));
    QVERIFY(unfinished.waitForBytesWritten(WAIT_MS));
    QVERIFY(unfinished.waitForDisconnected(WAIT_MS));

    // A client that resets while the listener waits on it ends that connection only.
    QTcpSocket reset_live;
    reset_live.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    QVERIFY(reset_live.waitForConnected(WAIT_MS));
    reset_connection(reset_live);
    drain();
    QVERIFY(listener->isRunning());
    QCOMPARE(events, QStringList{"url https://example.com/after.zip"});
}

void TestSocketListener::idle_flood_drops_the_oldest() {
#ifdef Q_OS_WIN
    QSKIP("the idle clients are raw POSIX sockets");
#else
    // 2,000 idle clients, each of which could hold the channel for a minute: more descriptors
    // than a desktop's usual limit of 1,024, had the listener kept them all.
    constexpr int IDLE = 2000;
    rlimit files{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &files) == 0);
    if (files.rlim_max != RLIM_INFINITY && files.rlim_max < rlim_t(IDLE + 200))
        QSKIP("the hard descriptor limit is too low for this test's own clients");
    files.rlim_cur = files.rlim_max;
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &files) == 0);
    start_listener(60000);
    std::vector<int> idle;
    const auto close_idle = qScopeGuard([&idle] {
        for (const int fd : idle)
            ::close(fd);
    });
    for (int i = 0; i < IDLE; ++i) {
        const int fd = idle_client(port);
        QVERIFY2(fd >= 0, qPrintable(QString("idle client %1 could not connect").arg(i)));
        idle.push_back(fd);
    }
    QVERIFY(send_bytes(port, message("https://example.com/past-the-idle.zip")));
    QTRY_COMPARE_WITH_TIMEOUT(events, QStringList{"url https://example.com/past-the-idle.zip"}, WAIT_MS);

    // The listener holds no more than its cap, and the ones waiting longest went first.
    int open = 0;
    for (const int fd : idle)
        open += closed_by_listener(fd) ? 0 : 1;
    QVERIFY2(open <= SocketListener::MAX_HELD_CONNECTIONS && open >= SocketListener::MAX_HELD_CONNECTIONS - 2,
             qPrintable(QString::number(open)));
    QVERIFY(closed_by_listener(idle.front()));
    QVERIFY(!closed_by_listener(idle.back()));
    // And the newest one that speaks up after all that gets its one message through.
    const QByteArray late = message("https://example.com/late.zip");
    QCOMPARE(::send(idle.back(), late.constData(), size_t(late.size()), 0), ssize_t(late.size()));
    ::shutdown(idle.back(), SHUT_WR);
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 2, WAIT_MS);
    QCOMPARE(events.last(), QString("url https://example.com/late.zip"));

    // Stopping closes the ones still waiting.
    listener->stop();
    QVERIFY(listener->wait(WAIT_MS));
    QVERIFY(closed_by_listener(idle[idle.size() - 2]));
#endif
}

void TestSocketListener::message_from_another_user_is_refused() {
#ifdef Q_OS_WIN
    QSKIP("the second user is made with useradd");
#else
    const OtherUser other;
    if (!other.valid())
        QSKIP(qPrintable(other.skip_reason()));
    start_listener(WAIT_MS);
    StderrCapture console;
    const QByteArray bytes = message("https://example.com/from-another-user.zip");
    const int result = other.run([&] { return int(send_handoff(port, bytes)); });
    const QByteArray printed = console.finish();
    QCOMPARE(result, int(loopback::SendResult::Rejected));
    QCOMPARE(printed, QByteArray("Socket listener: a message from another user was refused.\n"));
    // The user's own message still goes through.
    drain();
    QCOMPARE(events, QStringList());
#endif
}

void TestSocketListener::flood_of_messages_is_paced() {
    // A slow pace, so that a flood this test can send quickly goes well beyond it.
    start_listener(SILENT_MS, HandoffPace{20, 20, 20});
    // Valid messages as fast as one sender can write them: more than a second's worth is refused
    // (the sender keeps its URL), and every one that was taken arrives.
    constexpr int FLOOD = 300;
    QElapsedTimer clock;
    clock.start();
    int taken = 0;
    for (int i = 0; i < FLOOD; ++i) {
        const auto result =
            send_handoff(port, message(QStringLiteral("https://example.com/flood-%1").arg(i)));
        QVERIFY(result == loopback::SendResult::Sent || result == loopback::SendResult::Rejected);
        taken += result == loopback::SendResult::Sent ? 1 : 0;
    }
    const double seconds = clock.elapsed() / 1000.0;
    // The burst, the queue and the rate over the flood's own time.
    QVERIFY2(taken >= 40 && taken <= 40 + int(20 * seconds) + 2,
             qPrintable(QStringLiteral("%1 taken in %2 s").arg(taken).arg(seconds)));
    drain();
    QCOMPARE(events.size(), taken);
    for (const QString& e : std::as_const(events))
        QVERIFY(e.startsWith("url https://example.com/flood-"));
}

void TestSocketListener::batch_handed_over_one_by_one_gets_through() {
    // At the listener's own pace: a sender that hands over a batch of several hundred links one by
    // one, each waiting for its verdict, has every one taken, in order.
    start_listener();
    constexpr int BATCH = 550;
    for (int i = 0; i < BATCH; ++i)
        QCOMPARE(send_handoff(port, message(QStringLiteral("https://example.com/batch-%1").arg(i))),
                 loopback::SendResult::Sent);
    drain();
    QCOMPARE(events.size(), BATCH);
    for (int i = 0; i < BATCH; ++i)
        QCOMPARE(events[i], QStringLiteral("url https://example.com/batch-%1").arg(i));
}

void TestSocketListener::stop_while_idle_or_held() {
    // Idle in accept: the wake-up connection ends the thread at once.
    start_listener();
    QElapsedTimer clock;
    clock.start();
    listener->stop();
    QVERIFY(listener->wait(WAIT_MS));
    QVERIFY2(clock.elapsed() < PROMPT_MS, qPrintable(QString::number(clock.elapsed())));

    // Stopping again, with nothing listening: refused, returns at once.
    clock.restart();
    listener->stop();
    QVERIFY2(clock.elapsed() < PROMPT_MS, qPrintable(QString::number(clock.elapsed())));
    listener.reset();

    // Held by a silent client with a long bound: the stop request still ends it promptly.
    start_listener(60000);
    QTcpSocket silent;
    silent.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    QVERIFY(silent.waitForConnected(WAIT_MS));
    QTest::qWait(50); // let the listener accept it (nothing observable to wait on)
    clock.restart();
    listener->stop();
    QVERIFY(listener->wait(WAIT_MS));
    QVERIFY2(clock.elapsed() < PROMPT_MS, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(events.isEmpty());
}

void TestSocketListener::port_already_taken() {
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress(QHostAddress::LocalHost), port));

    StderrCapture console;
    listener = std::make_unique<SocketListener>(port);
    QSignalSpy listening(listener.get(), &SocketListener::listening);
    listener->start();
    const bool ended = listener->wait(WAIT_MS);
    const QByteArray printed = console.finish();
    QVERIFY(ended);
    QCOMPARE(listening.count(), 0);
    QVERIFY2(printed.startsWith("Socket listener OSError: ") && printed.endsWith('\n') &&
                 printed.count('\n') == 1,
             printed.constData());

    // Senders now reach the other program; stop() returns at once, its wake-up made to that program.
    std::string error;
    QCOMPARE(
        loopback::connect_and_send(port, message("https://example.com/a.zip").toStdString(), WAIT_MS, error),
        loopback::SendResult::Sent);
    QVERIFY(holder.waitForNewConnection(WAIT_MS));
    QElapsedTimer clock;
    clock.start();
    listener->stop();
    QVERIFY2(clock.elapsed() < PROMPT_MS, qPrintable(QString::number(clock.elapsed())));
    listener.reset();
}

QTEST_GUILESS_MAIN(TestSocketListener)
#include "test_socket_listener.moc"
