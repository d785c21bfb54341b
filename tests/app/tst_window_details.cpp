// The current download's details below the table (address, folder, each connection's speed, the
// server's name and ETag, the time taken, a failure's technical text) from a real transfer on
// loopback, and links dropped on the window.
#include "translations/translations.h"
#include "window_fixture.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QLabel>
#include <QMimeData>
#include <QTableView>
#include <QUrl>

namespace {

constexpr int WAIT_MS = 20000;

// /slow/NAME: 4 MiB, served in ranges a slice at a time until released, with a Server header
// and an ETag; /gone: a 404.
class SlowServer {
public:
    // Both routes are in place before http starts, so the first request already finds them. The
    // handlers read `released` and `http` through `this`. Members are destroyed in reverse order,
    // so http goes before the flag its handlers read.
    SlowServer() {
        auto& s = http.server();
        s.Get(R"(/slow/([^/]+))", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Server", "QLR-Fixture/1.0");
            res.set_header("ETag", "\"v1-4m\"");
            res.set_content_provider(SIZE, "application/octet-stream",
                                     [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                         // Until release, a 30 ms wait goes before each slice of
                                         // at most 16 KiB. 4 MiB is 256 slices, so three
                                         // connections sharing them need about 86 waits each, some
                                         // 2.6 s, which leaves time to see the speeds.
                                         if (!released)
                                             http.wait_or_stop(std::chrono::milliseconds(30));
                                         // False makes httplib give up the response, so a stopping
                                         // server does not have to send out a long body first.
                                         if (http.stopping())
                                             return false;
                                         // `length` is what remains of the range asked for, so the
                                         // last slice cannot run past its end. All bytes are the
                                         // same, so `offset` is not needed to serve a range
                                         // rightly.
                                         const std::string chunk(std::min<size_t>(length, 16384), 'x');
                                         sink.write(chunk.data(), chunk.size());
                                         (void)offset;
                                         // True asks httplib to call again with the new offset
                                         // until the range is complete.
                                         return true;
                                     });
        });
        s.Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        http.start();
    }
    static constexpr size_t SIZE = 4 * 1024 * 1024;
    // Atomic because the test sets it from its own thread while the server's threads read it.
    std::atomic<bool> released{false};
    HttpFixture http;
};

// `line` is the label's object name. The label must exist in the window, since the pointer found
// is used without a check.
QString value(PlindorApp& w, const char* line) {
    return w.findChild<QLabel*>(QString::fromLatin1(line))->text();
}

} // namespace

class WindowDetailsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { set_current_language(QStringLiteral("en")); }
    void details_of_the_current_download();
    void the_pane_stays_as_the_user_left_it();
    void dropped_links_are_added_data();
    void dropped_links_are_added();
};

void WindowDetailsTest::details_of_the_current_download() {
    TempHome home;
    SlowServer server;
    IdleWindow win;
    PlindorApp& w = win.w;
    // Set before the download is added, since the connections line is later expected to begin with
    // "3: " and to hold three speeds.
    w.settings["num_threads"] = 3;
    w.settings["download_path"] = home.downloads().toStdString();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.show_details(true);
    auto* pane = w.findChild<QFrame*>(QStringLiteral("details"));
    QVERIFY(pane->isVisible());
    // Nothing current yet.
    QCOMPARE(value(w, "details_address"), QStringLiteral("--"));

    const QString url = server.http.url("/slow/big.bin");
    w.add_download_to_queue(url);
    // The pane follows the table's current row, so adding a download is not enough: its row must
    // be made current before the labels are read.
    table_of(w)->setCurrentIndex(table_of(w)->model()->index(0, COL_FILENAME));
    QCOMPARE(value(w, "details_address"), url);
    QCOMPARE(value(w, "details_folder"), QDir::toNativeSeparators(home.downloads()));
    // While the ranges flow: the server's answer and a speed per connection.
    QTRY_COMPARE_WITH_TIMEOUT(value(w, "details_server"), QStringLiteral("QLR-Fixture/1.0"), WAIT_MS);
    QCOMPARE(value(w, "details_etag"), QStringLiteral("\"v1-4m\""));
    // Polled because the connections open one after another. Once the count is there, exactly
    // three "/s" must follow, one speed for each connection.
    QTRY_VERIFY_WITH_TIMEOUT(value(w, "details_connections").startsWith(QStringLiteral("3: ")), WAIT_MS);
    QCOMPARE(value(w, "details_connections").count(QStringLiteral("/s")), 3);

    // Finished: the time it took.
    server.released = true;
    // The provider stops waiting between slices once the flag is set, so the rest of the file
    // arrives quickly.
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Completed"), WAIT_MS);
    QVERIFY(value(w, "details_time_taken").endsWith(QLatin1Char('s')));
    QCOMPARE(value(w, "details_failure"), QStringLiteral("--"));

    // A failure: its technical text, as the transfer gave it.
    w.add_download_to_queue(server.http.url("/gone"));
    // A new download goes in at row 0 and pushes the finished one to row 1, so this waits for the
    // 404 and not for big.bin.
    QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Error"), WAIT_MS);
    table_of(w)->setCurrentIndex(table_of(w)->model()->index(0, COL_FILENAME));
    // A failure is there to read only once the status is "Error", so the wait above has to come
    // first.
    const QString technical = w.download_list().at(0).failure()->technical;
    QVERIFY(!technical.isEmpty());
    // The tooltip must hold the technical text unchanged, while the label itself only has to
    // mention the 404.
    QCOMPARE(w.findChild<QLabel*>(QStringLiteral("details_failure"))->toolTip(), technical);
    QVERIFY(value(w, "details_failure").contains(QStringLiteral("404")));
    stop_workers(w);
}

