// The installer download against a loopback HTTPS server, and the signature check that decides
// whether the downloaded file may run.
#include "support/private_file.h"
#include "update/installer_downloader.h"
#include "update/installer_launch.h"
#include "update/signature_check.h"
#include "update_test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Byte i is (i * 131 + 7) mod 256, so the data starts 7, 138, 13. Since 131 is odd, each run of
// 256 bytes holds every byte value once, and the content is the same in every run of the tests.
QByteArray payload(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((i * 131 + 7) & 0xff);
    return data;
}

// A file that cannot be opened reads as empty, the same as an empty one. Comparisons with
// non-empty content therefore fail for a missing file, and a test can poll for a file that does
// not exist yet.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncating lets tests reuse a path whose earlier content was longer. A failed check here marks
// the test as failed but returns only from this helper, so the caller still runs on.
void write_file(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

} // namespace

// One HTTPS server and one temporary folder serve the whole class. initTestCase registers a route
// for each way a server can behave, and download() runs one transfer against a route and records
// its signals. The signature and offer tests need no transfer: they build a signed offer, change
// one thing in the offer, the key or the file, and look for a word in the returned reason, where
// an empty reason means accepted. The last tests join both halves, up to starting the file.
class TestInstallerDownload : public QObject {
    Q_OBJECT

    QTemporaryDir _dir; // certificate and key
    QTemporaryDir _tmp; // stands in for the user's temporary folder
    TestCertificate _cert;
    std::unique_ptr<HttpsFixture> _https;
    // 307217 bytes, deliberately no multiple of the block sizes used below, so the last block of a
    // transfer is a partial one. It is also the size limit download() uses by default.
    const QByteArray _installer = payload(300 * 1024 + 17);
    // Handlers run on the server's threads while the tests set and read this flag and the counter
    // below, hence the atomics.
    std::atomic<bool> _release_stall{false};
    std::atomic<qint64> _streamed{0}; // bytes of the endless body handed to the connection
    QByteArray _script;               // a stand-in installer that notes its arguments

    // What one download reported, in order of arrival. Lists rather than single values let a test
    // see that a signal came exactly once or not at all.
    struct Run {
        QList<int> progress;
        QStringList finished;
        QStringList failed;
        QString file;
    };

