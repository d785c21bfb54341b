#pragma once
// HOME and APPDATA pointed at a fresh temporary folder, so a window reads and writes only there.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

struct TempHome {
    QTemporaryDir dir;
    TempHome() {
        qputenv("HOME", dir.path().toUtf8());
        qputenv("APPDATA", (dir.path() + "/appdata").toUtf8());
        QDir().mkpath(dir.path() + "/appdata/Plindor");
    }
    QString downloads() const { return dir.path() + "/Downloads"; }
    QString history() const { return dir.path() + "/appdata/Plindor/downloads.json"; }
    QString settings_file() const { return dir.path() + "/appdata/Plindor/settings.json"; }
    void write_history(const QByteArray& json) const { write(history(), json); }
    void write_settings(const QByteArray& json) const { write(settings_file(), json); }

private:
    static void write(const QString& path, const QByteArray& json) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(json);
    }
};

// The environment of a QLR process started by a test: HOME and APPDATA in `dir`, no display.
inline QProcessEnvironment temp_env(const QTemporaryDir& dir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.path());
    env.insert("APPDATA", dir.path() + "/appdata");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}
