// The whole update flow on a real window, against a loopback HTTPS server: this program is built
// with its own copy of the build settings (loopback hosts, a test public key, the server's CA).
#include "app/plindor_app.h"
#include "support/prompt_answers.h"
#include "translations/translations.h"
#include "update/installer_downloader.h"
#include "update/update_checker.h"
#include "update/update_config.h"
#include "update_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {

QStringList installers_in(const QString& dir) {
    return QDir(dir).entryList({"*_QLR_Update.exe"}, QDir::Files);
}

} // namespace

class TestUpdateFlow : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    QTemporaryDir _tmp; // the user's temporary folder for this run
    std::unique_ptr<HttpsFixture> _https;
    std::unique_ptr<PlindorApp> _window;
    const TestSigningKey _key{UPDATE_TEST_PRIVATE_KEY};
    QByteArray _script; // the stand-in installer: notes its arguments, then ends
    std::atomic<bool> _gate_open{false};

    QString marker() const { return _tmp.filePath("installer-args"); }

    // Announces an update as the checker would, from inside the running event loop.
    void announce_soon(const UpdateOffer& offer) {
        QTimer::singleShot(0, _window.get(), [this, offer] {
            _window->_start_update_check(); // goes to the unconfigured loopback host and fails silently
            QVERIFY(_window->_update_checker);
            emit _window->_update_checker->update_available(offer);
        });
    }