    // Starts a download; `during` runs on this thread once it has started. The events are
    // collected the way the window gets them: queued to this thread.
    Run download(const QString& url, const std::function<void(InstallerDownloader&, const Run&)>& during = {},
                 qint64 max_bytes = 0) {
        // Zero stands for the installer's own size, so a plain call allows exactly the 307217
        // bytes that the full transfer needs.
        InstallerDownloader dl(url, max_bytes > 0 ? max_bytes : _installer.size(), _cert.cert_file,
                               std::chrono::seconds(20));
        Run run;
        // Passing this object as the context makes the lambdas run on the test's thread, so run
        // needs no lock. They hold a reference to the local run, so they must not be called after
        // this function returns.
        connect(&dl, &InstallerDownloader::progress, this, [&run](int p) { run.progress << p; });
        connect(&dl, &InstallerDownloader::download_finished, this,
                [&run](const QString& p) { run.finished << p; });
        connect(&dl, &InstallerDownloader::failed, this, [&run](const QString& m) { run.failed << m; });
        dl.start();
        if (during)
            during(dl, run);
        // Waiting blocks this thread without handling events. On a timeout the whole program ends,
        // because returning would destroy dl and run while the download may still be using them.
        if (!dl.wait(20000))
            qFatal("installer download did not end");
        // Must come after the wait: only then has the last signal been queued, and without this
        // step finished and failed could still be empty when the caller looks.
        QCoreApplication::processEvents(); // delivers what is still queued
        run.file = dl.file_path();
        return run;
    }

private slots:
    // Qt Test calls this once before the other tests. The temporary folder has to be redirected
    // before the first download, and the routes have to be in place before the server starts.
    void initTestCase() {
        QVERIFY(_dir.isValid() && _tmp.isValid());
#ifdef Q_OS_WIN
        qputenv("TMP", QDir::toNativeSeparators(_tmp.path()).toUtf8());
#else
        qputenv("TMPDIR", QFile::encodeName(_tmp.path()));
#endif
        // Makes sure Qt took up the variable. Otherwise the downloads would land in the real
        // temporary folder and the path comparisons below would mean nothing. The canonical path
        // resolves symbolic links in the folder's name.
        QCOMPARE(QDir::tempPath(), QDir(_tmp.path()).canonicalPath());
        _cert = make_loopback_certificate(_dir.path());
        _https = std::make_unique<HttpsFixture>(_cert);
        auto& s = _https->server();
        s.Get("/sized.exe", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(_installer.toStdString(), "application/octet-stream");
        });
        s.Get("/unsized.exe", [this](const httplib::Request&, httplib::Response& res) {
            // A chunked response carries no Content-Length, so the client cannot work out a
            // percentage. The provider is called again with a growing offset until done() is
            // called: 37 blocks of 8192 bytes, then one of 4113.
            res.set_chunked_content_provider(
                "application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                    const size_t left = size_t(_installer.size()) - offset;
                    if (left == 0) {
                        sink.done();
                        return true;
                    }
                    sink.write(_installer.constData() + offset, std::min<size_t>(left, 8192));
                    return true;
                });
        });
        // Announces the whole size, sends a third, then drops the connection.
        s.Get("/short.exe", [this](const httplib::Request&, httplib::Response& res) {
            // The first call, at offset 0, sends 307217 / 3 = 102405 bytes. The second comes with
            // offset 102405, which meets the limit, and returning false ends the response with two
            // thirds of the announced length outstanding.
            res.set_content_provider(size_t(_installer.size()), "application/octet-stream",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset >= size_t(_installer.size() / 3))
                                             return false;
                                         sink.write(_installer.constData() + offset,
                                                    size_t(_installer.size() / 3));
                                         return true;
                                     });
        });
        // Sends a first block, then holds the connection open until released or stopped.
        s.Get("/stall.exe", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(size_t(_installer.size()), "application/octet-stream",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         // The provider is called once per block, and the offset
                                         // tells the calls apart: 0 sends the 4096 bytes, and the
                                         // next call, at 4096, goes into the waiting loop.
                                         if (offset == 0) {
                                             sink.write(_installer.constData(), 4096);
                                             return true;
                                         }
                                         // Also watching stopping() keeps a server shutdown from
                                         // waiting for ever on this handler. Either way out
                                         // returns false, so the rest of the body is never sent.
                                         while (!_release_stall && !_https->stopping())
                                             std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                         return false;
                                     });
        });
        // 4 GiB announced and made up as it is sent, never held.
        s.Get("/endless.exe", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(size_t(4) << 30, "application/octet-stream",
                                     [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                         // httplib offers the whole remaining length, so the block
                                         // is capped at 64 KiB to keep memory use small however
                                         // much was announced.
                                         const size_t n = std::min<size_t>(length, 65536);
                                         const std::string block(n, char(offset & 0xff));
                                         // The write fails once the client has closed the
                                         // connection, which is how this handler ends when the
                                         // download gives up. Only blocks that were written are
                                         // added to the counter.
                                         if (_https->stopping() || !sink.write(block.data(), n))
                                             return false;
                                         _streamed += qint64(n);
                                         return true;
                                     });
        });
        // _script is still empty when this route is registered. The handler reads it at request
        // time, after the code below has filled it.
        s.Get("/script.exe", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(_script.toStdString(), "application/octet-stream");
        });
        s.Get("/missing.exe", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        s.Get("/moved.exe",
              [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/sized.exe"); });
        // The target is refused for its scheme, so nothing has to listen on that port. The failure
        // must speak of a secure connection, which a mere connection error would not show.
        s.Get("/to-plain.exe", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://127.0.0.1:1/sized.exe");
        });
#ifdef Q_OS_WIN
        // A Windows program of the tests' own that writes its arguments to QLR_RECORD_ARGS.
        QFile recorder(QCoreApplication::applicationDirPath() + "/arg_recorder.exe");
        QVERIFY2(recorder.open(QIODevice::ReadOnly), qPrintable(recorder.fileName()));
        _script = recorder.readAll();
        // Set in this process so that the detached program inherits it and knows where to write.
        qputenv("QLR_RECORD_ARGS", QDir::toNativeSeparators(_tmp.filePath("args")).toUtf8());
#else
        // The script prints each argument on a line of its own into args.tmp and then renames it
        // to args. The rename makes the complete file appear in one step, so a test polling for
        // args cannot read it half written.
        _script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + QFile::encodeName(_tmp.filePath("args.tmp")) +
                  "' && mv '" + QFile::encodeName(_tmp.filePath("args.tmp")) + "' '" +
                  QFile::encodeName(_tmp.filePath("args")) + "'\n";
#endif
        _https->start();
    }

    // Lets a handler still held by the stalled route leave its loop. The cancel test does not do
    // so itself, and the handler would otherwise wait until the server is told to stop.
    void cleanupTestCase() {
        _release_stall = true;
    }

    // The limit equals the announced size here, so this also shows that a file of exactly the
    // permitted size is accepted.
    void with_announced_size() {
        const Run run = download(_https->url("/sized.exe"));
        QCOMPARE(run.failed, QStringList());
        // The count is checked first because the lines below index the list; a failed check
        // returns from the test before they run.
        QCOMPARE(run.finished.size(), 1);
        QVERIFY2(run.finished[0].endsWith("_QLR_Update.exe"), qPrintable(run.finished[0]));
        QCOMPARE(QFileInfo(run.finished[0]).absolutePath(), QDir::tempPath());
        // Compares content as well as length, so lost, doubled or altered bytes show up.
        QCOMPARE(read_file(run.finished[0]), _installer);
        // What lies there is run once checked: nobody but the user may write it.
        QCOMPARE(file_not_private(run.finished[0]), QString());
        // Whole percent from 0 at the response to 100 at the end, never going back.
        QVERIFY(run.progress.size() >= 2);
        QCOMPARE(run.progress.first(), 0);
        QCOMPARE(run.progress.last(), 100);
        QVERIFY(std::is_sorted(run.progress.begin(), run.progress.end()));
    }

    // The first file is still in the temporary folder when the second download begins, so a fixed
    // name would collide. The two sources differ only in the redirect and deliver the same bytes.
    void each_download_gets_a_new_file() {
        const Run a = download(_https->url("/sized.exe"));
        const Run b = download(_https->url("/moved.exe"));
        QCOMPARE(b.finished.size(), 1);
        QVERIFY(a.finished[0] != b.finished[0]);
        QCOMPARE(read_file(b.finished[0]), _installer); // through a redirect
    }

    // The size limit still applies without an announced length, and the transfer of exactly that
    // many bytes has to pass.
    void without_announced_size() {
        const Run run = download(_https->url("/unsized.exe"));
        QCOMPARE(run.failed, QStringList());
        QCOMPARE(run.finished.size(), 1);
        QCOMPARE(read_file(run.finished[0]), _installer);
        QCOMPARE(run.progress, QList<int>()); // the dialog stays at 0 until the end
    }

    // Each row must end in exactly one failure and no finished signal. In the row with one byte
    // too many the limit is 307216 against 307217 bytes announced; the endless row keeps the
    // normal limit and has a far larger body.
    void failures_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("max_bytes"); // 0: the installer's own size
        QTest::addColumn<QString>("reason");   // a word the failure must carry; empty: any text
        QTest::newRow("short transfer") << "/short.exe" << qint64(0) << "";
        QTest::newRow("error status") << "/missing.exe" << qint64(0) << "";
        QTest::newRow("redirect to plain http") << "/to-plain.exe" << qint64(0) << "secure";
        QTest::newRow("plain http address") << "http://127.0.0.1:1/x.exe" << qint64(0) << "secure";
        QTest::newRow("empty address") << "" << qint64(0) << "";
        QTest::newRow("one byte more than named")
            << "/sized.exe" << qint64(_installer.size() - 1) << "larger than";
        QTest::newRow("endless body") << "/endless.exe" << qint64(_installer.size()) << "larger than";
    }
    void failures() {
        QFETCH(QString, path);
        QFETCH(qint64, max_bytes);
        QFETCH(QString, reason);
        // The counter is shared by the rows, so it starts afresh for each. It counts what was
        // handed to the connection, not what the client read, so the bound of 64 MiB checked below
        // leaves ample room for buffering beyond the limit of 307217 bytes.
        _streamed = 0;
        // Rows that begin with a slash are routes on the test server. Full addresses and the empty
        // one go to the downloader unchanged.
        const QString url = path.startsWith('/') ? _https->url(path) : path;
        const Run run = download(url, {}, max_bytes);
        QCOMPARE(run.finished, QStringList());
        QCOMPARE(run.failed.size(), 1);
        QVERIFY(!run.failed[0].isEmpty());
        // Every string contains the empty string, so rows without a reason pass on any text; the
        // line above still requires that there is some.
        QVERIFY2(run.failed[0].contains(reason), qPrintable(run.failed[0]));
        // Nothing half-fetched stays in the temporary folder.
        QVERIFY(run.file.isEmpty() || !QFile::exists(run.file));
        // Stopped at the named size, long before the 4 GiB the server offers.
        QVERIFY2(_streamed < (qint64(64) << 20), qPrintable(QString::number(_streamed)));
    }

    void cancel_is_silent_and_removes_the_file() {
        // The flag must be down before the request, or the handler would drop the connection
        // instead of holding it and the download would fail rather than be cancelled.
        _release_stall = false;
        // The timed check handles events while it waits, which delivers the queued progress
        // signals into the run behind so_far. The first entry is the 0 at the response; 4096 of
        // 307217 bytes is 1.3 percent, so a second entry shows that data has arrived.
        const Run run = download(_https->url("/stall.exe"), [](InstallerDownloader& dl, const Run& so_far) {
            // Cancel once the first block is in.
            QTRY_VERIFY_WITH_TIMEOUT(so_far.progress.size() >= 2, 10000);
            dl.cancel();
        });
        QCOMPARE(run.finished, QStringList());
        QCOMPARE(run.failed, QStringList());
        // A path must have been set, which proves that the cancel came after the file was chosen
        // and that the next check is about a real file.
        QVERIFY(!run.file.isEmpty());
        QVERIFY(!QFile::exists(run.file));
    }

    // The cancel request has to survive start(): the thread must end by itself, with neither a
    // finished nor a failed signal.
    void cancel_before_start_sends_nothing() {
        InstallerDownloader dl(_https->url("/sized.exe"), _installer.size(), _cert.cert_file);
        QSignalSpy finished(&dl, &InstallerDownloader::download_finished);
        QSignalSpy failed(&dl, &InstallerDownloader::failed);
        dl.cancel();
        dl.start();
        QVERIFY(dl.wait(10000));
        QCoreApplication::processEvents();
        QCOMPARE(finished.size() + failed.size(), 0);
    }

    // The expected words keep the causes apart. A changed byte gives a mismatch, a changed length
    // is reported as the wrong file, and a signature or key that cannot be used is reported as
    // such and not as a mismatch.
    void signature_data() {
        QTest::addColumn<QString>("case_name");
        QTest::addColumn<QString>("expected_reason"); // a word the reason must carry; empty: verifies
        QTest::newRow("good") << "good"
                              << "";
        QTest::newRow("good, DER key") << "der key"
                                       << "";
        QTest::newRow("empty file, good") << "empty file"
                                          << "";
        QTest::newRow("tampered file") << "tampered"
                                       << "does not match";
        QTest::newRow("other key") << "other key"
                                   << "does not match";
        QTest::newRow("missing signature") << "no signature"
                                           << "no signature";
        QTest::newRow("malformed signature") << "malformed"
                                             << "malformed";
        QTest::newRow("short signature") << "short"
                                         << "malformed";
        QTest::newRow("no key in the build") << "no key"
                                             << "no key";
        QTest::newRow("unusable key") << "bad key"
                                      << "not a valid";
        QTest::newRow("file gone") << "gone"
                                   << "Could not read";
        // An older installer's genuine signature offered under a newer version.
        QTest::newRow("signed for another version") << "other version"
                                                    << "does not match";
        QTest::newRow("signed over the bytes alone") << "bytes alone"
                                                     << "does not match";
        QTest::newRow("signed for another release") << "other release"
                                                    << "does not match";
        QTest::newRow("one byte more than signed") << "longer"
                                                   << "not the";
    }
    void signature() {
        QFETCH(QString, case_name);
        QFETCH(QString, expected_reason);
        const TestSigningKey key;
        const QString path = _tmp.path() + "/signed_QLR_Update.exe";
        const QByteArray content = case_name == "empty file" ? QByteArray() : _installer;
        write_file(path, content);
        // The offer is signed over the original content as version 2.5, release 3. The branches
        // below then spoil one thing each, so the reason can only come from that change.
        UpdateOffer offer = key.offer("2.5", "https://127.0.0.1/i.exe", content, 3);
        // A reference, so assigning to sig changes the offer that is checked.
        QString& sig = offer.signature;
        QString pub = key.public_key_b64();
        if (case_name == "der key") {
            // With a null pointer OpenSSL allocates the buffer itself, and it must be released
            // with OPENSSL_free. The QByteArray takes its own copy before that happens.
            unsigned char* der = nullptr;
            const int len = i2d_PUBKEY(key.pkey(), &der);
            pub = QString::fromLatin1(QByteArray(reinterpret_cast<char*>(der), len).toBase64());
            OPENSSL_free(der);
        } else if (case_name == "tampered") {
            QByteArray changed = content;
            // Flips a single bit in the middle, at offset 153608, and leaves the length alone, so
            // a size check cannot catch it and the content has to be compared.
            changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 1);
            write_file(path, changed);
        } else if (case_name == "other key") {
            pub = TestSigningKey().public_key_b64();
        } else if (case_name == "no signature") {
            sig.clear();
        } else if (case_name == "malformed") {
            sig = "not base64 at all!";
        } else if (case_name == "short") {
            // Valid base64, but 32 bytes where an Ed25519 signature has 64. It must be rejected
            // for its form before any verification.
            sig = QString::fromLatin1(QByteArray(32, 'x').toBase64());
        } else if (case_name == "no key") {
            pub.clear();
        } else if (case_name == "bad key") {
            // One byte short of the 32 bytes of a raw Ed25519 public key.
            pub = QString::fromLatin1(QByteArray(31, 'k').toBase64());
        } else if (case_name == "gone") {
            QFile::remove(path);
        } else if (case_name == "other version") {
            // Version and release are part of the signed message along with the content. A
            // signature made by the right key over the right bytes therefore still fails when it
            // names 2.3 here, or release 2 below.
            sig = key.sign_update_b64("2.3", content, 3);
        } else if (case_name == "bytes alone") {
            sig = key.sign_b64(content);
        } else if (case_name == "other release") {
            sig = key.sign_update_b64("2.5", content, 2);
        } else if (case_name == "longer") {
            write_file(path, content + "x");
        }
        const QString reason = installer_signature_problem(path, offer, pub);
        if (expected_reason.isEmpty())
            QCOMPARE(reason, QString());
        else
            QVERIFY2(reason.contains(expected_reason), qPrintable(reason));
    }

    // These checks need only the offer, so a bad one can be refused before anything is fetched.
    // The offers are release 5 and the running version is given as 2.4.
    void offer_checks_before_download_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("change"); // what is done to the offer after signing
        QTest::addColumn<qint64>("newest_seen");
        QTest::addColumn<QString>("reason"); // a word the refusal must carry; empty: allowed
        const QString https = "https://127.0.0.1/i.exe";
        QTest::newRow("https, newer, signed, key") << https << "2.5"
                                                   << "" << qint64(0) << "";
        // URL schemes are case-insensitive, so this spelling must be allowed like the lower-case
        // one.
        QTest::newRow("upper-case scheme") << "HTTPS://127.0.0.1/i.exe"
                                           << "2.5"
                                           << "" << qint64(0) << "";
        QTest::newRow("plain http") << "http://127.0.0.1/i.exe"
                                    << "2.5"
                                    << "" << qint64(0) << "secure";
        QTest::newRow("ftp") << "ftp://127.0.0.1/i.exe"
                             << "2.5"
                             << "" << qint64(0) << "secure";
        QTest::newRow("no address") << ""
                                    << "2.5"
                                    << "" << qint64(0) << "no download address";
        // The scheme is right but the host is empty, and that is refused with the same wording as
        // a wrong scheme.
        QTest::newRow("no host") << "https:///i.exe"
                                 << "2.5"
                                 << "" << qint64(0) << "secure";
        QTest::newRow("unsigned") << https << "2.5"
                                  << "unsigned" << qint64(0) << "no signature";
        QTest::newRow("no key") << https << "2.5"
                                << "no key" << qint64(0) << "no key";
        QTest::newRow("same version") << https << "2.4"
                                      << "" << qint64(0) << "not newer";
        QTest::newRow("older version") << https << "2.3.9"
                                       << "" << qint64(0) << "not newer";
        QTest::newRow("no version") << https << ""
                                    << "" << qint64(0) << "not newer";
        QTest::newRow("no size") << https << "2.5"
                                 << "no size" << qint64(0) << "size";
        QTest::newRow("size beyond the limit") << https << "2.5"
                                               << "huge" << qint64(0) << "size";
        QTest::newRow("no checksum") << https << "2.5"
                                     << "no checksum" << qint64(0) << "checksum";
        QTest::newRow("no release") << https << "2.5"
                                    << "no release" << qint64(0) << "release";
        QTest::newRow("checksum of another file") << https << "2.5"
                                                  << "other checksum" << qint64(0) << "does not match";
        QTest::newRow("size changed after signing") << https << "2.5"
                                                    << "other size" << qint64(0) << "does not match";
        QTest::newRow("release changed after signing") << https << "2.5"
                                                       << "other release" << qint64(0) << "does not match";
        // An older signed release, still newer than the running one, after release 7 was seen here.
        QTest::newRow("replayed older release") << https << "2.5"
                                                << "" << qint64(7) << "older than";
        QTest::newRow("the release seen") << https << "2.5"
                                          << "" << qint64(5) << "";
    }
    void offer_checks_before_download() {
        QFETCH(QString, url);
        QFETCH(QString, version);
        QFETCH(QString, change);
        QFETCH(qint64, newest_seen);
        QFETCH(QString, reason);
        const TestSigningKey key;
        // Most changes below are made after signing and leave the signature stale or missing. The
        // oversized offer is instead signed anew over a real buffer one byte above the limit, so
        // its signature is genuine and the size alone is the ground for refusal.
        UpdateOffer offer = key.offer(version, url, _installer, 5);
        QString pub = key.public_key_b64();
        if (change == "unsigned")
            offer.signature.clear();
        else if (change == "no key")
            pub.clear();
        else if (change == "no size")
            offer.size = 0;
        else if (change == "huge")
            offer = key.offer(version, url, QByteArray(MAX_INSTALLER_BYTES + 1, 'x'), 5);
        else if (change == "no checksum")
            offer.sha256.clear();
        else if (change == "no release")
            offer.release = 0;
        else if (change == "other checksum")
            offer.sha256 = QString(64, u'0');
        else if (change == "other size")
            offer.size += 1;
        else if (change == "other release")
            offer.release = 9;
        // The offer's release 5 is compared with the newest one seen: 7 refuses it as older, 5
        // allows it because equal is enough, and 0 sets no bar.
        const QString problem = update_offer_problem(offer, pub, newest_seen, "2.4");
        if (reason.isEmpty())
            QCOMPARE(problem, QString());
        else
            QVERIFY2(problem.contains(reason), qPrintable(problem));
    }

    void readme_commands_sign_an_offer() {
        // The README's openssl and shell commands make a signature and a key this build accepts.
#ifdef Q_OS_WIN
        QSKIP("the README's commands are for a Linux shell");
#endif
        QTemporaryDir dir;
        write_file(dir.filePath("setup.exe"), _installer);
        // Runs a tool in the scratch folder and returns its output. It aborts on failure because
        // QVERIFY leaves with a bare return, which a lambda that returns a value cannot do.
        const auto run = [&](const QString& program, const QStringList& args) {
            QProcess p;
            p.setWorkingDirectory(dir.path());
            p.start(program, args);
            if (!p.waitForFinished(30000) || p.exitCode() != 0)
                qFatal("%s %s: %s", qPrintable(program), qPrintable(args.join(u' ')),
                       p.readAllStandardError().constData());
            return p.readAllStandardOutput();
        };
        run("openssl", {"genpkey", "-algorithm", "ed25519", "-out", "release_key.pem"});
        const QString key = QString::fromLatin1(
            run("openssl", {"pkey", "-in", "release_key.pem", "-pubout", "-outform", "DER"}).toBase64());
        // The signed message is five lines: the fixed tag, version, release, size and SHA-256 in
        // hex, here QLR-UPDATE, 2.5, 12, 307217 and the digest. There is no newline after the
        // last, and the bytes must match what the program builds, or the signature fails.
        run("sh", {"-c", "printf 'QLR-UPDATE\\n%s\\n%s\\n%s\\n%s' 2.5 12 \"$(stat -c %s setup.exe)\" "
                         "\"$(sha256sum setup.exe | cut -d' ' -f1)\" > update.txt"});
        // Ed25519 signs the message itself rather than a digest made beforehand, which is what
        // -rawin asks for.
        const QString signature = QString::fromLatin1(
            run("openssl", {"pkeyutl", "-sign", "-inkey", "release_key.pem", "-rawin", "-in", "update.txt"})
                .toBase64());
        // A throwaway key fills in the size and checksum, and its signature is then replaced by
        // the one from openssl. Version and release must be the 2.5 and 12 used in the command
        // above.
        UpdateOffer offer = TestSigningKey().offer("2.5", "https://127.0.0.1/setup.exe", _installer, 12);
        offer.signature = signature;
        QCOMPARE(update_offer_problem(offer, key, 0, "2.4"), QString());
        QCOMPARE(installer_signature_problem(dir.filePath("setup.exe"), offer, key), QString());
    }

    void leftover_installers_are_removed() {
        QTemporaryDir dir;
        // One file for each case: old with the installer suffix, recent with it, recent and open,
        // and old without it. The tests below pick them by index, so the order matters.
        const QStringList names{"old1_QLR_Update.exe", "new_QLR_Update.exe", "busy_QLR_Update.exe",
                                "old-other.exe"};
        for (const QString& name : names)
            write_file(dir.filePath(name), "MZ");
        const QDateTime hour_ago = QDateTime::currentDateTimeUtc().addSecs(-3600);
        for (const QString& name : {names[0], names[3]}) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(hour_ago, QFileDevice::FileModificationTime));
        }
        // Being written, as a download in flight is.
        QFile busy(dir.filePath(names[2]));
        // Append keeps the content, and the handle stays open until the test ends, so the file is
        // in use during the clean-up.
        QVERIFY(busy.open(QIODevice::WriteOnly | QIODevice::Append));
        remove_leftover_installers(dir.path());
        // The old installer goes and other files stay. A recent one stays where the system lets
        // an open file be deleted; on Windows it goes unless it is in use.
