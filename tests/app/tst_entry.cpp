// The real QLR program started twice: a second start hands its URL to whoever listens on the
// hand-off port and ends at once; a running instance quits promptly while transfers run.
#include "app/instance_lock.h"
#include "intake/handoff_message.h"
#include "support/handoff_send.h"
#include "support/http_fixture.h"
#include "support/temp_home.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int WAIT_MS = 10000;

QString lock_path(const QTemporaryDir& dir) {
    return dir.path() + "/appdata/Plindor/instance.lock";
}

// The test plays a running QLR: it holds the instance lock, marked as owning the port.
std::unique_ptr<InstanceLock> hold_lock(const QTemporaryDir& dir, bool listening = true) {
    QDir().mkpath(dir.path() + "/appdata/Plindor");
    auto lock = std::make_unique<InstanceLock>(lock_path(dir).toStdString());
    if (!lock->acquire())
        return nullptr;
    if (listening)
        lock->mark_listening();
    return lock;
}

// Another program on the hand-off port: it keeps whatever reaches it.
struct OtherProgram : QObject {
    QTcpServer server;
    QByteArray received;
    OtherProgram() {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* peer = server.nextPendingConnection())
                connect(peer, &QTcpSocket::readyRead, this, [this, peer] { received += peer->readAll(); });
        });
    }
    bool listening() { return server.isListening() || server.listen(QHostAddress::LocalHost, 61111); }
};

// What the QLR of `dir` saved in its history.
QByteArray saved_history(const QTemporaryDir& dir) {
    QFile history(dir.path() + "/appdata/Plindor/downloads.json");
    return history.open(QIODevice::ReadOnly) ? history.readAll() : QByteArray();
}

// The permission bits of a path, or -1.
int mode_of(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Whether the QLR of `dir` owns the hand-off port.
bool listening_instance(const QTemporaryDir& dir) {
    const auto holder = InstanceLock::live_holder(lock_path(dir).toStdString());
    return holder && holder->listening;
}

// One native-messaging frame.
QByteArray frame(const QByteArray& message) {
    const qint32 length = qint32(message.size());
    return QByteArray(reinterpret_cast<const char*>(&length), 4) + message;
}

// Starts `http` serving /stall: a little of a body, then nothing until the fixture stops, so a
// download of it is still running; `requested` is set once a GET of it came.
void serve_stall(HttpFixture& http, std::atomic<bool>* requested = nullptr) {
    http.server().Get("/stall", [&http, requested](const httplib::Request& req, httplib::Response& res) {
        if (requested && req.method == "GET")
            *requested = true;
        res.set_chunked_content_provider("application/octet-stream",
                                         [&http](size_t offset, httplib::DataSink& sink) {
                                             if (offset == 0)
                                                 sink.write("0123456789", 10);
                                             http.wait_or_stop(std::chrono::milliseconds(100));
                                             return !http.stopping();
                                         });
    });
    http.start();
}

// Ends a QLR started by a test, by its id.
void end_instance(QProcess& p) {
    ::kill(pid_t(p.processId()), SIGTERM);
    if (!p.waitForFinished(WAIT_MS)) {
        p.kill();
        p.waitForFinished(WAIT_MS);
    }
}

} // namespace

class EntryTest : public QObject {
    Q_OBJECT
private slots:
    void second_start_sends_one_message_data();
    void second_start_sends_one_message();
    void quit_while_a_transfer_runs_data();
    void quit_while_a_transfer_runs();
    void version_only();
    void url_that_looks_like_a_qt_option();
    void port_held_by_another_program();
    void output_to_a_closed_pipe();
    void waits_for_a_starting_instance();
    void instance_records_itself();
    void registered_host_skips_another_program();
    void idle_flood_at_a_low_descriptor_limit();
    void descriptor_limit_raised();
    void long_url_through_the_host();
    void data_files_are_private();
};

