// A new address for an unfinished download, in the real window with the real engine against a
// loopback server: the row menu's "Change address..." and its dialog, the question when the new
// address serves another file (start over, or keep the download as it was), and the offer to
// continue an unfinished download that the browser hands over again under a new address.
#include "app/download_filter_model.h"
#include "download_engine/saved_progress.h"
#include "engine_window_fixture.h"
#include "translations/translations.h"

#include <QAction>
#include <QInputDialog>
#include <QMenu>

namespace {

constexpr int WAIT_MS = 20000;
constexpr std::size_t MIB = 1024 * 1024;

// One try per request: a dropped connection fails the download at once.
QString one_try_settings(const TempHome& home) {
    return write_settings(home, QStringLiteral(R"("tries": 1)"));
}

// The saved progress of `name` in `folder`, as its file says.
download_engine::SavedProgress saved_of(const QString& folder, const QString& name) {
    const auto state = download_engine::SavedProgress::from_json(
        read_bytes(folder + "/" + name + ".qlrstate").toStdString());
    return state.value_or(download_engine::SavedProgress{});
}

QString url_of(PlindorApp& w, int row) {
    return record_text(w.download_list().at(row).record, "url");
}

// The row menu's entry with this text.
QAction* menu_action(QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// Types `url` into the address dialog and presses OK.
BoxDriver::Action type_address(const QString& url) {
    return [url](QDialog* d) {
        auto* dialog = qobject_cast<QInputDialog*>(d);
        QVERIFY(dialog);
        dialog->setTextValue(url);
        dialog->accept();
    };
}

// A 2 MiB file in pieces slow enough that a test can stop it half way; its strong ETag is the same
// at every address of it.
Fault half_way_file() {
    return paced(2 * MIB, 40);
}

// How the download stands when its address changes.
enum class Before { Failed, Paused };
// What the new address serves, and what the user answers when it is another file.
enum class NewAddress { SameFile, OtherBytes, NoRanges };
enum class Answer { None, Keep, StartOver };

} // namespace

Q_DECLARE_METATYPE(Before)
Q_DECLARE_METATYPE(NewAddress)
Q_DECLARE_METATYPE(Answer)

class WindowAddressTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { set_current_language(QStringLiteral("en")); }
    void change_address_data();
    void change_address();
    void browser_offers_to_continue_data();
    void browser_offers_to_continue();
};

void WindowAddressTest::change_address_data() {
    QTest::addColumn<Before>("before");
    QTest::addColumn<NewAddress>("address");
    QTest::addColumn<Answer>("answer");
    QTest::newRow("failed, a new signature: kept") << Before::Failed << NewAddress::SameFile << Answer::None;
    QTest::newRow("paused, a new signature: kept") << Before::Paused << NewAddress::SameFile << Answer::None;
    QTest::newRow("paused, other bytes: kept as it was")
        << Before::Paused << NewAddress::OtherBytes << Answer::Keep;
    QTest::newRow("failed, other bytes: kept as it was")
        << Before::Failed << NewAddress::OtherBytes << Answer::Keep;
    QTest::newRow("failed, other bytes: started over")
        << Before::Failed << NewAddress::OtherBytes << Answer::StartOver;
    QTest::newRow("paused, no ranges served: over, and told")
        << Before::Paused << NewAddress::NoRanges << Answer::None;
}

