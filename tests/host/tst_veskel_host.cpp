// veskel_host as a real process: native-messaging frames on its standard input, its log file
// compared line by line, delivery to a listener on 127.0.0.1:61111 and the launch of a stand-in
// main program. The same program runs against the Linux host and, under wine, against
// veskel_host.exe; the environment says which:
//   QLR_HOST_EXE       the host to copy into each test layout
//   QLR_HOST_STANDIN   the argument recorder, copied in as QLR / QLR.exe
//   QLR_HOST_WINE      when set, the wine loader: the host is a Windows program
//   QLR_HOST_TIMEOUT_MS  the bound on each run and each wait (default 30000)
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include "support/other_user.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

using Lines = QList<QByteArray>;
Q_DECLARE_METATYPE(Lines)

namespace {

constexpr int APP_PORT = 61111;
// A line expected as exactly this text means "this prefix and some description of the failure".
const QByteArray ERROR_LINE = "An error occurred: ";
// In an expected line: the name of a hand-off file the host made (32 hex digits and ".json").
const QByteArray HANDOFF = "<handoff>";
// The host's one argument for QLR, as the "Executing command" line shows it.
const QByteArray HANDOFF_ITEM = "'--handoff=<handoff>'";

QByteArray frame(const QByteArray& message) {
    const qint32 length = static_cast<qint32>(message.size());
    return QByteArray(reinterpret_cast<const char*>(&length), 4) + message;
}

QByteArray raw_length(qint32 length) {
    return QByteArray(reinterpret_cast<const char*>(&length), 4);
}

int timeout_ms() {
    const int v = qEnvironmentVariableIntValue("QLR_HOST_TIMEOUT_MS");
    return v > 0 ? v : 30000;
}

// Port 61111 held by the test: listening (an instance runs) or only bound (connections are
// refused, and no other program can take the port meanwhile). A listening port with a backlog
// serves its connections on a thread of its own the way QLR's listener does: each is read to its
// end and closed, normally (taken) or, for a port that refuses messages, with a reset.
class Port {
public:
    explicit Port(bool refuse_messages = false) : refuse_(refuse_messages) {}
    ~Port() {
        stop_ = true;
        if (server_.joinable())
            server_.join();
        for (const int c : fillers_)
            ::close(c);
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Other test programs outside this ctest run may hold the port for a moment; wait for it.
    bool take(bool listening, int backlog = 8) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeout_ms()) {
            fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // Earlier cases and programs leave connections of this port in TIME-WAIT for a minute;
            // without the option the port could not be taken meanwhile. The bind still fails
            // while another program listens on it.
            const int on = 1;
            ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(APP_PORT);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                (!listening || ::listen(fd_, backlog) == 0)) {
                if (listening && backlog > 0)
                    server_ = std::thread([this] { serve(); });
                return true;
            }
            ::close(fd_);
            fd_ = -1;
            QTest::qWait(100);
        }
        return false;
    }
    // Connections that are never accepted, so that the listen queue is full and further
    // connection attempts go unanswered.
    void fill_queue() {
        for (int i = 0; i < 3; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(APP_PORT);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            fillers_.push_back(c);
        }
        QTest::qWait(50);
    }
    // The bytes of the next connection up to its end, or nothing when none comes in time.
    std::optional<QByteArray> receive(int wait_ms) {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, std::chrono::milliseconds(wait_ms), [this] { return !received_.empty(); }))
            return std::nullopt;
        QByteArray data = received_.front();
        received_.pop_front();
        return data;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0)
                continue;
            QByteArray data;
            char buf[4096];
            for (;;) {
                pollfd c{conn, POLLIN, 0};
                if (::poll(&c, 1, timeout_ms()) <= 0)
                    break;
                const ssize_t n = ::read(conn, buf, sizeof buf);
                if (n <= 0)
                    break;
                data.append(buf, n);
            }
            if (refuse_ && !data.isEmpty()) {
                linger hard{1, 0};
                ::setsockopt(conn, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            }
            ::close(conn);
            std::lock_guard lock(mutex_);
            received_.push_back(data);
            arrived_.notify_all();
        }
    }

    const bool refuse_;
    int fd_ = -1;
    std::vector<int> fillers_;
    std::thread server_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<QByteArray> received_;
};

struct Run {
    int exit_code = -1;
    QByteArray out, err;
};

} // namespace

class TestVeskelHost : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void frames_data();
    void frames();
    void delivery_data();
    void delivery();
    void delivery_times_out();
    void nul_url_is_never_sent();
    void launch_data();
    void launch();
    void output_handles_passed_on();
    void launch_failures_data();
    void launch_failures();
    void log_folder_data();
    void log_folder();
    void log_is_appended();
    void drive_root();
    void concurrent_runs();
    void session_data();
    void session();
    void status_query_data();
    void status_query();
    void channel_owner_data();
    void channel_owner();
    void refused_by_qlr();
    void listener_of_another_user();
    void log_is_private();
    void log_is_rotated();

private:
    bool windows() const { return !wine_.isEmpty(); }
    // The layout's root: a folder name with a space and a letter beyond ASCII, as in
    // "C:\Program Files" or a user's own folder.
    QString root() const { return dir_->filePath(QStringLiteral("Quillary QLR \u00e9")); }
    QString at(const QString& relative) const { return root() + '/' + relative; }
    // The host's view of a path in the layout: Z:\... under wine.
    QString host_path(const QString& native) const;
    QString main_app_path() const { return host_path(at(windows() ? "QLR.exe" : "QLR")); }
    QString log_file() const { return at("appdata/Plindor/native_host_log.txt"); }
    QString record_file() const { return at("record.txt"); }
    void place_standin() const;
    // Runs the host on the input; closes its standard input only after the host has ended when
    // keep_stdin_open, so a host that waits for more input than the frame fails the run.
    Run run_host(const QByteArray& input, bool keep_stdin_open = false,
                 const std::optional<QString>& appdata = std::nullopt,
                 const QProcessEnvironment& extra = {}) const;
    Run run_host_once(const QByteArray& input, bool keep_stdin_open, const std::optional<QString>& appdata,
                      const QProcessEnvironment& extra) const;
    QString standard_appdata() const { return at("appdata"); }
    // The lines before the main program is looked for, for a message whose URL line is url_line.
    Lines opening(const QByteArray& message, const QByteArray& url_line) const;
    Lines not_found() const;
    QByteArray path_item() const;
    QByteArray handoff_url(const QByteArray& argument) const;

    QString host_exe_, standin_exe_, wine_;
    // Where the host runs from when not the layout's bin folder (a Windows path).
    QString host_elsewhere_;
    // When set, the host's standard output and error go to this path plus ".out" and ".err".
    QString output_to_;
    std::optional<QTemporaryDir> dir_;
};

