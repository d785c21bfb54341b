// Registering veskel_host with the browsers of a temporary home: which browsers count as found,
// what each manifest says, the state per browser, removal, and that the ids the manifests name
// are the extension's own.
#include "intake/browser_registration.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using States = QMap<QString, int>;
Q_DECLARE_METATYPE(States)

namespace {

// Gives an empty object both for a file that cannot be opened and for one that is not JSON. A
// missing manifest therefore fails the value comparisons but would pass a check that a key is
// absent, so the tests compare values first.
QJsonObject read_json(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}

// Creates the parent folders and replaces whatever the file held. A QVERIFY that fails in here
// records the failure but returns only from this helper, and the calling test runs on.
void make_file(const QString& path, bool executable) {
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n");
    f.close();
    if (executable)
        QVERIFY(f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeUser));
}

// Keyed by browser name, so the order of the results is lost; the tests check order through the
// report lines instead.
States states_of(const std::vector<BrowserRegistration>& results) {
    States out;
    for (const auto& r : results)
        out[r.browser] = int(r.state);
    return out;
}

// Plain ints, so that the states fit the int column of the data table and the int values of
// States.
constexpr int NOT_FOUND = int(RegistrationState::NotFound), MISSING = int(RegistrationState::Missing),
              REGISTERED = int(RegistrationState::Registered), STALE = int(RegistrationState::Stale);

} // namespace

class TestBrowserRegistration : public QObject {
    Q_OBJECT

private slots:
    void register_found_browsers();
    void state_per_browser_data();
    void state_per_browser();
    void unregister();
    void manifests_name_the_extension();

private:
    // One folder for the life of the test object, not one per test. Tests that need an untouched
    // home make their own QTemporaryDir instead.
    QTemporaryDir dir_;
    // Only puts paths together. Neither the home nor the host file exists until a test creates it,
    // which lets the first registration below run without a host.
    BrowserRegistrationOptions options() const {
        BrowserRegistrationOptions o;
        o.home = dir_.filePath("home");
        o.host_path = dir_.filePath("QLR/host/veskel_host");
        o.app_data_path = dir_.filePath("home/.config/Plindor");
        return o;
    }
};

void TestBrowserRegistration::register_found_browsers() {
#ifdef Q_OS_WIN
    QSKIP("the Windows registration writes registry keys");
#endif
    const BrowserRegistrationOptions o = options();
    // A browser counts as found by its profile folder alone. Chromium, Brave and Firefox get one
    // here; Chrome and Edge do not and have to be skipped.
    QVERIFY(QDir().mkpath(o.home + "/.config/chromium"));
    QVERIFY(QDir().mkpath(o.home + "/.config/BraveSoftware/Brave-Browser"));
    QVERIFY(QDir().mkpath(o.home + "/.mozilla"));

    // Without the host nothing is written, and every found browser says why.
    auto results = register_browsers(o);
    QStringList lines = registration_report(results);
    // The report has one line per browser, found or not, in the order Chrome, Chromium, Edge,
    // Brave, Firefox. The indexes below rely on that order.
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[0], QString("Chrome: not found, skipped"));
    QCOMPARE(lines[1], "Chromium: failed: veskel_host not found at " + o.host_path);
    QVERIFY(!QFile::exists(o.home + "/.config/chromium/NativeMessagingHosts/com.quillary.qlr.json"));

    // The options stay the same between the two runs; only the host file is new, so the change
    // from failed to registered comes from it.
    make_file(o.host_path, true);
    results = register_browsers(o);
    lines = registration_report(results);
    const QString chromium = o.home + "/.config/chromium/NativeMessagingHosts/com.quillary.qlr.json";
    const QString brave =
        o.home + "/.config/BraveSoftware/Brave-Browser/NativeMessagingHosts/com.quillary.qlr.json";
    // Firefox keeps its manifests in a lower-case, hyphenated folder directly under .mozilla,
    // unlike the NativeMessagingHosts folder of the Chromium family.
    const QString firefox = o.home + "/.mozilla/native-messaging-hosts/com.quillary.qlr.json";
    QCOMPARE(lines, (QStringList{"Chrome: not found, skipped", "Chromium: registered in " + chromium,
                                 "Edge: not found, skipped", "Brave: registered in " + brave,
                                 "Firefox: registered in " + firefox}));
    for (const auto& r : results)
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));

    // The two families name the permitted extension differently: Chromium wants an origin with
    // scheme and closing slash under allowed_origins, Firefox the bare id under
    // allowed_extensions. Each manifest must carry its own key and not the other one.
    const QJsonObject m = read_json(chromium);
    QCOMPARE(m.value("name").toString(), QString("com.quillary.qlr"));
    QCOMPARE(m.value("path").toString(), o.host_path);
    QCOMPARE(m.value("type").toString(), QString("stdio"));
    QCOMPARE(m.value("allowed_origins").toArray(),
             QJsonArray{"chrome-extension://" + QString(CHROMIUM_EXTENSION_ID) + "/"});
    QVERIFY(!m.contains("allowed_extensions"));
    const QJsonObject f = read_json(firefox);
    QCOMPARE(f.value("allowed_extensions").toArray(), QJsonArray{QString(FIREFOX_EXTENSION_ID)});
    QCOMPARE(f.value("path").toString(), o.host_path);
    QVERIFY(!f.contains("allowed_origins"));
    QCOMPARE(states_of(results), (States{{"Chrome", NOT_FOUND},
                                         {"Chromium", REGISTERED},
                                         {"Edge", NOT_FOUND},
                                         {"Brave", REGISTERED},
                                         {"Firefox", REGISTERED}}));
    // Registering again rewrites the same manifests.
    QCOMPARE(registration_report(register_browsers(o)), lines);
}

