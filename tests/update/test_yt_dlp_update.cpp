// Our own yt-dlp kept current from a release on a loopback HTTPS server with the test's own key:
// stand-in releases (scripts that answer the version query) installed, refused or left alone.
#include "update/signature_check.h"
#include "update/yt_dlp_updater.h"
#include "update_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {

using Outcome = YtDlpUpdateResult::Outcome;

// Serves both as the name looked up in the checksum file and as the file name of the installed
// copy.
const QString PROGRAM = QStringLiteral("yt-dlp");

// A stand-in yt-dlp: tells its version, and does nothing else.
QByteArray stand_in(const QString& version) {
    // Any other call ends with code 2, so a query put differently gets no version. The same
    // version gives the same bytes, which the "same release" case builds on.
    return "#!/bin/sh\nif [ \"$1\" = --version ]; then echo " + version.toUtf8() + "; exit 0; fi\nexit 2\n";
}

// A file that cannot be opened reads as empty, so update() compares existence separately to tell
// an absent copy from an empty one.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed check in this helper returns from the helper alone: the failure is recorded, but the
// calling case runs on.
void write_program(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
    f.close();
    // The execute bit is needed because the copy is run to ask for its version.
    QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

// How a case's release differs from a good one.
enum class Fault {
    None,
    TamperedProgram,  // the program served is not the one the checksum file lists
    ForeignSignature, // the checksum file is signed by another key
    UpdateSignature,  // signed by the right key, but over the bytes alone (as for something else)
    BrokenSignature,  // not base64 of a signature at all
    NoProgramListed,  // the checksum file lists only the other system's program
    SilentProgram,    // the program does not answer the version query
    NoKey,            // this build has no key
    Unreachable,      // nothing listens at the release address
    MissingSums,      // the release folder has no checksum file (404)
    PlainHttp,        // the release address is http
};

} // namespace
// Lets QVariant carry the enum through the data columns; the macro has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Outcome)

class TestYtDlpUpdate : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // Used on both ends: the server presents it and the requests name its file as their CA.
    TestCertificate _cert;
    // One server for the whole run; each case replaces its files through serve().
    std::unique_ptr<ReleaseFixture> _release;
    // Requests are never given _other_key's public half, so what it signs has to be refused.
    TestSigningKey _key, _other_key;