namespace {

// Empty when the log holds exactly the expected messages, each as "[time stamp] message\r\n".
QString compare_log(const QByteArray& log, const Lines& expected) {
    qsizetype pos = 0;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const QString where =
            QStringLiteral("line %1 (%2)").arg(i + 1).arg(QString::fromUtf8(expected[i].left(80)));
        // [YYYY-MM-DD HH:MM:SS] or [YYYY-MM-DD HH:MM:SS.ffffff], never with a fraction of zero.
        const QByteArray head = log.mid(pos, 21);
        const bool digits_ok = head.size() == 21 && head[0] == '[' && head[5] == '-' && head[8] == '-' &&
                               head[11] == ' ' && head[14] == ':' && head[17] == ':';
        if (!digits_ok)
            return where + ": no time stamp at byte " + QString::number(pos) + ": " +
                   QString::fromUtf8(log.mid(pos, 60));
        pos += 20;
        if (log[pos] == '.') {
            const QByteArray fraction = log.mid(pos + 1, 6);
            bool ok = false;
            fraction.toInt(&ok);
            if (!ok || fraction == "000000")
                return where + ": bad microseconds " + QString::fromUtf8(fraction);
            pos += 7;
        }
        if (log.mid(pos, 2) != "] ")
            return where + ": time stamp not closed";
        pos += 2;
        const QByteArray& want = expected[i];
        if (want == ERROR_LINE) {
            const qsizetype end = log.indexOf("\r\n", pos);
            if (!log.mid(pos).startsWith(ERROR_LINE) || end < 0 || end <= pos + ERROR_LINE.size())
                return where + ": got " + QString::fromUtf8(log.mid(pos, 200));
            pos = end + 2;
            continue;
        }
        // HANDOFF stands for the name of a hand-off file the host made.
        const qsizetype slot = want.indexOf(HANDOFF);
        if (slot >= 0) {
            const qsizetype end = log.indexOf("\r\n", pos);
            const QByteArray got = log.mid(pos, end - pos);
            const QByteArray name = got.mid(slot, 37);
            if (!QRegularExpression("^[0-9a-f]{32}\\.json$").match(QString::fromLatin1(name)).hasMatch() ||
                QByteArray(want).replace(HANDOFF, name) != got)
                return where + ": got " + QString::fromUtf8(got);
            pos = end + 2;
            continue;
        }
        if (log.mid(pos, want.size() + 2) != want + "\r\n")
            return where + ": got " + QString::fromUtf8(log.mid(pos, want.size() + 40));
        pos += want.size() + 2;
    }
    if (pos != log.size())
        return "unexpected further lines: " + QString::fromUtf8(log.mid(pos, 300));
    return {};
}

QMap<QByteArray, QList<QByteArray>> read_record(const QString& path) {
    QFile f(path);
    QMap<QByteArray, QList<QByteArray>> out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space < 0)
            continue;
        const QByteArray key = line.left(space), value = line.mid(space + 1);
        out[key].append(key == "fd" ? value : QByteArray::fromHex(value));
    }
    return out;
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

void TestVeskelHost::initTestCase() {
    host_exe_ = qEnvironmentVariable("QLR_HOST_EXE");
    standin_exe_ = qEnvironmentVariable("QLR_HOST_STANDIN");
    wine_ = qEnvironmentVariable("QLR_HOST_WINE");
    QVERIFY2(QFile::exists(host_exe_), qPrintable("QLR_HOST_EXE not found: " + host_exe_));
    QVERIFY2(QFile::exists(standin_exe_), qPrintable("QLR_HOST_STANDIN not found: " + standin_exe_));
}

void TestVeskelHost::init() {
    dir_.emplace();
    QVERIFY(dir_->isValid());
    QVERIFY(QDir().mkpath(root()));
    QVERIFY(QDir(root()).mkpath("bin"));
    const QString copy = at(windows() ? "bin/veskel_host.exe" : "bin/veskel_host");
    QVERIFY(QFile::copy(host_exe_, copy));
    QVERIFY(QFile::setPermissions(copy, QFile::permissions(host_exe_)));
}

void TestVeskelHost::cleanup() {
    dir_.reset();
    host_elsewhere_.clear();
    output_to_.clear();
}

QString TestVeskelHost::host_path(const QString& native) const {
    if (!windows())
        return native;
    QString p = native;
    return "Z:" + p.replace('/', '\\');
}

void TestVeskelHost::place_standin() const {
    const QString target = at(windows() ? "QLR.exe" : "QLR");
    QVERIFY(QFile::copy(standin_exe_, target));
    QVERIFY(QFile::setPermissions(target, QFile::permissions(standin_exe_)));
}

Run TestVeskelHost::run_host(const QByteArray& input, bool keep_stdin_open,
                             const std::optional<QString>& appdata, const QProcessEnvironment& extra) const {
    Run r = run_host_once(input, keep_stdin_open, appdata, extra);
    // The host itself always ends with 0 and writes its log first. A failure with no log at all
    // under wine is wine's own start failing (seen once on a loaded 2-core machine): one more try,
    // said in the output, so a real fault of the host still fails the run.
    const QString data = appdata.value_or(standard_appdata());
    if (windows() && r.exit_code != 0 && !data.isEmpty() &&
        !QFile::exists(data + "/Plindor/native_host_log.txt")) {
        qWarning("wine did not run the host (exit code %d, standard error: %s); trying once more",
                 r.exit_code, r.err.constData());
        r = run_host_once(input, keep_stdin_open, appdata, extra);
    }
    return r;
}