// Qt Test calls this before state_per_browser and then runs that test once per row. The setup word
// selects the steps taken there, and the int is the state expected for Chromium.
void TestBrowserRegistration::state_per_browser_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("chromium");
    QTest::newRow("not installed") << "" << NOT_FOUND;
    QTest::newRow("installed, not registered") << "profile" << MISSING;
    QTest::newRow("registered") << "registered" << REGISTERED;
    QTest::newRow("manifest names another host") << "other-host" << STALE;
    QTest::newRow("manifest names a host that is gone") << "host-gone" << STALE;
    QTest::newRow("manifest that is no JSON") << "garbage" << STALE;
}

void TestBrowserRegistration::state_per_browser() {
#ifdef Q_OS_WIN
    QSKIP("the Windows registration writes registry keys");
#endif
    QFETCH(QString, setup);
    QFETCH(int, chromium);
    // A new home for each row, since all rows run on the same test object and a manifest left by
    // one would change the state seen by the next.
    QTemporaryDir dir;
    BrowserRegistrationOptions o;
    o.home = dir.filePath("home");
    o.host_path = dir.filePath("QLR/host/veskel_host");
    make_file(o.host_path, true);
    const QString manifest = o.home + "/.config/chromium/NativeMessagingHosts/com.quillary.qlr.json";
    // Every setup except the empty one gets the profile folder. For "profile" nothing more
    // happens, which leaves a found browser without a manifest: Missing, not NotFound.
    if (!setup.isEmpty())
        QVERIFY(QDir().mkpath(o.home + "/.config/chromium"));
    // These three start from a valid registration; the last two then spoil it in one respect each.
    if (setup == "registered" || setup == "other-host" || setup == "host-gone")
        register_browsers(o);
    // Registering a second host for the same home overwrites the manifest. The state is then asked
    // with the first host's options, and both host files exist, so Stale can only come from the
    // differing path.
    if (setup == "other-host") {
        BrowserRegistrationOptions other = o;
        other.host_path = dir.filePath("elsewhere/veskel_host");
        make_file(other.host_path, true);
        register_browsers(other);
    }
    // Here the manifest still names the expected path and only the file behind it is gone.
    // make_file returns nothing, so the comma expression ends in true to give QVERIFY a value.
    if (setup == "host-gone")
        QVERIFY(QFile::remove(o.host_path) && (make_file(dir.filePath("QLR/host/x"), false), true));
    // The shell line that make_file writes serves as the broken manifest. A file at the right
    // place that cannot be parsed counts as Stale, not as Missing.
    if (setup == "garbage") {
        QVERIFY(QDir().mkpath(QFileInfo(manifest).absolutePath()));
        make_file(manifest, false);
    }
    const auto states = states_of(browser_registration_state(o));
    QCOMPARE(states.value("Chromium"), chromium);
    QCOMPARE(states.value("Chrome"), NOT_FOUND);
}