void WindowAddressTest::change_address() {
    QFETCH(Before, before);
    QFETCH(NewAddress, address);
    QFETCH(Answer, answer);
    TempHome home;
    EngineFixture fx;
    Fault f = half_way_file();
    fx.fault("old", f);
    Fault other = f;
    other.version = 8; // the same size and ETag, other bytes
    other.delay_ms = 0;
    fx.fault("other", other);
    Fault whole = f; // the same file, but a range asked of it gets the whole
    whole.delay_ms = 0;
    whole.ignore_ranges = true;
    fx.fault("whole", whole);
    const std::string old_path = "/f/old/file.bin";
    const QString old_url = QString::fromStdString(fx.url(old_path + "?sig=1"));
    const std::map<NewAddress, std::string> new_paths{{NewAddress::SameFile, old_path},
                                                      {NewAddress::OtherBytes, "/f/other/file.bin"},
                                                      {NewAddress::NoRanges, "/f/whole/file.bin"}};
    const QString new_url = QString::fromStdString(fx.url(new_paths.at(address) + "?sig=2"));
    const QString folder = one_try_settings(home);
    PlindorApp w(std::nullopt);
    BoxDriver boxes(w);
    if (before == Before::Failed) {
        // The connections drop half way; with one try the download fails.
        Fault dropping = f;
        dropping.delay_ms = 0;
        dropping.drop_after = 512 * 1024;
        fx.fault("old", dropping);
        w.add_download_to_queue(old_url);
        QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Error"), WAIT_MS);
    } else {
        w.add_download_to_queue(old_url);
        QTRY_VERIFY_WITH_TIMEOUT(received(w, 0) >= 512 * 1024, WAIT_MS);
        w.toggle_pause(0);
        QCOMPARE(status_of(w, 0), QStringLiteral("Paused"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(unfinished_files(folder).size(), 2, WAIT_MS);
    // A failed job saved all it fetched as it ended; a paused one saves at its end (below).
    if (before == Before::Failed)
        QTRY_VERIFY_WITH_TIMEOUT(saved_of(folder, "file.bin").done() >= 512 * 1024, WAIT_MS);
    f.delay_ms = 0;
    fx.fault("old", f); // served whole and at once from now on, at the old address too
    const QByteArray saved_bytes = read_bytes(folder + "/file.bin.qlrpart");
    // A paused job still holds what it fetched; it saves it all as it ends.
    const std::int64_t done_before =
        before == Before::Paused ? job_at(w, 0)->progress().done : saved_of(folder, "file.bin").done();
    fx.reset_sent(old_path);

    // Menu, dialog, and for another file the question.
    std::unique_ptr<QMenu> menu = w.row_menu(w.view_model().index(0, COL_FILENAME));
    QAction* change = menu_action(*menu, QStringLiteral("Change address..."));
    QVERIFY(change && change->isEnabled());
    boxes.then(type_address(QStringLiteral("ftp://127.0.0.1/file.bin"))); // refused: asked again
    boxes.then(BoxDriver::press(QMessageBox::Ok));
    boxes.then(type_address(new_url));
    if (answer == Answer::Keep)
        boxes.then(BoxDriver::click_text(QStringLiteral("Keep as it was")));
    else if (answer == Answer::StartOver)
        boxes.then(BoxDriver::click_text(QStringLiteral("Start over")));
    change->trigger();
    QCOMPARE(boxes.seen.size(), std::size_t(3));
    QCOMPARE(boxes.seen[0].title, QStringLiteral("Change address"));
    QVERIFY2(boxes.seen[1].text.contains("ftp://127.0.0.1/file.bin"), qPrintable(boxes.seen[1].text));

    if (answer == Answer::Keep) {
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), std::size_t(4), WAIT_MS);
        QCOMPARE(boxes.seen[3].title, QStringLiteral("Another file"));
        const QString expected_status = before == Before::Paused ? "Paused" : "Error";
        QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), expected_status, WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(!job_at(w, 0) || !job_at(w, 0)->is_running(), WAIT_MS);
        QCOMPARE(url_of(w, 0), old_url);
        // Nothing of the download changed on the disk: its saved bytes still belong to the old
        // address (a paused job saves its progress once more as it ends).
        const download_engine::SavedProgress kept = saved_of(folder, "file.bin");
        QCOMPARE(QString::fromStdString(kept.url), old_url);
        QVERIFY(kept.done() >= 512 * 1024);
        if (before == Before::Failed) // a paused job's writer may still have been writing then
            QCOMPARE(read_bytes(folder + "/file.bin.qlrpart"), saved_bytes);
        QVERIFY(!QFile::exists(folder + "/file.bin"));
        QTRY_VERIFY_WITH_TIMEOUT(read_bytes(home.history()).contains(old_url.toUtf8()), WAIT_MS);
        // It goes on from its old address as before, from the bytes it kept.
        if (before == Before::Paused)
            w.toggle_pause(0);
        else
            w.retry_download_for_row(0);
        QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Completed"), WAIT_MS);
        QCOMPARE(read_bytes(folder + "/file.bin"), bytes_of(f));
        QVERIFY(fx.sent(old_path) < (long long)f.size);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Completed"), WAIT_MS);
    QCOMPARE(w.download_list().size(), std::size_t(1));
    QCOMPARE(url_of(w, 0), new_url);
    QTRY_VERIFY_WITH_TIMEOUT(read_bytes(home.history()).contains(new_url.toUtf8()), WAIT_MS);
    QVERIFY(!read_bytes(home.history()).contains(old_url.toUtf8()));
    QCOMPARE(unfinished_files(folder), QStringList());
    if (answer == Answer::StartOver) {
        QCOMPARE(boxes.seen.back().title, QStringLiteral("Another file"));
        QCOMPARE(read_bytes(folder + "/file.bin"), bytes_of(other));
        return;
    }
    if (address == NewAddress::NoRanges) {
        // Nothing to ask: it cannot go on from the bytes there, and the user is told so.
        QCOMPARE(boxes.seen.size(), std::size_t(4));
        QCOMPARE(boxes.seen[3].title, QStringLiteral("Another file"));
        QVERIFY2(boxes.seen[3].text.contains("starts over"), qPrintable(boxes.seen[3].text));
        QCOMPARE(read_bytes(folder + "/file.bin"), bytes_of(whole));
        QVERIFY(fx.sent("/f/whole/file.bin") >= (long long)f.size);
        return;
    }
    QCOMPARE(boxes.seen.size(), std::size_t(3)); // nothing more to ask
    QCOMPARE(read_bytes(folder + "/file.bin"), bytes_of(f));
    // What was saved stayed: the new address sent the samples, the rest, and little more.
    const long long again = fx.sent(old_path) - ((long long)f.size - done_before);
    QVERIFY2(again <= 192 * 1024 + 256 * 1024, qPrintable(QString::number(again)));
}

void WindowAddressTest::browser_offers_to_continue_data() {
    QTest::addColumn<bool>("accepted");
    QTest::newRow("continued in its row") << true;
    QTest::newRow("a download of its own") << false;
}

void WindowAddressTest::browser_offers_to_continue() {
    QFETCH(bool, accepted);
    TempHome home;
    EngineFixture fx;
    Fault f = half_way_file();
    f.delay_ms = 0;
    f.cookie = "session=old";
    Fault dropping = f; // the connections drop half way; with one try the download fails
    dropping.drop_after = 512 * 1024;
    fx.fault("b", dropping);
    const std::string path = "/f/b/get.php";
    const QString folder = one_try_settings(home);
    PlindorApp w(std::nullopt);
    BoxDriver boxes(w);
    BrowserSession session;
    session.headers = {{"Cookie", "session=old"}, {"User-Agent", "TestBrowser/1.0"}};
    session.suggested_filename = "Q3 report.pdf";
    w.handle_new_url(QString::fromStdString(fx.url(path + "?token=1")), session);
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Error"), WAIT_MS);
    // The session expires: the old cookie is refused from now on.
    f.cookie = "session=new";
    fx.fault("b", f);
    QTRY_COMPARE_WITH_TIMEOUT(unfinished_files(folder).size(), 2, WAIT_MS);
    const DownloadId failed = w.download_list().id_at(0);
    fx.reset_sent(path);

    // The user downloads it again in the browser: a new address, a new session.
    session.headers = {{"Cookie", "session=new"}, {"User-Agent", "TestBrowser/1.0"}};
    const QString new_url = QString::fromStdString(fx.url(path + "?token=2"));
    boxes.then(BoxDriver::press(accepted ? QMessageBox::Yes : QMessageBox::No));
    w.handle_new_url(new_url, session);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), std::size_t(1), WAIT_MS);
    QCOMPARE(boxes.seen[0].title, QStringLiteral("Continue unfinished download"));
    QVERIFY2(boxes.seen[0].text.contains("Q3 report.pdf"), qPrintable(boxes.seen[0].text));
    if (accepted) {
        QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Completed"), WAIT_MS);
        QCOMPARE(w.download_list().size(), std::size_t(1));
        QCOMPARE(w.download_list().id_at(0), failed);
        QCOMPARE(url_of(w, 0), new_url);
        QCOMPARE(read_bytes(folder + "/Q3 report.pdf"), bytes_of(f));
        QVERIFY(fx.sent(path) < (long long)f.size); // what was downloaded stayed
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"Q3 report.pdf"});
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(w.download_list().size(), std::size_t(2), WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Completed"), WAIT_MS);
        QCOMPARE(status_of(w, 1), QStringLiteral("Error"));
        QCOMPARE(url_of(w, 1), QString::fromStdString(fx.url(path + "?token=1")));
        QCOMPARE(read_bytes(folder + "/Q3 report (1).pdf"), bytes_of(f));
        QCOMPARE(unfinished_files(folder).size(), 2); // the failed one keeps its bytes
    }
    stop_workers(w);
}

QTEST_MAIN(WindowAddressTest)
#include "tst_window_address.moc"