Run TestVeskelHost::run_host_once(const QByteArray& input, bool keep_stdin_open,
                                  const std::optional<QString>& appdata,
                                  const QProcessEnvironment& extra) const {
    const QString data = appdata.value_or(standard_appdata());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("APPDATA");
    env.insert("QLR_STANDIN_OUT", host_path(record_file()));
    for (const QString& key : extra.keys()) {
        if (extra.value(key).isEmpty())
            env.remove(key);
        else
            env.insert(key, extra.value(key));
    }
    QProcess p;
    p.setWorkingDirectory(root());
    const QString host = at(windows() ? "bin/veskel_host.exe" : "bin/veskel_host");
    if (windows()) {
        // wine puts its own APPDATA into a program started from Linux; a Windows parent (cmd)
        // passes on whatever it sets.
        env.insert("WINEDEBUG", "-all");
        // Separate arguments, so that wine quotes those with spaces the way cmd reads them.
        const QString exe = host_elsewhere_.isEmpty() ? host_path(host) : host_elsewhere_;
        p.setProgram(wine_);
        p.setArguments(
            {"cmd", "/c", "set", "APPDATA=" + (data.isEmpty() ? QString() : host_path(data)), "&&", exe});
    } else {
        if (!data.isEmpty())
            env.insert("APPDATA", data);
        p.setProgram(host);
    }
    p.setProcessEnvironment(env);
    if (!output_to_.isEmpty()) {
        p.setStandardOutputFile(output_to_ + ".out");
        p.setStandardErrorFile(output_to_ + ".err");
    }
    p.start();
    Run r;
    if (!p.waitForStarted(timeout_ms()))
        return r;
    p.write(input);
    if (!keep_stdin_open)
        p.closeWriteChannel();
    if (!p.waitForFinished(timeout_ms())) {
        p.kill();
        p.waitForFinished(timeout_ms());
        return r;
    }
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

Lines TestVeskelHost::opening(const QByteArray& message, const QByteArray& url_line) const {
    return {"Native host started.", "Attempting to read message from Chrome.",
            "Message length: " + QByteArray::number(message.size()), "Received message: " + message,
            url_line};
}

Lines TestVeskelHost::not_found() const {
    const QByteArray path = main_app_path().toUtf8();
    return {"Main application path: " + path, "Error: Main application not found at " + path};
}

QByteArray TestVeskelHost::path_item() const {
    QByteArray p = main_app_path().toUtf8();
    return "'" + p.replace("\\", "\\\\") + "'";
}

// The host's one answer to the browser: "result" of the single frame on standard output, empty
// when there is no output at all, or a description of what is wrong with it.
QByteArray answer_result(const QByteArray& out) {
    if (out.isEmpty())
        return {};
    if (out.size() < 4)
        return "<short frame>";
    qint32 length = 0;
    std::memcpy(&length, out.constData(), 4);
    if (length != out.size() - 4)
        return "<frame of " + QByteArray::number(length) + " bytes with " +
               QByteArray::number(out.size() - 4) + ">";
    const QJsonObject answer = QJsonDocument::fromJson(out.mid(4)).object();
    return answer.value("result").toString().toUtf8();
}

// Exit status 0, nothing on standard error, and on standard output exactly one answer with this
// result (none for an empty input).
#define CHECK_ANSWER(run, result)                                                                            \
    do {                                                                                                     \
        QVERIFY2((run).exit_code == 0 && (run).err.isEmpty(),                                                \
                 qPrintable(QStringLiteral("exit code %1, standard error: %2")                               \
                                .arg((run).exit_code)                                                        \
                                .arg(QString::fromUtf8((run).err))));                                        \
        QCOMPARE(answer_result((run).out), QByteArray(result));                                              \
    } while (0)

#define CHECK_LOG(expected)                                                                                  \
    do {                                                                                                     \
        const QString mismatch = compare_log(read_file(log_file()), (expected));                             \
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));                                                  \
    } while (0)

namespace {

// A log line as the host writes a long one: its first 4,096 bytes and how many more there were.
QByteArray cut_line(const QByteArray& text) {
    return text.left(4096) + "... (" + QByteArray::number(text.size() - 4096) + " more bytes)";
}

} // namespace

// The URL of the hand-off file that the host named in its argument "--handoff=NAME" for QLR.
QByteArray TestVeskelHost::handoff_url(const QByteArray& argument) const {
    if (!argument.startsWith("--handoff="))
        return "<not a hand-off argument: " + argument + ">";
    const QByteArray name = argument.mid(10);
    const QJsonObject file =
        QJsonDocument::fromJson(read_file(at("appdata/Plindor/handoff/" + QString::fromLatin1(name)))).object();
    return file.value("url").toString().toUtf8();
}

void TestVeskelHost::frames_data() {
    QTest::addColumn<QByteArray>("input");
    // The lines after "Attempting to read message from Chrome."; "{main}" ends with the two lines of
    // a main program that is not there.
    QTest::addColumn<Lines>("expected");
    const Lines missing{"{main}"};
    const auto with = [](Lines a, const Lines& b) { return a << b; };

    QTest::newRow("empty input") << QByteArray() << Lines{"No message length received. Exiting."};
    QTest::newRow("one byte") << QByteArray("\x05") << Lines{ERROR_LINE};
    QTest::newRow("three bytes") << QByteArray("\x05\0\0", 3) << Lines{ERROR_LINE};
    QTest::newRow("length 0") << raw_length(0)
                              << Lines{"Message length: 0", "Received message: ", ERROR_LINE};
    QTest::newRow("frame shorter than announced")
        << raw_length(100) + "{\"url\": \"http://a/"
        << Lines{"Message length: 100", "Received message: {\"url\": \"http://a/", ERROR_LINE};
    QTest::newRow("cut inside a character")
        << raw_length(100) + "{\"url\": \"http://a/\xc3" << Lines{"Message length: 100", ERROR_LINE};
    // Nothing is read of a frame the browser could not have sent: 0xFFFFFFFF, or beyond 1 MB.
    QTest::newRow("negative length refused unread")
        << raw_length(-1) + "{\"url\": \"\"}" << Lines{"Message length: -1", ERROR_LINE};
    QTest::newRow("beyond 1 MB refused unread")
        << raw_length((1 << 20) + 1) + "{\"url\": \"\"}" << Lines{"Message length: 1048577", ERROR_LINE};
    QTest::newRow("not UTF-8") << frame("{\"url\": \"\xff\"}") << Lines{"Message length: 12", ERROR_LINE};
    QTest::newRow("byte-order mark") << frame("\xEF\xBB\xBF{\"url\": \"x\"}")
                                     << Lines{"Message length: 15",
                                              "Received message: \xEF\xBB\xBF{\"url\": \"x\"}", ERROR_LINE};
    QTest::newRow("array") << frame("[\"http://a/\"]")
                           << Lines{"Message length: 13", "Received message: [\"http://a/\"]", ERROR_LINE};
    QTest::newRow("string") << frame("\"http://a/\"")
                            << Lines{"Message length: 11", "Received message: \"http://a/\"", ERROR_LINE};
    QTest::newRow("text after the object")
        << frame("{\"url\": \"x\"} y")
        << Lines{"Message length: 14", "Received message: {\"url\": \"x\"} y", ERROR_LINE};
    // A long message takes one line of a few KB, saying how much was left out.
    QTest::newRow("deep nesting") << frame(QByteArray(100000, '['))
                                  << Lines{"Message length: 100000",
                                           cut_line("Received message: " + QByteArray(100000, '[')), ERROR_LINE};
    // A parse error names where the message went wrong, never the cookie text around it.
    QTest::newRow("cookie in a broken message")
        << frame("{\"url\": \"http://a/\", \"cookies\": \"sid=S3CR3T")
        << Lines{"Message length: 43", "Received message: {\"url\": \"http://a/\", \"cookies\": \"***\"",
                 ERROR_LINE};
    QTest::newRow("no url") << frame("{\"href\": \"x\"}")
                            << with({"Message length: 13", "Received message: {\"href\": \"x\"}",
                                     "URL received: None"},
                                    missing);
    QTest::newRow("null url") << frame("{\"url\": null}")
                              << with({"Message length: 13", "Received message: {\"url\": null}",
                                       "URL received: None"},
                                      missing);
    QTest::newRow("false url") << frame("{\"url\": false}")
                               << with({"Message length: 14", "Received message: {\"url\": false}",
                                        "URL received: false"},
                                       missing);
    QTest::newRow("second frame never read")
        << frame("{\"url\": \"\"}") + frame("{\"url\": \"http://b/\"}")
        << with({"Message length: 11", "Received message: {\"url\": \"\"}", "URL received: "}, missing);
    // Text-mode input on Windows would swallow the CR and end the input at 0x1A.
    const QByteArray crlf = "{\"url\":\r\n \"http://a/x\\r\\ny\"}\r\n";
    QTest::newRow("CR LF in the message")
        << frame(crlf)
        << with({"Message length: 30", "Received message: " + crlf, "URL received: http://a/x\r\ny"},
                missing);
    const QByteArray padded = "{\"url\": \"http://a/\"}" + QByteArray(0x000A0D1A - 20, ' ');
    QTest::newRow("length bytes 1A 0D 0A")
        << frame(padded)
        << with({"Message length: 658714", cut_line("Received message: " + padded), "URL received: http://a/"},
                missing);
    QTest::newRow("password behind an escaped at sign masked")
        << frame("{\"url\": \"http://user:secret\\u0040host/x\"}")
        << with({"Message length: 41", "Received message: {\"url\": \"http://user:***\\u0040host/x\"}",
                 "URL received: http://user:***@host/x"},
                missing);
    QTest::newRow("password masked") << frame("{\"url\": \"ftp://me:pw@h/x\"}")
                                     << with({"Message length: 26",
                                              "Received message: {\"url\": \"ftp://me:***@h/x\"}",
                                              "URL received: ftp://me:***@h/x"},
                                             missing);
}

