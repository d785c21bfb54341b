#pragma once
// HOME and APPDATA pointed at a fresh temporary folder, so a window reads and writes only there.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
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
#ifdef Q_OS_WIN
        // Windows' home folder is the account's and cannot be moved for one process, so the
        // download folder that would be in it is named in the settings instead.
        write_settings("{}");
        QDir().mkpath(downloads());
#endif
    }
    QString downloads() const {
        return dir.path() + "/Downloads";
    }
    QString history() const {
        return dir.path() + "/appdata/Plindor/downloads.json";
    }
    QString settings_file() const {
        return dir.path() + "/appdata/Plindor/settings.json";
    }
    void write_history(const QByteArray& json) const {
        write(history(), json);
    }
    void write_settings(const QByteArray& json) const {
#ifdef Q_OS_WIN
        QJsonDocument doc = QJsonDocument::fromJson(json);
        if (doc.isObject() && !doc.object().contains("download_path")) {
            QJsonObject o = doc.object();
            o.insert("download_path", QDir::toNativeSeparators(downloads()));
            write(settings_file(), QJsonDocument(o).toJson());
            return;
        }
#endif
        write(settings_file(), json);
    }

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
