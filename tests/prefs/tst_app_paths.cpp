#include "prefs/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestAppPaths : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        for (const char* name : {"APPDATA", "XDG_CONFIG_HOME", "HOME", "QLR_RESOURCES"})
            saved_.append({name, qgetenv(name)});
    }
    void cleanup() {
        for (const auto& [name, value] : saved_)
            qputenv(name, value);
    }

    void app_data_path_data() {
        QTest::addColumn<QString>("appdata");
        QTest::addColumn<QString>("xdg");
        QTest::addColumn<QString>("expected"); // relative to HOME when it starts with "~"
        QTest::newRow("APPDATA") << "/tmp/qlr-a/Roaming"
                                 << "/tmp/qlr-x"
                                 << "/tmp/qlr-a/Roaming/Plindor";
        QTest::newRow("APPDATA trailing slash") << "/tmp/qlr-a/"
                                                << ""
                                                << "/tmp/qlr-a/Plindor";
        QTest::newRow("XDG config") << ""
                                    << "/tmp/qlr-x"
                                    << "/tmp/qlr-x/Plindor";
        QTest::newRow("home config") << ""
                                     << ""
                                     << "~/.config/Plindor";
        QTest::newRow("relative XDG ignored") << ""
                                              << "rel/cfg"
                                              << "~/.config/Plindor";
    }
    void app_data_path() {
        QFETCH(QString, appdata);
        QFETCH(QString, xdg);
        QFETCH(QString, expected);
#ifdef Q_OS_WIN
        if (expected.startsWith('~'))
            QSKIP("Windows' home folder is the account's and cannot be moved for a test");
#endif
        QTemporaryDir home;
        qputenv("HOME", home.path().toUtf8());
        if (appdata.isEmpty())
            qunsetenv("APPDATA");
        else
            qputenv("APPDATA", appdata.toUtf8());
        if (xdg.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", xdg.toUtf8());
        if (expected.startsWith('~'))
            expected = home.path() + expected.mid(1);
        QCOMPARE(::app_data_path(), expected);
        if (appdata.isEmpty()) {
            // An empty APPDATA counts as unset.
            qputenv("APPDATA", "");
            QCOMPARE(::app_data_path(), expected);
        }
    }

    void ensure_creates_parents() {
        QTemporaryDir root;
        qputenv("APPDATA", (root.path() + "/a/b/Roaming").toUtf8());
        QVERIFY(ensure_app_data_path());
        QVERIFY(QFileInfo(root.path() + "/a/b/Roaming/Plindor").isDir());
        QVERIFY(ensure_app_data_path()); // already there
    }

    void ensure_fails_on_a_file() {
        QTemporaryDir root;
        QFile blocker(root.path() + "/Roaming");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("APPDATA", blocker.fileName().toUtf8());
        QVERIFY(!ensure_app_data_path());
    }

    void executable_and_resources() {
        const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).absolutePath();
        QCOMPARE(executable_dir(), exe);
        qunsetenv("QLR_RESOURCES");
        // The build copies the resource base beside the programs.
        QVERIFY(QFileInfo(exe + "/resources").isDir());
        QCOMPARE(get_base_path(), exe + "/resources");
        QTemporaryDir elsewhere;
        qputenv("QLR_RESOURCES", elsewhere.path().toUtf8());
        QCOMPARE(get_base_path(), elsewhere.path());
    }

    void constants() {
        QCOMPARE(APP_PORT, 61111);
        QCOMPARE(QString(APP_VERSION), QString("2.4"));
    }

private:
    QList<std::pair<const char*, QByteArray>> saved_;
};

QTEST_GUILESS_MAIN(TestAppPaths)
#include "tst_app_paths.moc"