void TestVeskelHost::frames() {
    QFETCH(QByteArray, input);
    QFETCH(Lines, expected);
    Port refusing;
    QVERIFY2(refusing.take(false), "port 61111 stays busy");
    Lines full{"Native host started.", "Attempting to read message from Chrome."};
    for (const QByteArray& line : expected)
        if (line == "{main}")
            full << not_found();
        else
            full << line;
    const Run run = run_host(input);
    // Every message read ends without QLR here; only an input without a message gets no answer.
    CHECK_ANSWER(run, input.isEmpty() ? "" : "failed");
    CHECK_LOG(full);
    QVERIFY(!read_file(log_file()).contains("S3CR3T"));
}

void TestVeskelHost::delivery_data() {
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("url_line");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("plain") << QByteArray("\"http://127.0.0.1/file.zip\"")
                           << QByteArray("URL received: http://127.0.0.1/file.zip")
                           << QByteArray("{\"url\": \"http://127.0.0.1/file.zip\"}");
    QTest::newRow("beyond ASCII") << QByteArray("\"http://h/\xc3\xa9\xf0\x9f\x98\x80\"")
                                  << QByteArray("URL received: http://h/\xc3\xa9\xf0\x9f\x98\x80")
                                  << QByteArray("{\"url\": \"http://h/\\u00e9\\ud83d\\ude00\"}");
    QTest::newRow("escapes") << QByteArray("\"http://h/a\\\"b\\\\c/d\\te\\u0001\"")
                             << QByteArray("URL received: http://h/a\"b\\c/d\te\x01")
                             << QByteArray("{\"url\": \"http://h/a\\\"b\\\\c/d\\te\\u0001\"}");
    QTest::newRow("password kept on the wire")
        << QByteArray("\"http://u:pw@127.0.0.1/f\"") << QByteArray("URL received: http://u:***@127.0.0.1/f")
        << QByteArray("{\"url\": \"http://u:pw@127.0.0.1/f\"}");
    QTest::newRow("number") << QByteArray("5") << QByteArray("URL received: 5") << QByteArray("{\"url\": 5}");
    QTest::newRow("array") << QByteArray("[1, \"\xc3\xa9\", {\"a\": null}]")
                           << QByteArray("URL received: [1, \"\\u00e9\", {\"a\": null}]")
                           << QByteArray("{\"url\": [1, \"\\u00e9\", {\"a\": null}]}");
}

void TestVeskelHost::delivery() {
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, url_line);
    QFETCH(QByteArray, wire);
    Port listener;
    QVERIFY2(listener.take(true), "port 61111 stays busy");
    place_standin(); // present, so that a wrong launch would show in the log
    const QByteArray message = "{\"url\": " + url + ", \"other\": 1}";
    const Run run = run_host(frame(message), true);
    CHECK_ANSWER(run, "delivered");
    QByteArray masked = message;
    masked.replace(":pw@", ":***@");
    Lines expected = opening(masked, url_line);
    expected[2] = "Message length: " + QByteArray::number(message.size());
    CHECK_LOG(expected << "URL sent to already-running instance via socket.");
    const std::optional<QByteArray> got = listener.receive(timeout_ms());
    QVERIFY(got.has_value());
    QCOMPARE(*got, wire);
    QVERIFY(!listener.receive(0).has_value());
    QVERIFY(!QFile::exists(record_file()));
}

void TestVeskelHost::delivery_times_out() {
    // A listener that never takes the connection: the bounded connect gives up and the host
    // starts the main program instead.
    Port stuck;
    QVERIFY2(stuck.take(true, 0), "port 61111 stays busy");
    stuck.fill_queue();
    place_standin();
    const QByteArray message = "{\"url\": \"http://a/b\"}";
    const Run run = run_host(frame(message));
    CHECK_ANSWER(run, "started");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record_file()), timeout_ms());
    const auto args = read_record(record_file()).value("arg");
    QCOMPARE(args.size(), 1);
    QCOMPARE(handoff_url(args[0]), QByteArray("http://a/b"));
    const QByteArray path = main_app_path().toUtf8();
    CHECK_LOG(opening(message, "URL received: http://a/b")
              << "Main application path: " + path << "Executing command: [" + path_item() + ", " + HANDOFF_ITEM + "]"
              << "Successfully launched main application.");
}