void EntryTest::second_start_sends_one_message_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expected");
    const QString url = QString::fromUtf8("http://127.0.0.1/d\xc3\xbc\"s\"/\xf0\x9f\x98\x80?a=1");
    QTest::newRow("with a URL") << QStringList{url}
                                << QByteArray(make_handoff_message(url.toStdString()).c_str());
    QTest::newRow("further arguments ignored") << QStringList{"http://127.0.0.1/a", "http://127.0.0.1/b"}
                                               << QByteArray(R"({"url": "http://127.0.0.1/a"})");
    QTest::newRow("empty argument") << QStringList{""} << QByteArray(R"({"url": ""})");
    // Old instances ignore it (it has no "url"); ours bring their window to the front.
    QTest::newRow("no argument asks for the window") << QStringList{} << QByteArray(R"({"show": true})");
    const QString name = "0123456789abcdef0123456789abcdef.json";
    QTest::newRow("the host's hand-off file passed on")
        << QStringList{"http://127.0.0.1/f", "--handoff=" + name}
        << QByteArray(make_handoff_message("http://127.0.0.1/f", name.toStdString()).c_str());
    QTest::newRow("a hand-off name that is no file name is dropped")
        << QStringList{"http://127.0.0.1/f", "--handoff=../../settings.json"}
        << QByteArray(R"({"url": "http://127.0.0.1/f"})");
}

void EntryTest::second_start_sends_one_message() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    QTcpServer server;
    // Another program's short-lived listener may still hold the port for a moment.
    const auto listening = [&] {
        return server.isListening() || server.listen(QHostAddress::LocalHost, 61111);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(listening(), qPrintable(server.errorString()), 5000);
    const auto lock = hold_lock(dir);
    QVERIFY(lock);

    QProcess second;
    second.setProcessEnvironment(temp_env(dir));
    second.start(QStringLiteral(QLR_PROGRAM), arguments);
    QVERIFY(second.waitForStarted(WAIT_MS));
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), WAIT_MS);
    QTcpSocket* peer = server.nextPendingConnection();
    QByteArray received;
    // The sender closes after its one message; read until then.
    QTRY_VERIFY_WITH_TIMEOUT(
        (received += peer->readAll(), peer->state() == QAbstractSocket::UnconnectedState ||
                                          peer->atEnd() && second.state() == QProcess::NotRunning),
        WAIT_MS);
    received += peer->readAll();
    QVERIFY(second.state() == QProcess::NotRunning || second.waitForFinished(WAIT_MS));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(received, expected);
    // One connection only, and no window: nothing was written to the data folder.
    QVERIFY(!server.hasPendingConnections());
    QVERIFY(!QFile::exists(dir.path() + "/appdata/Plindor/downloads.json"));
}

void EntryTest::quit_while_a_transfer_runs_data() {
    QTest::addColumn<bool>("by_message");
    // A termination request (a session's logout, a script) ends the event loop like the tray's Quit;
    // so does an installer's quit message on the hand-off port, without the question about running
    // downloads.
    QTest::newRow("SIGTERM") << false;
    QTest::newRow("installer's quit message") << true;
}

void EntryTest::quit_while_a_transfer_runs() {
    QFETCH(bool, by_message);
    QTemporaryDir dir;
    HttpFixture http;
    std::atomic<bool> requested{false};
    serve_stall(http, &requested);

    QProcess instance;
    instance.setProcessEnvironment(temp_env(dir));
    instance.start(QStringLiteral(QLR_PROGRAM), {http.url("/stall")});
    QVERIFY(instance.waitForStarted(WAIT_MS));
    QTRY_VERIFY_WITH_TIMEOUT(requested.load(), WAIT_MS);
    QElapsedTimer quitting;
    quitting.start();
    if (by_message) {
        QTRY_VERIFY_WITH_TIMEOUT(listening_instance(dir), WAIT_MS);
        QCOMPARE(send_handoff(61111, QByteArray::fromStdString(make_quit_message())),
                 loopback::SendResult::Sent);
    } else {
        ::kill(pid_t(instance.processId()), SIGTERM);
    }
    if (!(instance.state() == QProcess::NotRunning || instance.waitForFinished(WAIT_MS))) {
        end_instance(instance);
        QFAIL("QLR did not quit");
    }
    const qint64 took = quitting.elapsed();
    QCOMPARE(instance.exitStatus(), QProcess::NormalExit);
    QCOMPARE(instance.exitCode(), 0);
    QVERIFY2(took < 5000, qPrintable(QString::number(took)));
    const QByteArray err = instance.readAllStandardError();
    QVERIFY2(!err.contains("QThread: Destroyed while thread is still running"), err.constData());
    // The quit sequence saved the row with the status it had.
    QFile history(dir.path() + "/appdata/Plindor/downloads.json");
    QVERIFY(history.open(QIODevice::ReadOnly));
    const QByteArray saved = history.readAll();
    QVERIFY2(saved.contains("/stall") && saved.contains("\"status\": \"Downloading\""), saved.constData());
    QVERIFY(QFile::exists(dir.path() + "/appdata/Plindor/settings.json"));
}