private slots:
    void initTestCase() {
        QVERIFY(_home.isValid() && _tmp.isValid());
        qputenv("APPDATA", QFile::encodeName(_home.filePath("appdata")));
        qputenv("HOME", QFile::encodeName(_home.path()));
        qputenv("TMPDIR", QFile::encodeName(_tmp.path()));
        QVERIFY(QDir().mkpath(_home.filePath("appdata/Plindor")));
        set_current_language("en");

        // The certificate goes where this build's UPDATE_CA_FILE expects it.
        const QString ca_dir = QFileInfo(QString::fromLocal8Bit(UPDATE_CA_FILE)).absolutePath();
        QVERIFY(QDir().mkpath(ca_dir));
        const TestCertificate cert = make_loopback_certificate(ca_dir);
        QCOMPARE(cert.cert_file, QString::fromLocal8Bit(UPDATE_CA_FILE));

        const QByteArray m = QFile::encodeName(marker());
        _script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + m + ".tmp' && mv '" + m + ".tmp' '" + m + "'\n";
        _https = std::make_unique<HttpsFixture>(cert);
        _https->server().Get("/setup.exe", [this](const httplib::Request&, httplib::Response& res) {
            while (!_gate_open && !_https->stopping())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            res.set_content(_script.toStdString(), "application/octet-stream");
        });
        _https->start();
    }

    void init() {
        QFile::remove(marker());
        for (const QString& f : installers_in(_tmp.path()))
            QFile::remove(_tmp.filePath(f));
        _gate_open = false;
        // Each case starts with no release seen.
        QFile::remove(_home.filePath("appdata/Plindor/settings.json"));
        _window = std::make_unique<PlindorApp>(std::nullopt);
    }
    void cleanup() {
        _gate_open = true;
        _window.reset();
    }

    void signed_update_is_fetched_started_silently_and_quits() {
        BoxSeen offer;
        QList<int> progress;
        QString label, title;
        bool window_modal = false;
        answer_next_box(*_window, offer, "Update Now", [&] {
            // Runs once the dialog was answered: the download waits at the server's gate.
            QTimer::singleShot(0, qApp, [&] {
                QProgressDialog* dialog = _window->_progress_dlg;
                QVERIFY(dialog && _window->_installer_dl);
                label = dialog->labelText();
                title = dialog->windowTitle();
                window_modal = dialog->windowModality() == Qt::WindowModal && dialog->isVisible();
                connect(_window->_installer_dl, &InstallerDownloader::progress, this,
                        [&progress](int p) { progress << p; });
                _gate_open = true;
            });
        });
        bool timed_out = false;
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, qApp, [&timed_out] {
            timed_out = true;
            QCoreApplication::quit();
        });
        guard.start(20000);
        announce_soon(_key.offer("2.9", _https->url("/setup.exe"), _script, 12));

        QCoreApplication::exec(); // ended by the window once the installer runs
        QVERIFY(!timed_out);
        QVERIFY(offer.text.startsWith("<b>QLR 2.9</b> update available!"));
        QCOMPARE(label, QStringLiteral("Downloading update..."));
        QCOMPARE(title, QStringLiteral("Update Available"));
        QVERIFY(window_modal);
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), 100);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker()), 10000);
        QFile args(marker());
        QVERIFY(args.open(QIODevice::ReadOnly));
        QCOMPARE(args.readAll(), QByteArray("/SILENT\n"));
        // The normal exit ran: the settings file was saved on the way out, with the release seen.
        QVERIFY(QFile::exists(_window->settings_file));
        QCOMPARE(load_settings(_window->settings_file).value("update_release", 0), 12);
        // The running installer stays until a later start clears it away.
        QCOMPARE(installers_in(_tmp.path()).size(), 1);
    }

    void refused_update_leaves_the_program_running_data() {
        QTest::addColumn<UpdateOffer>("update");
        QTest::addColumn<int>("newest_seen"); // the release this machine has seen verified
        QTest::addColumn<QString>("reason");
        const TestSigningKey& key = _key;
        const QString url = _https->url("/setup.exe");
        // Signed for other bytes of the same length than the server sends.
        QTest::newRow("tampered installer")
            << key.offer("2.9", url, QByteArray(_script).replace("printf", "prinTf")) << 0
            << "does not match";
        // An older release's genuine signature: the manifest claims a newer version for it.
        UpdateOffer older = key.offer("2.9", url, _script);
        older.signature = key.sign_update_b64("2.3", _script);
        QTest::newRow("older release offered as newer") << older << 0 << "does not match";
        UpdateOffer bare = key.offer("2.9", url, _script);
        bare.signature = key.sign_b64(_script);
        QTest::newRow("signature over the bytes alone") << bare << 0 << "does not match";
        QTest::newRow("offer not newer") << key.offer("2.4", url, _script) << 0 << "not newer";
        // Still newer than the running version, but release 8 was seen here already.
        QTest::newRow("replayed older release") << key.offer("2.8", url, _script, 5) << 8 << "older than";
    }
    void refused_update_leaves_the_program_running() {
        QFETCH(UpdateOffer, update);
        QFETCH(int, newest_seen);
        QFETCH(QString, reason);
        if (newest_seen > 0)
            _window->settings["update_release"] = newest_seen;
        BoxSeen offer, refusal;
        bool quit_before_refusal_answered = false;
        bool refusal_answered = false;
        connect(qApp, &QCoreApplication::aboutToQuit, this,
                [&] { quit_before_refusal_answered = !refusal_answered; });
        _gate_open = true;
        answer_next_box(*_window, offer, "Update Now", [&] {
            answer_next_box(*_window, refusal, "", [&] {
                refusal_answered = true;
                QTimer::singleShot(100, qApp, &QCoreApplication::quit); // the program itself did not quit
            });
        });
        announce_soon(update);
        QTimer::singleShot(20000, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        disconnect(qApp, &QCoreApplication::aboutToQuit, this, nullptr);

        QVERIFY(refusal_answered);
        QVERIFY(!quit_before_refusal_answered);
        QVERIFY2(refusal.text.startsWith("Download failed:\n") && refusal.text.contains(reason),
                 qPrintable(refusal.text));
        QCOMPARE(installers_in(_tmp.path()), QStringList()); // the unverified file is gone
        QVERIFY(!QFile::exists(marker()));
    }

    void cancelled_download_is_silent_and_removes_the_file() {
        UnansweredPrompts unanswered(*_window);
        BoxSeen offer;
        answer_next_box(*_window, offer, "Update Now", [&] {
            QTimer::singleShot(0, qApp, [&] {
                QProgressDialog* dialog = _window->_progress_dlg;
                QVERIFY(dialog);
                for (QPushButton* b : dialog->findChildren<QPushButton*>())
                    if (b->text() == "Cancel")
                        b->click();
            });
        });
        announce_soon(_key.offer("2.9", _https->url("/setup.exe"), _script));
        QTRY_VERIFY_WITH_TIMEOUT(!offer.text.isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!_window->_progress_dlg, 10000);
        _gate_open = true; // the server may answer now: nobody listens any more
        QTRY_VERIFY_WITH_TIMEOUT(!_window->_installer_dl, 10000);
        QCoreApplication::processEvents();
        QCOMPARE(unanswered.count, 0);     // no message
        QVERIFY(!QFile::exists(marker())); // no start
        QCOMPARE(installers_in(_tmp.path()), QStringList());
    }
};

QTEST_MAIN(TestUpdateFlow)
#include "test_update_flow.moc"