private slots:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        _cert = make_loopback_certificate(_dir.path());
        _release = std::make_unique<ReleaseFixture>(_cert);
    }

    void update_data() {
        QTest::addColumn<QString>("ours");    // the version of our copy before; empty: none
        QTest::addColumn<QString>("offered"); // the release's version
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<Outcome>("expected");
        // True means exactly one request for the program. Rows with false must be settled from the
        // address, the key, the checksum file or its signature, before the program is downloaded.
        QTest::addColumn<bool>("program_fetched");

        QTest::newRow("newer release installed") << "2023.03.04"
                                                 << "2025.06.30" << Fault::None << Outcome::Installed << true;
        QTest::newRow("first copy installed") << ""
                                              << "2025.06.30" << Fault::None << Outcome::Installed << true;
        // Our copy and the offered program are byte for byte alike, so nothing needs to be
        // fetched.
        QTest::newRow("same release left alone") << "2025.06.30"
                                                 << "2025.06.30" << Fault::None << Outcome::Current << false;
        // The signature and checksum are both good here; the program is fetched before its older
        // version leads to the refusal.
        QTest::newRow("older signed release refused")
            << "2025.06.30"
            << "2024.01.01" << Fault::None << Outcome::Refused << true;
        QTest::newRow("tampered program refused")
            << "2023.03.04"
            << "2025.06.30" << Fault::TamperedProgram << Outcome::Refused << true;
        QTest::newRow("checksum file of another key refused")
            << "2023.03.04"
            << "2025.06.30" << Fault::ForeignSignature << Outcome::Refused << false;
        QTest::newRow("signature over other text refused")
            << "2023.03.04"
            << "2025.06.30" << Fault::UpdateSignature << Outcome::Refused << false;
        QTest::newRow("malformed signature refused")
            << "2023.03.04"
            << "2025.06.30" << Fault::BrokenSignature << Outcome::Refused << false;
        QTest::newRow("no program for this system refused")
            << "2023.03.04"
            << "2025.06.30" << Fault::NoProgramListed << Outcome::Refused << false;
        QTest::newRow("program without a version refused")
            << ""
            << "2025.06.30" << Fault::SilentProgram << Outcome::Refused << true;
        QTest::newRow("build without a key refused")
            << "2023.03.04"
            << "2025.06.30" << Fault::NoKey << Outcome::Refused << false;
        // Unavailable stands for a release that could not be obtained, in contrast to Refused for
        // one that was rejected.
        QTest::newRow("no network, no change")
            << "2023.03.04"
            << "2025.06.30" << Fault::Unreachable << Outcome::Unavailable << false;
        QTest::newRow("release without checksum file, no change")
            << "2023.03.04"
            << "2025.06.30" << Fault::MissingSums << Outcome::Unavailable << false;
        // The address is turned down for its scheme, so the result is Refused and not Unavailable.
        QTest::newRow("plain http refused") << ""
                                            << "2025.06.30" << Fault::PlainHttp << Outcome::Refused << false;
    }

    void update() {
        QFETCH(QString, ours);
        QFETCH(QString, offered);
        QFETCH(Fault, fault);
        QFETCH(Outcome, expected);
        QFETCH(bool, program_fetched);

        // A new folder for each row. When there is no copy of ours, the tools folder does not
        // exist either and the updater has to create it.
        QTemporaryDir data;
        const QString folder = data.filePath(QStringLiteral("tools"));
        const QString target = folder + QLatin1Char('/') + PROGRAM;
        const QByteArray before = ours.isEmpty() ? QByteArray() : stand_in(ours);
        if (!ours.isEmpty())
            write_program(target, before);

        const QByteArray program =
            fault == Fault::SilentProgram ? QByteArray("#!/bin/sh\nexit 1\n") : stand_in(offered);
        std::map<std::string, QByteArray> files = ReleaseFixture::yt_dlp_release(_key, program);
        // References into the map, so the edits below change what is served. Assigning another
        // entry of a std::map leaves them valid.
        QByteArray& sums = files["SHA2-256SUMS"];
        QByteArray& signature = files["SHA2-256SUMS.sig"];
        if (fault == Fault::NoProgramListed) {
            // Keeps the text up to and including the first newline. It is signed anew, so the
            // missing entry is the one thing wrong with the release.
            sums = sums.left(sums.indexOf('\n') + 1); // the other system's line alone
            signature = _key.sign_yt_dlp_sums_b64(sums).toLatin1();
        } else if (fault == Fault::ForeignSignature) {
            signature = _other_key.sign_yt_dlp_sums_b64(sums).toLatin1();
        } else if (fault == Fault::UpdateSignature) {
            // The right key signs the bare bytes, without the leading text that
            // sign_yt_dlp_sums_b64 covers, so a signature made for another purpose must not pass.
            signature = _key.sign_b64(sums).toLatin1();
        } else if (fault == Fault::BrokenSignature) {
            signature = "not a signature";
        } else if (fault == Fault::TamperedProgram) {
            // Changed after the checksum file was made, so the listed hash still belongs to the
            // original program.
            files["yt-dlp"] = program + "echo owned\n";
        }
        // Erasing ends the life of the sums reference, so this has to come after the last use of
        // it.
        if (fault == Fault::MissingSums)
            files.erase("SHA2-256SUMS");
        _release->serve(std::move(files));

        YtDlpUpdateRequest request;
        request.release.url = _release->url();
        if (fault == Fault::Unreachable)
            request.release.url = QStringLiteral("https://127.0.0.1:9/rel/");
        else if (fault == Fault::PlainHttp)
            request.release.url.replace(QStringLiteral("https:"), QStringLiteral("http:"));
        request.release.public_key = fault == Fault::NoKey ? QString() : _key.public_key_b64();
        request.release.ca_file = _cert.cert_file;
        request.target = target;
        request.file_name = PROGRAM;
        request.stall_timeout = std::chrono::seconds(10);
        // Runs on this thread and returns when the update is finished, so the files can be
        // examined straight away.
        const YtDlpUpdateResult result = update_yt_dlp(request);

        QVERIFY2(result.outcome == expected,
                 qPrintable(QStringLiteral("outcome %1: %2").arg(int(result.outcome)).arg(result.detail)));
        // Also catches a program that was downloaded although the release had already failed an
        // earlier check.
        QCOMPARE(_release->requests("yt-dlp"), program_fetched ? 1 : 0);
        if (expected == Outcome::Installed) {
            QCOMPARE(result.version, offered);
            QCOMPARE(read_file(target), program);
            QCOMPARE(yt_dlp_version(target), offered);
            // What is run lies where only this user may write.
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
            // In the "newer release installed" row the folder was made by write_program with
            // default permissions, so the updater has to tighten an existing folder too.
            QCOMPARE(st.st_mode & 0777, 0700u);
            QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
            // The mask 022 holds the write bits of group and others: mode 0755 gives 0 and passes,
            // while 0775 gives 020 and fails.
            QCOMPARE(st.st_mode & 022, 0u);
        } else {
            // Ours stays exactly as it was (or absent).
            QCOMPARE(read_file(target), before);
            QCOMPARE(QFileInfo::exists(target), !ours.isEmpty());
        }
        // Nothing refused stays behind to be taken for ours.
        const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        // An empty list is right when there was no copy before and the release was not installed.
        QVERIFY2(left.isEmpty() || left == QStringList{PROGRAM}, qPrintable(left.join(u',')));
    }

    void updater_thread_reports_once() {
        // The window's way in: the thread, its queued result, and a stop that silences it.
        QTemporaryDir data;
        _release->serve(ReleaseFixture::yt_dlp_release(_key, stand_in(QStringLiteral("2025.06.30"))));
        YtDlpUpdateRequest request;
        request.release = {_release->url(), _key.public_key_b64(), _cert.cert_file};
        request.target = data.filePath(QStringLiteral("tools/yt-dlp"));
        request.file_name = PROGRAM;
        {
            YtDlpUpdater updater(request);
            // The spy is attached before start(), so a quick result cannot be missed.
            QSignalSpy done(&updater, &YtDlpUpdater::update_done);
            updater.start();
            QVERIFY(updater.wait(30000));
            // wait() blocks this thread without running its event loop, so the queued signal
            // arrives only while this check processes events.
            QTRY_COMPARE(done.size(), 1);
            const auto result = done.at(0).at(0).value<YtDlpUpdateResult>();
            QCOMPARE(result.outcome, Outcome::Installed);
            QCOMPARE(result.version, QStringLiteral("2025.06.30"));
        }
        {
            YtDlpUpdater updater(request);
            QSignalSpy done(&updater, &YtDlpUpdater::update_done);
            // The stop comes before the start, which makes the case independent of how fast the
            // thread runs.
            updater.request_stop();
            updater.start();
            QVERIFY(updater.wait(30000));
            // Gives a queued result its chance to arrive; without this, a count of zero would
            // prove nothing.
            QCoreApplication::processEvents();
            QCOMPARE(done.size(), 0);
        }
    }

    void checksum_lines_data() {
        QTest::addColumn<QByteArray>("sums");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("expected");
        // A SHA-256 hash is 32 bytes, hence 64 hex digits; the rows need just two hashes that can
        // be told apart.
        const QByteArray a(64, 'a'), b(64, 'b');
        QTest::newRow("two spaces") << QByteArray(a + "  yt-dlp\n" + b + "  yt-dlp.exe\n") << "yt-dlp" << a;
        QTest::newRow("other system's")
            << QByteArray(a + "  yt-dlp\n" + b + "  yt-dlp.exe\n") << "yt-dlp.exe" << b;
        // The asterisk before the name is the binary mark of checksum tools; neither it nor the
        // carriage return may become part of the name.
        QTest::newRow("binary mode, CRLF") << QByteArray(b + " *yt-dlp\r\n") << "yt-dlp" << b;
        // Upper-case digits come back in lower case, so callers can compare the bytes directly.
        QTest::newRow("upper-case hex") << QByteArray(QByteArray(64, 'A') + "  yt-dlp\n") << "yt-dlp" << a;
        // The whole name has to match: "yt-dlp" is merely the beginning of "yt-dlp_linux" and
        // finds nothing.
        QTest::newRow("only a longer name") << QByteArray(a + "  yt-dlp_linux\n") << "yt-dlp" << QByteArray();
        // With 63 digits the line is no valid entry and gives the same empty result as a missing
        // one.
        QTest::newRow("short hash") << QByteArray(QByteArray(63, 'a') + "  yt-dlp\n") << "yt-dlp"
                                    << QByteArray();
        QTest::newRow("empty") << QByteArray() << "yt-dlp" << QByteArray();
    }

    void checksum_lines() {
        QFETCH(QByteArray, sums);
        QFETCH(QString, name);
        QFETCH(QByteArray, expected);
        QCOMPARE(listed_sha256(sums, name), expected);
    }

    void release_signed_as_the_readme_says() {
        // The openssl commands of the README make a signature and a key this build accepts.
        QTemporaryDir dir;
        // Runs one command in the temporary folder and returns its output. A failed command ends
        // the whole program through qFatal, as the steps after it would have no key or signature
        // to work with.
        const auto openssl = [&](const QStringList& args) {
            QProcess p;
            p.setWorkingDirectory(dir.path());
            p.start(QStringLiteral("openssl"), args);
            if (!p.waitForFinished(30000) || p.exitCode() != 0)
                qFatal("openssl %s: %s", qPrintable(args.join(u' ')), p.readAllStandardError().constData());
            return p.readAllStandardOutput();
        };
        openssl({"genpkey", "-algorithm", "ed25519", "-out", "release_key.pem"});
        const QByteArray sums = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef  yt-dlp\n";
        QFile signed_text(dir.filePath(QStringLiteral("signed.txt")));
        QVERIFY(signed_text.open(QIODevice::WriteOnly));
        // The leading line is written out by hand instead of calling yt_dlp_signed_text, so a
        // change to that function's format makes the check below fail.
        signed_text.write("QLR-YT-DLP\n" + sums);
        signed_text.close();
        // Ed25519 signs the message itself and not a digest made beforehand, which is what -rawin
        // asks for; the raw signature is then put into base64.
        const QString signature = QString::fromLatin1(
            openssl({"pkeyutl", "-sign", "-inkey", "release_key.pem", "-rawin", "-in", "signed.txt"})
                .toBase64());
        const QString key = QString::fromLatin1(
            openssl({"pkey", "-in", "release_key.pem", "-pubout", "-outform", "DER"}).toBase64());
        QCOMPARE(ed25519_signature_fault(yt_dlp_signed_text(sums), signature, key), SignatureFault::None);
        // One extra newline in the sums is enough to break the signature, and it is reported as a
        // mismatch.
        QCOMPARE(ed25519_signature_fault(yt_dlp_signed_text(sums + "\n"), signature, key),
                 SignatureFault::Mismatch);
    }

    void version_of_the_real_yt_dlp() {
        // Debian's yt-dlp answers the version query as a release does.
        const QString version = yt_dlp_version(QStringLiteral("/usr/bin/yt-dlp"));
        // Anchored at the start only, so a version with something after the date, such as
        // 2025.06.30.1, passes too.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}\\.\\d{2}\\.\\d{2}")).match(version).hasMatch(),
                 qPrintable(version));
        // A program that cannot be started gives an empty version.
        QVERIFY(yt_dlp_version(QStringLiteral("/nonexistent/yt-dlp")).isEmpty());
    }
};

// No windows are used here, but queued signals and processEvents() still need the QCoreApplication
// this macro creates.
QTEST_GUILESS_MAIN(TestYtDlpUpdate)
#include "test_yt_dlp_update.moc"