void TestVeskelHost::nul_url_is_never_sent() {
    // The listener would take the URL cut at the NUL; the host goes on to its launch path, which
    // refuses such a URL too.
    Port listener;
    QVERIFY2(listener.take(true), "port 61111 stays busy");
    place_standin();
    const QByteArray message = "{\"url\": \"http://a/x\\u0000.exe\"}";
    const Run run = run_host(frame(message));
    CHECK_ANSWER(run, "failed");
    const QByteArray path = main_app_path().toUtf8();
    CHECK_LOG(opening(message, "URL received: http://a/x" + QByteArray(1, '\0') + ".exe")
              << "Main application path: " + path << ERROR_LINE);
    QVERIFY(!listener.receive(0).has_value());
    QVERIFY(!QFile::exists(record_file()));
}

void TestVeskelHost::launch_data() {
    // URLs that a command line would have to quote; the hand-off file carries each exactly.
    QTest::addColumn<QByteArray>("url");
    QTest::newRow("plain") << QByteArray("http://127.0.0.1/f.zip");
    QTest::newRow("spaces") << QByteArray("http://h/a b  c");
    QTest::newRow("tab") << QByteArray("http://h/a\tb");
    QTest::newRow("double quotes") << QByteArray("http://h/\"q\" x");
    QTest::newRow("backslash before a quote") << QByteArray("http://h/a\\\"b");
    QTest::newRow("backslashes before a quote, spaces") << QByteArray("http://h/a \\\\\"b");
    QTest::newRow("trailing backslash") << QByteArray("http://h/x\\");
    QTest::newRow("trailing backslashes, spaces") << QByteArray("http://h/x y\\\\");
    QTest::newRow("single quote") << QByteArray("http://h/it's");
    QTest::newRow("both quotes") << QByteArray("http://h/'a\"b");
    QTest::newRow("line feed and control") << QByteArray("http://h/a\nb\x01\x7f");
    QTest::newRow("beyond ASCII") << QByteArray("http://h/\xc3\xa9\xe2\x80\x8b\xc2\xa0\xf0\x9f\x98\x80");
    QTest::newRow("password masked in the log only") << QByteArray("http://user:secret@127.0.0.1/f");
    QTest::newRow("empty url") << QByteArray("");
}

void TestVeskelHost::launch() {
    QFETCH(QByteArray, url);
    Port refusing;
    QVERIFY2(refusing.take(false), "port 61111 stays busy");
    place_standin();
    QByteArray json_url;
    for (const char c : url) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            json_url += QByteArray("\\") + c;
        else if (u < 0x20 || u == 0x7f)
            json_url += QByteArray("\\u00") + QByteArray::number(u, 16).rightJustified(2, '0');
        else
            json_url += c;
    }
    const QByteArray message = "{\"url\": \"" + json_url + "\"}";
    // A descriptor the host inherits without close-on-exec must not reach the program.
    const int stray = windows() ? -1 : ::open("/dev/null", O_RDONLY);
    const auto close_stray = qScopeGuard([stray] {
        if (stray >= 0)
            ::close(stray);
    });
    // A second frame follows: the program must not get it as its standard input.
    const Run run = run_host(frame(message) + frame("{\"url\": \"http://second/\"}"), true);
    // Started without a URL, QLR has nothing of the browser's.
    CHECK_ANSWER(run, url.isEmpty() ? "failed" : "started");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record_file()), timeout_ms());

    QByteArray masked_url = url, masked_message = message;
    masked_url.replace("secret", "***");
    masked_message.replace("secret", "***");
    Lines expected = opening(masked_message, "URL received: " + masked_url);
    expected[2] = "Message length: " + QByteArray::number(message.size());
    const QByteArray path = main_app_path().toUtf8();
    const QByteArray list = url.isEmpty() ? "[" + path_item() + "]" : "[" + path_item() + ", " + HANDOFF_ITEM + "]";
    CHECK_LOG(expected << "Main application path: " + path << "Executing command: " + list
                       << "Successfully launched main application.");

    // The URL with its tokens is on no command line, which every local user can read: QLR gets
    // the name of the private hand-off file that holds it.
    const auto record = read_record(record_file());
    const QList<QByteArray> args = record.value("arg");
    QCOMPARE(args.size(), url.isEmpty() ? 0 : 1);
    if (!url.isEmpty())
        QCOMPARE(handoff_url(args[0]), url);
    QCOMPARE(record.value("stdin"), QList<QByteArray>{QByteArray()});
    if (!windows()) {
        QCOMPARE(record.value("fd"), (QList<QByteArray>{"0", "1", "2"}));
        QCOMPARE(record.value("session_leader"), QList<QByteArray>{"1"});
    }
}

void TestVeskelHost::output_handles_passed_on() {
    Port refusing;
    QVERIFY2(refusing.take(false), "port 61111 stays busy");
    place_standin();
    output_to_ = at("host");
    QProcessEnvironment extra;
    extra.insert("QLR_STANDIN_ECHO", "1");
    const Run run = run_host(frame("{\"url\": \"http://a/b\"}"), false, std::nullopt, extra);
    QCOMPARE(run.exit_code, 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record_file()), timeout_ms());
    // Besides its one answer the host wrote nothing itself; the rest came from the program it started.
    QByteArray out = read_file(output_to_ + ".out");
    const QByteArray echo = "stand-in stdout";
    QVERIFY2(out.contains(echo), out.constData());
    out.remove(out.indexOf(echo), echo.size());
    QCOMPARE(answer_result(out), QByteArray("started"));
    QCOMPARE(read_file(output_to_ + ".err"), QByteArray("stand-in stderr"));
}

void TestVeskelHost::launch_failures_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("shown_url");
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("url that is a number") << QByteArray("{\"url\": 5}") << QByteArray("5") << QString();
    QTest::newRow("url that is an object")
        << QByteArray("{\"url\": {\"a\": \"b\"}}") << QByteArray("{\"a\": \"b\"}") << QString();
    QTest::newRow("main program is a folder")
        << QByteArray("{\"url\": \"http://a/\"}") << QByteArray("'http://a/'") << QString("folder");
    if (!windows())
        QTest::newRow("main program not executable")
            << QByteArray("{\"url\": \"http://a/\"}") << QByteArray("'http://a/'") << QString("no-exec");
    // A command-line argument ends at a NUL, so the program would get a shorter URL than the one taken.
    QTest::newRow("url with a NUL") << QByteArray("{\"url\": \"http://a/\\u0000b\"}")
                                    << QByteArray("'http://a/\\x00b'") << QString();
}

