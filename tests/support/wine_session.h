#pragma once
// Windows programs run from a Linux test under wine, in the tests' prefix and on the run's X server
// (tests/support/xvfb_fixture.sh), with the prefix's own profile folders.
//   QLR_WINE          the wine loader (wine64)
//   QLR_WINE_DISPLAY  a file naming the X server of the run
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTest>

#include <functional>

namespace wine_session {

inline QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool write_file(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Waits, in wall-clock time, until ready() is true once. For conditions that start a process
// (xdotool, reg): QTRY counts its steps instead of the time they take, and a condition that
// flips back meanwhile (a window list read while windows are mapped) fails it as a timeout.
inline bool wait_until(const std::function<bool()>& ready, int ms) {
    const QDeadlineTimer deadline(ms);
    while (!ready()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(100);
    }
    return true;
}

// A file's bytes for a Windows program to download exactly: random, the same for a seed.
inline QByteArray random_payload(qsizetype size, quint32 seed) {
    QByteArray bytes(size, '\0');
    QRandomGenerator rng(seed);
    for (char& c : bytes)
        c = char(rng.bounded(256));
    return bytes;
}

// Ends a Linux process by its own id and waits for it.
inline void end(QProcess& p) {
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(10000);
    }
}

inline bool port_answers(quint16 port = 61111) {
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    const bool up = s.waitForConnected(1000);
    s.abort();
    return up;
}

// The windows of an X server, as xwininfo lists them (only the viewable ones have a size).
inline QByteArray x_tree(const QString& display) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    p.setProcessEnvironment(env);
    p.start("xwininfo", {"-root", "-tree"});
    p.waitForFinished(10000);
    return p.readAllStandardOutput();
}

inline QString windows_path(QString unix) {
    return "Z:" + unix.replace('/', '\\');
}

class Session {
public:
    static constexpr int WAIT_MS = 60000;

    // Empty wine or display when the environment names none.
    Session()
        : wine(qEnvironmentVariable("QLR_WINE")),
          display(QString::fromUtf8(read_file(qEnvironmentVariable("QLR_WINE_DISPLAY"))).trimmed()) {}

    bool usable() const { return !wine.isEmpty() && !display.isEmpty(); }

    QProcessEnvironment env() const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // wine sets the profile's own folders for a program started from Linux; none are handed in.
        for (const char* name : {"APPDATA", "LOCALAPPDATA", "USERPROFILE", "TEMP", "TMP"})
            e.remove(name);
        e.insert("DISPLAY", display);
        return e;
    }

    // Starts wine with args, for a program that stays; end it with end() or by its Windows id.
    void start(QProcess& p, const QStringList& args) const {
        p.setProcessEnvironment(env());
        p.start(wine, args);
    }

    // Runs wine with args to its end; its exit code, its standard output in out.
    int run(const QStringList& args, QByteArray* out = nullptr, const QByteArray& input = {},
            int ms = WAIT_MS) const {
        QProcess p;
        start(p, args);
        if (!p.waitForStarted(ms))
            return -1;
        if (!input.isEmpty())
            p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(ms)) {
            end(p);
            return -2;
        }
        if (out)
            *out = p.readAllStandardOutput();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
    }

    QString unix_path(const QString& windows) const {
        QByteArray out;
        run({"winepath", "-u", windows}, &out);
        return QString::fromUtf8(out).trimmed();
    }

    // A folder of the prefix's profile, such as %APPDATA%, as a Linux path; empty when unknown.
    QString folder(const QString& variable) const {
        QByteArray out;
        if (run({"cmd", "/c", "echo", variable}, &out) != 0)
            return {};
        const QString path = unix_path(QString::fromUtf8(out).trimmed());
        return QFileInfo(path).isDir() ? path : QString();
    }

    // Whether the registry key exists.
    bool key_exists(const QString& key) const { return run({"reg", "query", key}) == 0; }

    const QString wine;
    const QString display;
};

} // namespace wine_session
