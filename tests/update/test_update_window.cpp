// The window's side of updates and the ping, on a real window (offscreen): the announcement and
// its dialog, the refusals of this build (no key), the failure box, and the ping's settings writes.
#include "app/plindor_app.h"
#include "support/prompt_answers.h"
#include "translations/translations.h"
#include "update/update_checker.h"
#include "update/update_config.h"
#include "update/usage_ping.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#ifdef Q_OS_LINUX
#include "support/write_counter.h"
#endif

class TestUpdateWindow : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    std::unique_ptr<PlindorApp> _window;
    // Stand-ins the window sees as a check or ping already under way, so its start-up timers
    // never reach the unconfigured build hosts.
    UpdateChecker _idle_checker{QString()};
    UsagePing _idle_ping{QString(), QString()};

    // Also called in the middle of the ping case to act as a second start. Assigning the new
    // window destroys an old one only after the new one is built, so cleanup() has to run first to
    // null the old pointers.
    void new_window() {
        _window = std::make_unique<PlindorApp>(std::nullopt);
        // Set before control returns to an event loop, so a start-up timer that fires later
        // already finds the pointer taken.
        _window->_update_checker = &_idle_checker;
        _window->_usage_ping = &_idle_ping;
    }

private slots:
    // The environment must be in place before init() builds the first window.
    void initTestCase() {
        QVERIFY(_home.isValid());
        qputenv("APPDATA", QFile::encodeName(_home.filePath("appdata")));
        qputenv("HOME", QFile::encodeName(_home.path()));
        QVERIFY(QDir().mkpath(_home.filePath("appdata/Plindor")));
        // The cases compare English wording and press buttons by their English text.
        set_current_language("en");
    }

    void init() { new_window(); }
    void cleanup() {
        _window->_update_checker = nullptr;
        _window->_usage_ping = nullptr;
        _window.reset();
    }

    void dialog_shows_outside_text_as_text_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no notes") << "2.5"
                                  << ""
                                  << "<b>QLR 2.5</b> update available!";
        // Notes bring a heading and each newline becomes a line break tag; without notes, as in
        // the row above, the heading is left out too.
        QTest::newRow("notes")
            << "2.5"
            << "Faster\nsmaller"
            << "<b>QLR 2.5</b> update available!<br><br><i>What's new:</i><br>Faster<br>smaller";
        // Version and notes are both escaped: angle brackets and the ampersand become entities,
        // while the single quotes stay as they are.
        QTest::newRow("markup from the server")
            << "2.5<img src=x>"
            << "<a href='file:///'>x</a> & y"
            << "<b>QLR 2.5&lt;img src=x&gt;</b> update available!<br><br>"
               "<i>What's new:</i><br>&lt;a href='file:///'&gt;x&lt;/a&gt; &amp; y";
    }
    void dialog_shows_outside_text_as_text() {
        QFETCH(QString, version);
        QFETCH(QString, notes);
        QFETCH(QString, expected);
        BoxSeen seen;
        answer_next_box(*_window, seen, "Later");
        _window->_show_update_dialog(UpdateOffer{version, "https://127.0.0.1/i.exe", notes, {}});
        QCOMPARE(seen.text, expected);
        // The box renders markup for its own bold and italic parts, which is why the outside text
        // has to arrive escaped.
        QCOMPARE(seen.format, Qt::RichText);
        QCOMPARE(seen.title, QStringLiteral("Update Available"));
        QCOMPARE(seen.icon, QMessageBox::NoIcon);
        QCOMPARE(seen.buttons, (QStringList{"Update Now", "Later"}));
        QVERIFY(!_window->_installer_dl); // "Later" starts nothing
    }

    // "Later" must not forget the offer: it stays in _pending_update, and the click on the tray
    // balloon builds the same dialog from it.
    void announcement_then_balloon_click_shows_it_again() {
        BoxSeen first;
        answer_next_box(*_window, first, "Later");
        _window->_on_update_available(UpdateOffer{"2.6", "https://127.0.0.1/i.exe", "n", {}});
        QVERIFY(first.text.startsWith("<b>QLR 2.6</b>"));
        QVERIFY(_window->_pending_update);
        QCOMPARE(_window->_pending_update->version, QStringLiteral("2.6"));

        BoxSeen again;
        answer_next_box(*_window, again, "Later");
        // The signal is emitted by hand in place of a real click. The icon is found by its object
        // name, so a renamed icon would give a null pointer here.
        emit _window->findChild<QSystemTrayIcon*>(QStringLiteral("tray_icon"))->messageClicked();
        QCOMPARE(again.text, first.text);
    }

    void balloon_click_without_an_update_does_nothing() {
        QVERIFY(!_window->_pending_update);
        UnansweredPrompts prompts(*_window);
        _window->_show_update_dialog_from_tray();
        QCOMPARE(prompts.count, 0);
    }

    // This build has no UPDATE_PUBLIC_KEY: nothing is downloaded and the box says why.
    void update_now_without_a_key_is_refused() {
        // Reads the first character of the key text, so any configured key skips the case: the "no
        // key" refusal could not appear then.
        if (*UPDATE_PUBLIC_KEY)
            QSKIP("built with an UPDATE_PUBLIC_KEY");
        BoxSeen offer, refusal;
        // The second answer is armed only once the first box was answered, since each call waits
        // for the next box to appear.
        answer_next_box(*_window, offer, "Update Now",
                        [this, &refusal] { answer_next_box(*_window, refusal, ""); });
        _window->_show_update_dialog(UpdateOffer{"2.6", "https://127.0.0.1:1/i.exe", "", {}});
        QCOMPARE(refusal.icon, QMessageBox::Warning);
        QCOMPARE(refusal.title, QStringLiteral("Update Available"));
        QVERIFY2(refusal.text.startsWith("Download failed:\n") && refusal.text.contains("no key"),
                 qPrintable(refusal.text));
        QVERIFY(!_window->_installer_dl);
        QVERIFY(!_window->_progress_dlg);
    }

    // Calls the step after a download directly, with no download before it that could have
    // verified the file. The window has to delete it as well as refuse it.
    void unverified_installer_is_deleted_and_not_started() {
        const QString path = _home.filePath("x_QLR_Update.exe");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("MZ");
        f.close();
        BoxSeen refusal;
        answer_next_box(*_window, refusal, "");
        _window->_on_installer_ready(path);
        QVERIFY(refusal.text.startsWith("Download failed:\n"));
        QVERIFY(!QFile::exists(path));
    }

    // Here the box itself is plain text, so tags in the message show literally and need no
    // escaping, unlike in the offer dialog.
    void failure_box_shows_plain_text() {
        BoxSeen seen;
        answer_next_box(*_window, seen, "");
        _window->_on_installer_failed("HTTP <b>500</b>");
        QCOMPARE(seen.text, QStringLiteral("Download failed:\nHTTP <b>500</b>"));
        QCOMPARE(seen.format, Qt::PlainText);
        QCOMPARE(seen.icon, QMessageBox::Warning);
    }

    // "Check for updates" and "Send an anonymous daily usage ping" are on when absent; off means
    // the request is never made: a loopback listener in place of both hosts sees no connection.
    void switched_off_requests_are_never_made_data() {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<bool>("checks");
        QTest::addColumn<bool>("pings");
        QTest::newRow("absent: both on") << "{}" << true << true;
        QTest::newRow("both on") << R"({"check_updates": true, "usage_ping": true})" << true << true;
        QTest::newRow("no update check") << R"({"check_updates": false})" << false << true;
        QTest::newRow("no ping") << R"({"usage_ping": false})" << true << false;
        QTest::newRow("both off") << R"({"check_updates": false, "usage_ping": false})" << false << false;
    }
    void switched_off_requests_are_never_made() {
        QFETCH(QString, settings);
        QFETCH(bool, checks);
        QFETCH(bool, pings);
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        int connections = 0;
        // Both addresses lead to this one listener, so the count is the sum of checks and pings;
        // the loop drains connections that arrive together.
        connect(&listener, &QTcpServer::newConnection, &listener, [&] {
            while (QTcpSocket* socket = listener.nextPendingConnection()) {
                ++connections;
                socket->abort(); // the request fails at once and its thread ends
                socket->deleteLater();
            }
        });
        const QString base = QStringLiteral("https://127.0.0.1:%1").arg(listener.serverPort());
        _window->_update_checker = nullptr;
        _window->_usage_ping = nullptr;
        _window->update_check_address = base + "/qlr/version.json";
        _window->usage_ping_address = base + "/ping";
        // What an earlier case saved is not this one's.
        for (const char* key : {"check_updates", "usage_ping", "last_ping"})
            _window->settings.erase(key);
        const nlohmann::ordered_json chosen = nlohmann::ordered_json::parse(settings.toStdString());
        for (const auto& [key, value] : chosen.items())
            _window->settings[key] = value;

        // An installer an earlier run started goes at the check's time, whether it checks or not.
        const QString temp = _home.filePath("tmp");
        const QString leftover = temp + "/old_QLR_Update.exe";
        QVERIFY(QDir().mkpath(temp));
        {
            QFile f(leftover);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Set back an hour so the file looks like one from an earlier run; setFileTime needs
            // the file to be open.
            QVERIFY(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                                  QFileDevice::FileModificationTime));
        }
        // The temporary folder is redirected for the check's start alone, then restored, or unset
        // if it had no value.
        const QByteArray tmpdir = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temp));
        _window->_start_update_check();
        if (tmpdir.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", tmpdir);
        QVERIFY(!QFile::exists(leftover));
        _window->_start_usage_ping();
        // Looked at before any event is processed: a wanted request has set its pointer within the
        // start call, and a switched-off one leaves it null.
        QCOMPARE(bool(_window->_update_checker), checks);
        QCOMPARE(bool(_window->_usage_ping), pings);
        const int expected = int(checks) + int(pings);
        // With "no ping" this is 1 + 0 = 1 connection.
        QTRY_COMPARE(connections, expected);
        // Aborted requests must clear their pointers before the local listener goes out of scope.
        QTRY_VERIFY(!_window->_update_checker && !_window->_usage_ping);
        // Nothing comes late either.
        QTest::qWait(200);
        QCOMPARE(connections, expected);
        // Off, the ping leaves no trace in the settings.
        QCOMPARE(_window->settings.contains("last_ping"), pings);
    }