void TestVeskelHost::launch_failures() {
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, shown_url);
    QFETCH(QString, obstacle);
    Port refusing;
    QVERIFY2(refusing.take(false), "port 61111 stays busy");
    const QString target = at(windows() ? "QLR.exe" : "QLR");
    if (obstacle == "folder") {
        QVERIFY(QDir(root()).mkdir(windows() ? "QLR.exe" : "QLR"));
    } else {
        place_standin();
        if (obstacle == "no-exec")
            QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
    }
    const Run run = run_host(frame(message));
    CHECK_ANSWER(run, "failed");
    QByteArray url_line = "URL received: " + shown_url;
    if (shown_url.startsWith('\''))
        url_line =
            "URL received: " + shown_url.mid(1, shown_url.size() - 2).replace("\\x00", QByteArray(1, '\0'));
    const QByteArray path = main_app_path().toUtf8();
    // A URL that QLR could not be handed fails before any command; a program that cannot be
    // started fails at its start, and the hand-off file made for it goes again.
    Lines expected = opening(message, url_line) << "Main application path: " + path;
    if (!obstacle.isEmpty())
        expected << "Executing command: [" + path_item() + ", " + HANDOFF_ITEM + "]";
    CHECK_LOG(expected << ERROR_LINE);
    QVERIFY(!QFile::exists(record_file()));
    QCOMPARE(QDir(at("appdata/Plindor/handoff")).entryList(QDir::Files), QStringList());
}

void TestVeskelHost::log_folder_data() {
    QTest::addColumn<QString>("appdata");
    QTest::addColumn<QString>("xdg");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("log");
    const auto row = [](const char* name, const char* appdata, const char* xdg, const char* home,
                        const char* log) {
        QTest::newRow(name) << QString(appdata) << QString(xdg) << QString(home) << QString(log);
    };
    row("APPDATA, folders created", "appdata/new/deeper", "xdg", "home",
        "appdata/new/deeper/Plindor/native_host_log.txt");
    if (windows()) {
        row("no APPDATA: lines lost, run goes on", "", "", "", "");
    } else {
        row("XDG_CONFIG_HOME", "", "xdg", "home", "xdg/Plindor/native_host_log.txt");
        row("~/.config", "", "", "home", "home/.config/Plindor/native_host_log.txt");
        row("folder not creatable: lines lost, run goes on", "blocker", "", "", "");
    }
}