// A version query answers beside a running QLR and touches nothing: no data folder is made.
void EntryTest::version_only() {
    QTemporaryDir dir;
    QProcess p;
    p.setProcessEnvironment(temp_env(dir));
    p.start(QStringLiteral(QLR_PROGRAM), {QStringLiteral("--version")});
    QVERIFY(p.waitForFinished(WAIT_MS));
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(p.readAllStandardOutput(), QByteArray("QLR 2.4\n"));
    QVERIFY(!QFileInfo::exists(dir.path() + "/appdata"));
}

// The URL comes from outside (a browser page, through the host): Qt must not act on it as one of
// its own options. -widgetcount would make Qt print a widget count at exit.
void EntryTest::url_that_looks_like_a_qt_option() {
    QTemporaryDir dir;
    QProcess instance;
    instance.setProcessEnvironment(temp_env(dir));
    instance.start(QStringLiteral(QLR_PROGRAM), {QStringLiteral("-widgetcount")});
    QVERIFY(instance.waitForStarted(WAIT_MS));
    // The text is taken as the initial URL and saved with its row.
    QTRY_VERIFY_WITH_TIMEOUT(saved_history(dir).contains("\"url\": \"-widgetcount\""), WAIT_MS);
    ::kill(pid_t(instance.processId()), SIGTERM);
    if (!instance.waitForFinished(WAIT_MS)) {
        instance.kill();
        instance.waitForFinished(WAIT_MS);
        QFAIL("QLR did not end on SIGTERM");
    }
    QCOMPARE(instance.exitCode(), 0);
    const QByteArray err = instance.readAllStandardError();
    QVERIFY2(!err.contains("Widgets left"), err.constData());
}

// Something that is not QLR listens on the port and no QLR holds the lock: the URL is not sent
// there; the user is told, and this start becomes the instance with its URL.
void EntryTest::port_held_by_another_program() {
    QTemporaryDir dir;
    OtherProgram other;
    QTRY_VERIFY_WITH_TIMEOUT(other.listening(), 5000);
    QProcess start;
    start.setProcessEnvironment(temp_env(dir));
    start.start(QStringLiteral(QLR_PROGRAM), {QStringLiteral("http://127.0.0.1:1/wanted")});
    QVERIFY(start.waitForStarted(WAIT_MS));
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += start.readAllStandardError(), err.contains("held by another program")),
                             WAIT_MS);
    // It runs as the instance: its window takes the URL as its initial URL.
    QTRY_VERIFY_WITH_TIMEOUT(saved_history(dir).contains("http://127.0.0.1:1/wanted"), WAIT_MS);
    QCOMPARE(start.state(), QProcess::Running);
    end_instance(start);
    QCOMPARE(other.received, QByteArray());
    QVERIFY2(err.contains("Port 61111 is held by another program, not by QLR"), err.constData());
}