void TestBrowserRegistration::unregister() {
#ifdef Q_OS_WIN
    QSKIP("the Windows registration writes registry keys");
#endif
    QTemporaryDir dir;
    BrowserRegistrationOptions o;
    o.home = dir.filePath("home");
    o.host_path = dir.filePath("QLR/host/veskel_host");
    make_file(o.host_path, true);
    QVERIFY(QDir().mkpath(o.home + "/.config/google-chrome"));
    register_browsers(o);
    const QString chrome = o.home + "/.config/google-chrome/NativeMessagingHosts/com.quillary.qlr.json";
    QVERIFY(QFile::exists(chrome));
    const auto results = unregister_browsers(o);
    // Removal has its own wording: a browser without a profile folder reads "not registered" here,
    // where registering would say "not found, skipped".
    QCOMPARE(registration_report(results),
             (QStringList{"Chrome: removed from " + chrome, "Chromium: not registered",
                          "Edge: not registered", "Brave: not registered", "Firefox: not registered"}));
    QVERIFY(!QFile::exists(chrome));
    // The state returned is the one after the removal. Chrome's profile folder is still there, so
    // it is Missing and not NotFound.
    QCOMPARE(states_of(results).value("Chrome"), MISSING);
}

void TestBrowserRegistration::manifests_name_the_extension() {
    // Chromium derives an unpacked extension's id from the manifest's public key: the first 32 hex
    // digits of its SHA-256, each digit 0-f written as a letter a-p.
    const QJsonObject chromium = read_json(QStringLiteral(QLR_SOURCE_DIR "/extension/manifest.json"));
    // The hash is taken over the decoded key bytes, not over the base64 text in the manifest.
    const QByteArray key = QByteArray::fromBase64(chromium.value("key").toString().toLatin1());
    // An unreadable manifest would give an empty key, which still hashes to 32 plausible letters;
    // stopping here shows the real cause.
    QVERIFY(!key.isEmpty());
    QString id;
    // Each hex digit is read as a number and added to 'a': '0' gives 'a', '9' gives 'j' and 'f'
    // (15) gives 'p'. The 32 digits cover the first 16 bytes of the hash.
    for (const char c : QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32))
        id += QChar('a' + QByteArray(1, c).toInt(nullptr, 16));
    QCOMPARE(id, QString(CHROMIUM_EXTENSION_ID));
    // Firefox derives nothing from a key; its id is written out in the manifest and is compared as
    // it stands.
    const QJsonObject firefox = read_json(QStringLiteral(QLR_SOURCE_DIR "/extension/manifest.firefox.json"));
    QCOMPARE(firefox.value("browser_specific_settings")
                 .toObject()
                 .value("gecko")
                 .toObject()
                 .value("id")
                 .toString(),
             QString(FIREFOX_EXTENSION_ID));
    // One set of sources: both manifests ask for the same permissions and run the same scripts.
    for (const char* member : {"permissions", "host_permissions", "content_scripts", "action", "options_ui"})
        QCOMPARE(firefox.value(member), chromium.value(member));
    // Chromium names a single service worker as a string and Firefox takes a list of scripts, so
    // the list must hold exactly that one script.
    QCOMPARE(firefox.value("background").toObject().value("scripts").toArray(),
             QJsonArray{chromium.value("background").toObject().value("service_worker")});
}

// Registration needs only files and paths, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(TestBrowserRegistration)
#include "test_browser_registration.moc"