void TestVeskelHost::log_folder() {
    QFETCH(QString, appdata);
    QFETCH(QString, xdg);
    QFETCH(QString, home);
    QFETCH(QString, log);
    Port refusing;
    QVERIFY2(refusing.take(false), "port 61111 stays busy");
    place_standin();
    if (appdata == "blocker") {
        // A file where the folder would have to be.
        QFile blocker(at("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    const auto abs = [&](const QString& p) { return p.isEmpty() ? QString() : at(p); };
    QProcessEnvironment extra;
    if (!windows()) {
        extra.insert("XDG_CONFIG_HOME", abs(xdg));
        extra.insert("HOME", abs(home));
    }
    const QByteArray message = "{\"url\": \"http://a/b\"}";
    const Run run = run_host(frame(message), false, abs(appdata), extra);
    CHECK_ANSWER(run, log.isEmpty() ? "failed" : "started");
    if (log.isEmpty()) {
        // Without a data folder there is no hand-off file either, so QLR cannot be given the URL.
        QVERIFY(!QFile::exists(record_file()));
        QDirIterator it(root(), {"native_host_log.txt"}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY2(!it.hasNext(), qPrintable("unexpected log " + (it.hasNext() ? it.next() : QString())));
        return;
    }
    const QByteArray path = main_app_path().toUtf8();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record_file()), timeout_ms());
    QCOMPARE(read_record(record_file()).value("arg").size(), 1);
    const QString mismatch =
        compare_log(read_file(at(log)), opening(message, "URL received: http://a/b")
                                            << "Main application path: " + path
                                            << "Executing command: [" + path_item() + ", " + HANDOFF_ITEM + "]"
                                            << "Successfully launched main application.");
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void TestVeskelHost::log_is_appended() {
    QVERIFY(QDir(root()).mkpath("appdata/Plindor"));
    const QByteArray before = "[2020-01-01 00:00:00] An earlier run.\r\n";
    {
        QFile f(log_file());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(before);
    }
    for (int i = 0; i < 2; ++i) {
        const Run run = run_host(QByteArray());
        CHECK_ANSWER(run, "");
    }
    const QByteArray log = read_file(log_file());
    QVERIFY(log.startsWith(before));
    const Lines one{"Native host started.", "Attempting to read message from Chrome.",
                    "No message length received. Exiting."};
    const QString mismatch = compare_log(log.mid(before.size()), Lines(one) << one);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void TestVeskelHost::drive_root() {
    if (!windows())
        QSKIP("only Windows paths have a drive root");
    // A drive of the private prefix mapped onto the layout, with the host in its root folder.
    QVERIFY(QDir(root()).mkpath("root"));
    const QString link = qEnvironmentVariable("WINEPREFIX") + "/dosdevices/q:";
    QFile::remove(link);
    QVERIFY(QFile::link(at("root"), link));
    const auto unlink = qScopeGuard([&] { QFile::remove(link); });
    QVERIFY(QFile::copy(host_exe_, at("root/veskel_host.exe")));
    QVERIFY(QFile::copy(standin_exe_, at("root/QLR.exe")));
    host_elsewhere_ = "Q:\\veskel_host.exe";
    Port refusing;
    QVERIFY2(refusing.take(false), "port 61111 stays busy");
    const QByteArray message = "{\"url\": \"http://a/b\"}";
    const Run run = run_host(frame(message));
    CHECK_ANSWER(run, "started");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record_file()), timeout_ms());
    CHECK_LOG(opening(message, "URL received: http://a/b")
              << "Main application path: Q:\\QLR.exe"
              << "Executing command: ['Q:\\\\QLR.exe', " + HANDOFF_ITEM + "]"
              << "Successfully launched main application.");
}

void TestVeskelHost::concurrent_runs() {
    // Hosts started together share the log without locking: lines may interleave, none may be lost
    // or torn.
    if (windows())
        QSKIP("wine emulates append-only writes with a seek, so concurrent lines can overwrite each other "
              "there");
    constexpr int RUNS = 8;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("APPDATA", standard_appdata());
    std::vector<std::unique_ptr<QProcess>> hosts;
    for (int i = 0; i < RUNS; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProgram(at("bin/veskel_host"));
        p->setProcessEnvironment(env);
        p->start();
        QVERIFY(p->waitForStarted(timeout_ms()));
        p->closeWriteChannel();
        hosts.push_back(std::move(p));
    }
    for (auto& p : hosts) {
        QVERIFY(p->waitForFinished(timeout_ms()));
        QCOMPARE(p->exitCode(), 0);
    }
    const QList<QByteArray> lines = read_file(log_file()).split('\n');
    QCOMPARE(lines.size(), RUNS * 3 + 1);
    QCOMPARE(lines.last(), QByteArray());
    QMap<QByteArray, int> counts;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QString mismatch =
            compare_log(lines[i] + "\n", {lines[i].mid(lines[i].indexOf("] ") + 2).chopped(1)});
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        ++counts[lines[i].mid(lines[i].indexOf("] ") + 2)];
    }
    for (const QByteArray& text : {"Native host started.\r", "Attempting to read message from Chrome.\r",
                                   "No message length received. Exiting.\r"})
        QCOMPARE(counts.value(text), RUNS);
}

void TestVeskelHost::session_data() {
    QTest::addColumn<QString>("qlr");       // "running", "stopped" (the host starts it), "missing"
    QTest::addColumn<QByteArray>("answer"); // the host's answer
    QTest::addColumn<bool>("file_stays");   // the hand-off file waits for QLR
    QTest::newRow("QLR running: delivered with the file's name")
        << "running" << QByteArray("delivered") << true;
    QTest::newRow("QLR started with the file's name") << "stopped" << QByteArray("started") << true;
    QTest::newRow("no QLR: failed, the file removed") << "missing" << QByteArray("failed") << false;
}

void TestVeskelHost::session() {
    QFETCH(QString, qlr);
    QFETCH(QByteArray, answer);
    QFETCH(bool, file_stays);
    Port port;
    QVERIFY2(port.take(qlr == "running"), "port 61111 stays busy");
    if (qlr != "missing")
        place_standin();
    const QByteArray url = "http://127.0.0.1/f.zip";
    const QByteArray message =
        "{\"url\": \"" + url +
        "\", \"referrer\": \"http://127.0.0.1/page\", \"cookies\": \"sid=S3CR3T; b=2\", "
        "\"user_agent\": \"UA/1\", \"filename\": \"f.zip\"}";
    const Run run = run_host(frame(message), qlr == "running");
    CHECK_ANSWER(run, answer);

    const QString dir = at("appdata/Plindor/handoff");
    const QStringList files = QDir(dir).entryList(QDir::Files);
    QCOMPARE(files.size(), file_stays ? 1 : 0);
    QByteArray name;
    if (file_stays) {
        name = files.first().toUtf8();
        QVERIFY2(QRegularExpression("^[0-9a-f]{32}\\.json$").match(files.first()).hasMatch(),
                 name.constData());
        const QJsonObject file = QJsonDocument::fromJson(read_file(dir + '/' + files.first())).object();
        QCOMPARE(file.value("url").toString(), QString(url));
        const QJsonObject headers = file.value("headers").toObject();
        QCOMPARE(headers.value("Cookie").toString(), QString("sid=S3CR3T; b=2"));
        QCOMPARE(headers.value("Referer").toString(), QString("http://127.0.0.1/page"));
        QCOMPARE(headers.value("User-Agent").toString(), QString("UA/1"));
        QCOMPARE(file.value("filename").toString(), QString("f.zip"));
        if (!windows()) {
            QCOMPARE(QFile::permissions(dir + '/' + files.first()),
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
            QCOMPARE(QFile::permissions(dir), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
        }
    }
    if (qlr == "running") {
        const std::optional<QByteArray> got = port.receive(timeout_ms());
        QVERIFY(got.has_value());
        QCOMPARE(*got, "{\"url\": \"" + url + "\", \"handoff\": \"" + name + "\"}");
    } else if (qlr == "stopped") {
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record_file()), timeout_ms());
        QCOMPARE(read_record(record_file()).value("arg"), (QList<QByteArray>{"--handoff=" + name}));
    }
    // The cookie never reaches the log; the rest of the message does.
    const QByteArray log = read_file(log_file());
    QVERIFY2(!log.contains("S3CR3T"), log.constData());
    QVERIFY2(log.contains("\"cookies\": \"***\""), log.constData());
}

void TestVeskelHost::status_query_data() {
    QTest::addColumn<bool>("listening");
    QTest::newRow("QLR listening") << true;
    QTest::newRow("nobody listening") << false;
}

void TestVeskelHost::status_query() {
    QFETCH(bool, listening);
    Port port;
    QVERIFY2(port.take(listening), "port 61111 stays busy");
    place_standin(); // present, so that a wrong launch would show in the record
    const Run run = run_host(frame("{\"query\": \"status\"}"));
    CHECK_ANSWER(run, "status");
    QCOMPARE(QJsonDocument::fromJson(run.out.mid(4)).object().value("running").toBool(), listening);
    QTest::qWait(200);
    QVERIFY(!QFile::exists(record_file()));
    CHECK_LOG((Lines{"Native host started.", "Attempting to read message from Chrome.", "Message length: 19",
                     "Received message: {\"query\": \"status\"}", "Status request."}));
}

void TestVeskelHost::channel_owner_data() {
    QTest::addColumn<QString>("lock");   // the instance lock: "held, listening", "held", "left over"
    QTest::addColumn<bool>("delivered"); // the URL goes over the port; else the host starts QLR
    QTest::newRow("the QLR that owns the port") << "held, listening" << true;
    QTest::newRow("a QLR still starting") << "held" << false;
    QTest::newRow("another program, QLR gone") << "left over" << false;
}

void TestVeskelHost::channel_owner() {
    if (windows())
        QSKIP("wine does not see a Linux process's file locks, so the test cannot play a running QLR there");
    QFETCH(QString, lock);
    QFETCH(bool, delivered);
    Port listener;
    QVERIFY2(listener.take(true), "port 61111 stays busy");
    place_standin();
    QVERIFY(QDir(root()).mkpath("appdata/Plindor"));
    const QByteArray record = lock.contains("listening") ? "4242\nlistening\n" : "4242\n";
    const int fd =
        ::open(QFile::encodeName(at("appdata/Plindor/instance.lock")).constData(), O_RDWR | O_CREAT, 0600);
    QVERIFY(fd >= 0);
    const auto close_lock = qScopeGuard([fd] { ::close(fd); });
    QCOMPARE(::write(fd, record.constData(), size_t(record.size())), ssize_t(record.size()));
    if (lock.startsWith("held"))
        QVERIFY(::flock(fd, LOCK_EX | LOCK_NB) == 0);

    const QByteArray message = "{\"url\": \"http://a/b\"}";
    const Run run = run_host(frame(message), delivered);
    CHECK_ANSWER(run, delivered ? "delivered" : "started");
    const std::optional<QByteArray> got = listener.receive(delivered ? timeout_ms() : 200);
    if (delivered) {
        QVERIFY(got.has_value());
        QCOMPARE(*got, message);
        CHECK_LOG(opening(message, "URL received: http://a/b")
                  << "URL sent to already-running instance via socket.");
        return;
    }
    // Nothing for the program on the port; the QLR started for the URL deals with it.
    QVERIFY(!got.has_value());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record_file()), timeout_ms());
    const auto args = read_record(record_file()).value("arg");
    QCOMPARE(args.size(), 1);
    QCOMPARE(handoff_url(args[0]), QByteArray("http://a/b"));
    const QByteArray path = main_app_path().toUtf8();
    CHECK_LOG(opening(message, "URL received: http://a/b")
              << "No running QLR owns the hand-off port."
              << "Main application path: " + path << "Executing command: [" + path_item() + ", " + HANDOFF_ITEM + "]"
              << "Successfully launched main application.");
}