// Started by the host, QLR writes to pipes that the browser closes once the host has answered:
// its console lines then go nowhere, and it runs on.
void EntryTest::output_to_a_closed_pipe() {
    QTemporaryDir dir;
    OtherProgram other; // so that QLR writes a console line at once
    QTRY_VERIFY_WITH_TIMEOUT(other.listening(), 5000);
    int ends[2];
    QVERIFY(::pipe(ends) == 0);
    ::close(ends[0]);
    const int write_end = ends[1];
    const auto close_write_end = qScopeGuard([write_end] { ::close(write_end); });
    QProcess start;
    start.setProcessEnvironment(temp_env(dir));
    start.setChildProcessModifier([write_end] {
        ::dup2(write_end, STDOUT_FILENO);
        ::dup2(write_end, STDERR_FILENO);
    });
    start.start(QStringLiteral(QLR_PROGRAM), {QStringLiteral("http://127.0.0.1:1/wanted")});
    QVERIFY(start.waitForStarted(WAIT_MS));
    QTRY_VERIFY_WITH_TIMEOUT(saved_history(dir).contains("http://127.0.0.1:1/wanted") ||
                                 start.state() != QProcess::Running,
                             WAIT_MS);
    QVERIFY2(start.state() == QProcess::Running, "QLR ended when its console line found no reader");
    end_instance(start);
}

// A QLR that holds the lock but does not listen yet is starting: a second start waits for it and
// hands over its URL instead of opening a second window.
void EntryTest::waits_for_a_starting_instance() {
    QTemporaryDir dir;
    auto lock = hold_lock(dir, false);
    QVERIFY(lock);
    QProcess second;
    second.setProcessEnvironment(temp_env(dir));
    second.start(QStringLiteral(QLR_PROGRAM), {QStringLiteral("http://127.0.0.1/late")});
    QVERIFY(second.waitForStarted(WAIT_MS));
    QTest::qWait(500);
    QCOMPARE(second.state(), QProcess::Running);
    QTcpServer server;
    QTRY_VERIFY_WITH_TIMEOUT(server.isListening() || server.listen(QHostAddress::LocalHost, 61111), 5000);
    lock->mark_listening();
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), WAIT_MS);
    QTcpSocket* peer = server.nextPendingConnection();
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT((received += peer->readAll(), second.state() == QProcess::NotRunning), WAIT_MS);
    received += peer->readAll();
    QCOMPARE(second.exitCode(), 0);
    const QByteArray expected = "{\"url\": \"http://127.0.0.1/late\"}";
    QCOMPARE(received, expected);
}

// The running instance records its process in the lock and, once its listener owns the port,
// that it listens; a later start finds both.
void EntryTest::instance_records_itself() {
    QTemporaryDir dir;
    QProcess instance;
    instance.setProcessEnvironment(temp_env(dir));
    instance.start(QStringLiteral(QLR_PROGRAM), QStringList());
    QVERIFY(instance.waitForStarted(WAIT_MS));
    std::optional<InstanceLock::Holder> holder;
    QTRY_VERIFY_WITH_TIMEOUT(
        (holder = InstanceLock::live_holder(lock_path(dir).toStdString()), holder && holder->listening),
        WAIT_MS);
    QCOMPARE(holder->pid, instance.processId());
    end_instance(instance);
    // Ended, it holds nothing any more, though the file stays.
    QVERIFY(!InstanceLock::live_holder(lock_path(dir).toStdString()));
}