#ifdef Q_OS_WIN
        const QStringList left{"busy_QLR_Update.exe", "old-other.exe"};
#else
        const QStringList left{"busy_QLR_Update.exe", "new_QLR_Update.exe", "old-other.exe"};
#endif
        // The listing is sorted by name, so the expected names must be in alphabetical order too.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name), left);
    }

    // The whole path: download, verify, start detached with the fixed argument.
    void verified_installer_starts_silently() {
        const TestSigningKey key;
        const QString url = _https->url("/script.exe");
        // The limit is the script's own size, since the default is meant for the other payload.
        const Run run = download(url, {}, _script.size());
        QCOMPARE(run.finished.size(), 1);
        QCOMPARE(
            start_verified_installer(run.finished[0], key.offer("2.5", url, _script), key.public_key_b64()),
            QString());
        // The program is started detached, so the call above can return before it has written
        // anything; hence the polling. The exact match also shows that it got one argument and no
        // more.
        QTRY_COMPARE_WITH_TIMEOUT(read_file(_tmp.filePath("args")), QByteArray("/SILENT\n"), 10000);
    }

    void refused_installer_is_deleted_and_not_started_data() {
        QTest::addColumn<QString>("case_name");
        QTest::newRow("tampered") << "tampered";
        QTest::newRow("unsigned") << "unsigned";
        QTest::newRow("no key") << "no key";
        QTest::newRow("came over http") << "http";
        QTest::newRow("signed, not newer") << "not newer";
        QTest::newRow("older signature, newer version") << "rollback";
        QTest::newRow("older release after a newer one was seen") << "replay";
    }
    void refused_installer_is_deleted_and_not_started() {
        QFETCH(QString, case_name);
        // An earlier test that starts the script leaves this file behind, and it would look as if
        // the refused installer had run.
        QFile::remove(_tmp.filePath("args"));
        const TestSigningKey key;
        const QString path = _tmp.filePath("refused_QLR_Update.exe");
        // The file is written directly and nothing is downloaded; the address matters only as part
        // of the offer.
        write_file(path, _script);
        const QString url =
            case_name == "http" ? QStringLiteral("http://127.0.0.1/x.exe") : _https->url("/x.exe");
        // The running version is 2.4.
        const QString version = case_name == "not newer" ? "2.4" : "2.5";
        // Signed for the version it names, so the row that is not newer carries a valid signature
        // and is refused for its version alone. The rollback row puts in a signature made for 2.3
        // while the offer still says 2.5.
        UpdateOffer offer = key.offer(version, url, _script, 4);
        if (case_name == "unsigned")
            offer.signature.clear();
        else if (case_name == "tampered")
            write_file(path, QByteArray(_script).replace("printf", "prinTf"));
        else if (case_name == "rollback")
            offer.signature = key.sign_update_b64("2.3", _script, 4);
        // In the replay row the newest release seen is 6 against the offer's 4. The other rows
        // pass 0, so that check cannot be what refuses them.
        const QString reason =
            start_verified_installer(path, offer, case_name == "no key" ? QString() : key.public_key_b64(),
                                     case_name == "replay" ? 6 : 0);
        QVERIFY(!reason.isEmpty());
        QVERIFY(!QFile::exists(path));
        QVERIFY(!QFile::exists(_tmp.filePath("args")));
    }

    // The signature is valid, so the refusal comes from the system: the payload starts with the
    // bytes 7 and 138, which is neither a script line nor a program header. The file has to be
    // deleted after a failed start as well.
    void signed_file_that_cannot_run_is_reported() {
        const TestSigningKey key;
        const QString path = _tmp.filePath("garbage_QLR_Update.exe");
        write_file(path, _installer);
        const QString reason = start_verified_installer(
            path, key.offer("2.5", _https->url("/x.exe"), _installer), key.public_key_b64());
        QVERIFY2(reason.contains("could not be started"), qPrintable(reason));
        QVERIFY(!QFile::exists(path));
    }

    void download_then_verify() {
        // The whole path: what the server sent verifies against the signature made over the original.
        const TestSigningKey key;
        // The signed offer is built from the bytes in memory and checked against the file on disk,
        // so any change on the way through server, connection and file would show as a mismatch.
        const Run run = download(_https->url("/sized.exe"));
        QCOMPARE(run.finished.size(), 1);
        QCOMPARE(installer_signature_problem(run.finished[0],
                                             key.offer("2.5", _https->url("/sized.exe"), _installer),
                                             key.public_key_b64()),
                 QString());
    }
};

// Provides a QCoreApplication without a GUI, which is enough for the queued signals and timed
// waits. The include below is needed because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestInstallerDownload)
#include "test_installer_download.moc"