void TestVeskelHost::refused_by_qlr() {
    if (windows())
        QSKIP("wine reports a connection reset after the host's end of writing as an orderly close");
    // A QLR that reads the message and resets the connection has not taken it: the browser keeps
    // its download, and no second QLR is started for it.
    Port refusing_messages(true);
    QVERIFY2(refusing_messages.take(true), "port 61111 stays busy");
    place_standin();
    const QByteArray message = "{\"url\": \"http://a/b\"}";
    const Run run = run_host(frame(message));
    CHECK_ANSWER(run, "failed");
    QCOMPARE(refusing_messages.receive(timeout_ms()).value_or("<none>"), message);
    CHECK_LOG(opening(message, "URL received: http://a/b") << "The running QLR did not take the URL.");
    QTest::qWait(200);
    QVERIFY(!QFile::exists(record_file()));
}

void TestVeskelHost::listener_of_another_user() {
    if (windows())
        QSKIP("wine names no owner of a Linux program's socket");
    // Another user's program on the port before QLR ever ran (no instance lock file): it gets
    // nothing, and the QLR started for the URL takes it.
    const OtherUser other;
    if (!other.valid())
        QSKIP(qPrintable(other.skip_reason()));
    int done[2], got[2];
    QVERIFY(::pipe(done) == 0 && ::pipe(got) == 0);
    const pid_t squatter = other.start([&] {
        ::close(done[1]);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(APP_PORT);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0)
            return 1;
        char ready = 'r';
        (void)!::write(got[1], &ready, 1);
        // Counts every byte sent to it until the test is done.
        long long bytes = 0;
        for (;;) {
            pollfd p[2] = {{fd, POLLIN, 0}, {done[0], POLLIN, 0}};
            ::poll(p, 2, -1);
            if (p[1].revents)
                break;
            const int conn = ::accept(fd, nullptr, nullptr);
            char buf[4096];
            for (ssize_t n; conn >= 0 && (n = ::read(conn, buf, sizeof buf)) > 0;)
                bytes += n;
            ::close(conn);
        }
        (void)!::write(got[1], &bytes, sizeof bytes);
        return 0;
    });
    ::close(done[0]);
    ::close(got[1]);
    char ready = 0;
    QCOMPARE(::read(got[0], &ready, 1), ssize_t(1));
    place_standin();
    const QByteArray message = "{\"url\": \"http://a/b\"}";
    const Run run = run_host(frame(message));
    ::close(done[1]);
    long long received = -1;
    QCOMPARE(::read(got[0], &received, sizeof received), ssize_t(sizeof received));
    ::close(got[0]);
    ::waitpid(squatter, nullptr, 0);
    CHECK_ANSWER(run, "started");
    QCOMPARE(received, 0LL);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record_file()), timeout_ms());
    const QByteArray path = main_app_path().toUtf8();
    CHECK_LOG(opening(message, "URL received: http://a/b")
              << "The program on the hand-off port belongs to another user."
              << "Main application path: " + path << "Executing command: [" + path_item() + ", " + HANDOFF_ITEM + "]"
              << "Successfully launched main application.");
}

void TestVeskelHost::log_is_private() {
    if (windows())
        QSKIP("the log's access list on Windows is the data folder's");
    // A folder and a log that an older version left readable by everyone are narrowed.
    QVERIFY(QDir(root()).mkpath("appdata/Plindor"));
    QVERIFY(QFile::setPermissions(at("appdata/Plindor"), QFile::Permissions(0x7755)));
    {
        QFile f(log_file());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[2020-01-01 00:00:00] An earlier run.\r\n");
    }
    QVERIFY(QFile::setPermissions(log_file(), QFile::Permissions(0x6644)));
    const Run first = run_host(QByteArray());
    CHECK_ANSWER(first, "");
    const auto mode = [](const QString& path) {
        struct stat st;
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    QCOMPARE(mode(at("appdata/Plindor")), 0700);
    QCOMPARE(mode(log_file()), 0600);
    // A first run makes them so.
    QVERIFY(QDir(at("appdata")).removeRecursively());
    const Run again = run_host(QByteArray());
    CHECK_ANSWER(again, "");
    QCOMPARE(mode(at("appdata/Plindor")), 0700);
    QCOMPARE(mode(log_file()), 0600);
}

void TestVeskelHost::log_is_rotated() {
    // Past 1 MB the log starts afresh; the previous one is kept beside it, once.
    QVERIFY(QDir(root()).mkpath("appdata/Plindor"));
    const QByteArray old_line = "[2020-01-01 00:00:00] An earlier run.\r\n";
    QByteArray big;
    while (big.size() < (1 << 20))
        big += old_line;
    {
        QFile f(log_file());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(big);
    }
    const Run run = run_host(QByteArray());
    CHECK_ANSWER(run, "");
    const QString previous = at("appdata/Plindor/native_host_log.old.txt");
    QCOMPARE(read_file(previous), big);
    CHECK_LOG((Lines{"Native host started.", "Attempting to read message from Chrome.",
                     "No message length received. Exiting."}));
}

QTEST_GUILESS_MAIN(TestVeskelHost)
#include "tst_veskel_host.moc"