// Registered but never run: the host beside QLR still sends nothing to another program on the
// port; it starts QLR, which takes the URL and says the port is held.
void EntryTest::registered_host_skips_another_program() {
    QTemporaryDir dir;
    QProcess reg;
    reg.setProcessEnvironment(temp_env(dir));
    reg.start(QStringLiteral(QLR_PROGRAM), {QStringLiteral("--register-browsers")});
    QVERIFY(reg.waitForFinished(WAIT_MS));
    QCOMPARE(reg.exitCode(), 0);

    OtherProgram other;
    QTRY_VERIFY_WITH_TIMEOUT(other.listening(), 5000);
    QProcess host;
    host.setProcessEnvironment(temp_env(dir));
    // Files, not pipes: the QLR it starts inherits both and outlives the host.
    host.setStandardOutputFile(dir.path() + "/answer");
    host.setStandardErrorFile(dir.path() + "/errors");
    host.start(QFileInfo(QStringLiteral(QLR_PROGRAM)).absolutePath() + "/host/veskel_host", QStringList());
    QVERIFY(host.waitForStarted(WAIT_MS));
    const QByteArray message = R"({"url": "http://127.0.0.1:1/wanted"})";
    const qint32 length = qint32(message.size());
    host.write(QByteArray(reinterpret_cast<const char*>(&length), 4) + message);
    host.closeWriteChannel();
    QTRY_VERIFY_WITH_TIMEOUT(host.state() == QProcess::NotRunning, WAIT_MS);
    QFile answer(dir.path() + "/answer");
    QVERIFY(answer.open(QIODevice::ReadOnly));
    QVERIFY2(answer.readAll().contains(R"({"result":"started"})"), "the host did not start QLR");
    // The started QLR has a session of its own; the lock names it.
    std::optional<InstanceLock::Holder> holder;
    QTRY_VERIFY_WITH_TIMEOUT((holder = InstanceLock::live_holder(lock_path(dir).toStdString()), holder),
                             WAIT_MS);
    const auto end_started = qScopeGuard([&] {
        ::kill(pid_t(holder->pid), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(!InstanceLock::live_holder(lock_path(dir).toStdString()), WAIT_MS);
    });
    QTRY_VERIFY_WITH_TIMEOUT(saved_history(dir).contains("http://127.0.0.1:1/wanted"), WAIT_MS);
    QCOMPARE(other.received, QByteArray());
    // The URL came in the hand-off file: it is not on the command line every local user can read.
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(holder->pid));
    QVERIFY(cmdline.open(QIODevice::ReadOnly));
    const QByteArray args = cmdline.readAll();
    QVERIFY2(args.contains("--handoff=") && !args.contains("wanted"), args.constData());
}

// 2,000 idle connections at the desktop's usual 1,024 descriptors (the hard limit too, so the
// raise cannot help): QLR neither runs out of descriptors nor crashes, a real hand-off gets
// through, and the history is saved at the end.
void EntryTest::idle_flood_at_a_low_descriptor_limit() {
    constexpr int IDLE = 2000;
    rlimit own{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &own) == 0);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max < rlim_t(IDLE + 200))
        QSKIP("the hard descriptor limit is too low for this test's own clients");
    own.rlim_cur = own.rlim_max;
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &own) == 0);

    QTemporaryDir dir;
    QProcess instance;
    instance.setProcessEnvironment(temp_env(dir));
    instance.setChildProcessModifier([] {
        const rlimit desktop{1024, 1024};
        ::setrlimit(RLIMIT_NOFILE, &desktop);
    });
    instance.start(QStringLiteral(QLR_PROGRAM), QStringList());
    QVERIFY(instance.waitForStarted(WAIT_MS));
    QTRY_VERIFY_WITH_TIMEOUT(listening_instance(dir), WAIT_MS);

    std::vector<int> idle;
    const auto close_idle = qScopeGuard([&idle] {
        for (const int fd : idle)
            ::close(fd);
    });
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(61111);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < IDLE; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        QVERIFY(fd >= 0);
        idle.push_back(fd);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        pollfd p{fd, POLLOUT, 0};
        QVERIFY2(::poll(&p, 1, WAIT_MS) == 1, qPrintable(QString("idle client %1 could not connect").arg(i)));
    }
    // QLR holds only a few hundred of them: far from its limit, with room for files and threads.
    const int held = int(QDir(QStringLiteral("/proc/%1/fd").arg(instance.processId()))
                             .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                             .size());
    QVERIFY2(held < 512, qPrintable(QString::number(held)));
    // A download that starts a worker thread (and fails at once: nothing listens on port 1).
    const QByteArray url = "http://127.0.0.1:1/after-the-flood.zip";
    QCOMPARE(send_handoff(61111, QByteArray::fromStdString(make_handoff_message(url.toStdString()))),
             loopback::SendResult::Sent);
    QTRY_VERIFY_WITH_TIMEOUT(saved_history(dir).contains(url), WAIT_MS);
    QCOMPARE(instance.state(), QProcess::Running);
    end_instance(instance);
    QCOMPARE(instance.exitStatus(), QProcess::NormalExit);
    QCOMPARE(instance.exitCode(), 0);
    const QByteArray err = instance.readAllStandardError();
    QVERIFY2(!err.contains("Too many open files"), err.constData());
    QVERIFY(saved_history(dir).contains(url));
}