void WindowDetailsTest::the_pane_stays_as_the_user_left_it() {
    // Shown with Ctrl+I (or the toolbar), it is shown again at the next start; hidden at first.
    TempHome home;
    {
        // The first window must be gone before the second is built, as the second stands for the
        // next start. Both share the same TempHome, which outlives them.
        IdleWindow win;
        PlindorApp& w = win.w;
        w.show();
        // Qt matches a shortcut only in the active window, so being exposed would not be enough
        // for Ctrl+I.
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        auto* pane = w.findChild<QFrame*>(QStringLiteral("details"));
        QVERIFY(!pane->isVisible());
        QTest::keyClick(&w, Qt::Key_I, Qt::ControlModifier);
        QVERIFY(pane->isVisible());
        QCOMPARE(w.findChild<QAction*>(QStringLiteral("toolbar_details"))->toolTip(),
                 QStringLiteral("Details (Ctrl+I)"));
    }
    IdleWindow win;
    win.w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win.w));
    QVERIFY(win.w.findChild<QFrame*>(QStringLiteral("details"))->isVisible());
}

void WindowDetailsTest::dropped_links_are_added_data() {
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("added");
    // When false, the drag is refused and no drop is sent, so the list must stay empty.
    QTest::addColumn<bool>("taken"); // the window takes the drag at all
    QTest::newRow("a browser's link") << QList<QUrl>{QUrl("http://127.0.0.1:1/a.zip")} << ""
                                      << QStringList{"http://127.0.0.1:1/a.zip"} << true;
    QTest::newRow("several links, a local file left out")
        << QList<QUrl>{QUrl("http://127.0.0.1:1/a.zip"), QUrl::fromLocalFile("/tmp/x.bin"),
                       QUrl("https://127.0.0.1:1/b.iso")}
        << "" << QStringList{"http://127.0.0.1:1/a.zip", "https://127.0.0.1:1/b.iso"} << true;
    QTest::newRow("text with links, one a line")
        << QList<QUrl>{} << "http://127.0.0.1:1/a.zip\nnot a link\nhttp://127.0.0.1:1/c.7z"
        << QStringList{"http://127.0.0.1:1/a.zip", "http://127.0.0.1:1/c.7z"} << true;
    QTest::newRow("only a local file")
        << QList<QUrl>{QUrl::fromLocalFile("/tmp/x.bin")} << "" << QStringList{} << false;
    QTest::newRow("other text") << QList<QUrl>{} << "ftp://example.org/f" << QStringList{} << false;
}

void WindowDetailsTest::dropped_links_are_added() {
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, text);
    QFETCH(QStringList, added);
    QFETCH(bool, taken);
    TempHome home;
    IdleWindow win;
    PlindorApp& w = win.w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Declared before the events, which keep only a pointer to it.
    QMimeData data;
    // Only the kind of data a row gives is set, so a row with text offers no URL list and a row
    // with URLs sets no text of its own.
    if (!urls.isEmpty())
        data.setUrls(urls);
    if (!text.isEmpty())
        data.setText(text);
    const QPoint at = w.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &enter);
    QCOMPARE(enter.isAccepted(), taken);
    // A drop follows only an accepted drag, as it would on a real desktop.
    if (taken) {
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &drop);
    }
    QStringList seen;
    // Rows are read from the last to the first because the newest is on top, which gives the order
    // of adding. With two rows the index runs 1, 0; with none the body is not entered.
    for (std::size_t row = w.download_list().size(); row-- > 0;)
        seen << record_text(w.download_list().at(int(row)).record, "url");
    QCOMPARE(seen, added);
    stop_workers(w);
}

QTEST_MAIN(WindowDetailsTest)
#include "tst_window_details.moc"