#ifdef Q_OS_LINUX
    void ping_writes_settings_twice_then_never_the_same_day() {
        const QString dir = QFileInfo(_window->settings_file).absolutePath();
        QFile::remove(_window->settings_file);
        _window->settings.erase("install_id");
        _window->settings.erase("last_ping");
        // Created after the old file is removed, so the count starts with the ping's own writes.
        WriteCounter writes(dir, QFileInfo(_window->settings_file).fileName());

        _window->_start_usage_ping();
        QCOMPARE(writes.take(), 2);
        const Settings saved = load_settings(_window->settings_file);
        QCOMPARE(setting_text(saved, "install_id").size(), 32);
        QCOMPARE(setting_text(saved, "last_ping"), QDate::currentDate().toString("yyyy-MM-dd"));

        // A second start the same day: the file is not written at all.
        cleanup();
        new_window();
        _window->_start_usage_ping();
        // take() starts a new count, so this zero covers closing the first window and building the
        // second as well as the start itself.
        QCOMPARE(writes.take(), 0);
        QCOMPARE(setting_text(_window->settings, "install_id"), setting_text(saved, "install_id"));
    }
#endif
};

// Windows and message boxes need the full QApplication this macro creates.
QTEST_MAIN(TestUpdateWindow)
#include "test_update_window.moc"