// A soft limit below the hard one is raised to it at start.
void EntryTest::descriptor_limit_raised() {
    QTemporaryDir dir;
    QProcess instance;
    instance.setProcessEnvironment(temp_env(dir));
    instance.setChildProcessModifier([] {
        const rlimit low{1024, 4096};
        ::setrlimit(RLIMIT_NOFILE, &low);
    });
    instance.start(QStringLiteral(QLR_PROGRAM), QStringList());
    QVERIFY(instance.waitForStarted(WAIT_MS));
    QTRY_VERIFY_WITH_TIMEOUT(listening_instance(dir), WAIT_MS);
    QFile limits(QStringLiteral("/proc/%1/limits").arg(instance.processId()));
    QVERIFY(limits.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(limits.readAll());
    end_instance(instance);
    QVERIFY2(QRegularExpression(QStringLiteral("Max open files\\s+4096\\s+4096")).match(text).hasMatch(),
             qPrintable(text));
}

// An 8,000-character signed URL from the browser through veskel_host into the running QLR: taken
// whole (once cut at 4,096 bytes and lost while the host said "delivered").
void EntryTest::long_url_through_the_host() {
    QTemporaryDir dir;
    QProcess instance;
    instance.setProcessEnvironment(temp_env(dir));
    instance.start(QStringLiteral(QLR_PROGRAM), QStringList());
    QVERIFY(instance.waitForStarted(WAIT_MS));
    QTRY_VERIFY_WITH_TIMEOUT(listening_instance(dir), WAIT_MS);
    const QByteArray head = "http://127.0.0.1:1/signed.zip?token=";
    const QByteArray url = head + QByteArray(8000 - head.size(), 'T');

    QProcess host;
    host.setProcessEnvironment(temp_env(dir));
    host.start(QFileInfo(QStringLiteral(QLR_PROGRAM)).absolutePath() + "/host/veskel_host", QStringList());
    QVERIFY(host.waitForStarted(WAIT_MS));
    host.write(frame("{\"url\": \"" + url + "\"}"));
    host.closeWriteChannel();
    QVERIFY(host.waitForFinished(WAIT_MS));
    QVERIFY2(host.readAllStandardOutput().contains("{\"result\":\"delivered\"}"), "the host did not deliver");
    QTRY_VERIFY_WITH_TIMEOUT(saved_history(dir).contains("\"url\": \"" + url + "\""), WAIT_MS);
    end_instance(instance);
}

// The data folder and every file QLR keeps there hold URLs with their tokens: this user's only,
// also when an older version left them open to others; a missing download folder is made so too.
void EntryTest::data_files_are_private() {
    QTemporaryDir dir;
    const QString data = dir.path() + "/appdata/Plindor";
    QVERIFY(QDir().mkpath(data));
    QVERIFY(QFile::setPermissions(data, QFile::Permissions(0x7755)));
    {
        QFile old(data + "/downloads.json");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("[]");
    }
    QVERIFY(QFile::setPermissions(data + "/downloads.json", QFile::Permissions(0x6644)));
    // Stalls, so that the download is still unfinished at quit and goes into unfinished.json.
    HttpFixture http;
    serve_stall(http);

    // Without a settings file the default download folder is used; it does not exist yet.
    QProcess instance;
    instance.setProcessEnvironment(temp_env(dir));
    instance.start(QStringLiteral(QLR_PROGRAM), {http.url("/stall")});
    QVERIFY(instance.waitForStarted(WAIT_MS));
    QTRY_VERIFY_WITH_TIMEOUT(saved_history(dir).contains("/stall"), WAIT_MS);
    end_instance(instance);
    QCOMPARE(mode_of(data), 0700);
    for (const QString file : {"settings.json", "downloads.json", "unfinished.json", "instance.lock"})
        QVERIFY2(mode_of(data + '/' + file) == 0600,
                 qPrintable(QString("%1: %2").arg(file).arg(mode_of(data + '/' + file), 0, 8)));
    QCOMPARE(mode_of(dir.path() + "/Downloads"), 0700);
}

QTEST_GUILESS_MAIN(EntryTest)
#include "tst_entry.moc"
