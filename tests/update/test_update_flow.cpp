// The whole update flow on a real window, against a loopback HTTPS server: this program is built
// with its own copy of the build settings (loopback hosts, a test public key, the server's CA).
#include "app/plindor_app.h"
#include "prefs/translations.h"
#include "support/prompt_answers.h"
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

// The private half of this program's UPDATE_PUBLIC_KEY (tests/update/CMakeLists.txt); test use only.
constexpr char TEST_PRIVATE_KEY[] = "owYA85JvhfMiDUKnSySwVlJ22L/uLjrYyctTA5Mb3rA=";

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
    const TestSigningKey _key{TEST_PRIVATE_KEY};
    QByteArray _script; // the stand-in installer: notes its arguments, then ends
    std::atomic<bool> _gate_open{false};

    QString marker() const { return _tmp.filePath("installer-args"); }

    // Announces an update as the checker would, from inside the running event loop.
    void announce_soon(const QString& url, const QString& signature, const QString& version = "2.9") {
        QTimer::singleShot(0, _window.get(), [this, url, signature, version] {
            _window->_start_update_check(); // goes to the unconfigured loopback host and fails silently
            QVERIFY(_window->_update_checker);
            emit _window->_update_checker->update_available(UpdateOffer{version, url, "Fixes", signature});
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
        announce_soon(_https->url("/setup.exe"), _key.sign_update_b64("2.9", _script));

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
        // The normal exit ran: the settings file was saved on the way out.
        QVERIFY(QFile::exists(_window->settings_file));
        QCOMPARE(installers_in(_tmp.path()).size(), 1); // the installer is left for itself
    }

    void refused_update_leaves_the_program_running_data() {
        QTest::addColumn<QString>("version"); // offered
        QTest::addColumn<QString>("signature");
        QTest::addColumn<QString>("reason");
        const TestSigningKey& key = _key;
        QTest::newRow("tampered installer")
            << "2.9" << key.sign_update_b64("2.9", _script + "tampered") << "does not match";
        // An older release's genuine signature: the manifest claims a newer version for it.
        QTest::newRow("older release offered as newer")
            << "2.9" << key.sign_update_b64("2.3", _script) << "does not match";
        QTest::newRow("signature over the bytes alone") << "2.9" << key.sign_b64(_script) << "does not match";
        QTest::newRow("offer not newer") << "2.4" << key.sign_update_b64("2.4", _script) << "not newer";
    }
    void refused_update_leaves_the_program_running() {
        QFETCH(QString, version);
        QFETCH(QString, signature);
        QFETCH(QString, reason);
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
        announce_soon(_https->url("/setup.exe"), signature, version);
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

    void cancelled_download_is_silent_and_leaves_the_file() {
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
        announce_soon(_https->url("/setup.exe"), _key.sign_update_b64("2.9", _script));
        QTRY_VERIFY_WITH_TIMEOUT(!offer.text.isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!_window->_progress_dlg, 10000);
        _gate_open = true; // the server may answer now: nobody listens any more
        QTRY_VERIFY_WITH_TIMEOUT(!_window->_installer_dl, 10000);
        QCoreApplication::processEvents();
        QCOMPARE(unanswered.count, 0);     // no message
        QVERIFY(!QFile::exists(marker())); // no start
        QCOMPARE(installers_in(_tmp.path()).size(), 1);
    }
};

QTEST_MAIN(TestUpdateFlow)
#include "test_update_flow.moc"
