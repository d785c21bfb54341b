// Prompt cards opened by the real window: their list, their countdown and the Download path into
// the download list.
#include "app/plindor_app.h"
#include "app/window_fixture.h"
#include "intake/clipboard_monitor.h"
#include "intake/download_prompt_bubble.h"

#include <QApplication>
#include <QClipboard>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace {
// Records how many rows the list held each time the window was shown.
class ShowWatch : public QObject {
public:
    // Keeps a reference to the window, so the window must outlive the watch; the test declares the
    // watch after it.
    explicit ShowWatch(PlindorApp& w) : window(w) { w.installEventFilter(this); }
    std::vector<std::size_t> rows_when_shown;

protected:
    // An event filter runs before the window handles the event, so the count is the one at the
    // moment of showing. Returning false lets the event go on to the window.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Show)
            rows_when_shown.push_back(window.download_list().size());
        return false;
    }

private:
    PlindorApp& window;
};
} // namespace

class TestClipboardWindow : public QObject {
    Q_OBJECT
private slots:
    void copied_url_opens_a_card() {
        TempHome home;
        // Emptied before watching starts; a URL left by an earlier test would otherwise count as
        // seen.
        QApplication::clipboard()->setText("");
        PlindorApp w(std::nullopt);
        w.start_clipboard_monitor();
        const QString url = "https://dl.example.org/a.zip";
        QApplication::clipboard()->setText("  " + url + "\n");
        w.clipboard_monitor->_check();
        QCOMPARE(w._prompt_bubbles.size(), 1);
        QCOMPARE(w._prompt_bubbles.first()->url, url);
        QVERIFY(w._prompt_bubbles.first()->isVisible());
        QVERIFY(!w._prompt_bubbles.first()->parent());
    }

    // Opens the cards directly, without the clipboard or a poll. The second card neither replaces
    // nor moves the first: both stay visible at the same position.
    void each_detection_its_own_card() {
        TempHome home;
        PlindorApp w(std::nullopt);
        w.start_clipboard_monitor();
        w.show_clipboard_prompt("https://dl.example.org/a.zip");
        w.show_clipboard_prompt("https://dl.example.org/b.zip");
        QCOMPARE(w._prompt_bubbles.size(), 2);
        QCOMPARE(w._prompt_bubbles.at(1)->url, QStringLiteral("https://dl.example.org/b.zip"));
        QCOMPARE(w._prompt_bubbles.at(0)->pos(), w._prompt_bubbles.at(1)->pos());
        QVERIFY(w._prompt_bubbles.at(0)->isVisible() && w._prompt_bubbles.at(1)->isVisible());
    }

    void fifteen_ticks_release_the_card() {
        TempHome home;
        PlindorApp w(std::nullopt);
        w.start_clipboard_monitor();
        w.show_clipboard_prompt("https://dl.example.org/a.zip");
        // A QPointer turns null when its object is deleted, so the test can watch for the deletion
        // without touching freed memory.
        QPointer<DownloadPromptBubble> card = w._prompt_bubbles.first();
        // Runs the countdown by hand instead of waiting for the card's timer.
        for (int i = 0; i < 15; ++i)
            card->_tick();
        // The card leaves the list at once, but its deletion may need the event loop, hence the
        // timed wait on the next line.
        QVERIFY(w._prompt_bubbles.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(card.isNull(), 2000);
    }

    void download_shows_the_window_before_the_row() {
        TempHome home;
        HoldServer server;
        const QString url = server.file("report.pdf");
        // A different URL from the card's is on the clipboard when watching starts. Finding the
        // card's URL in _last_url later shows that Download put it there.
        QApplication::clipboard()->setText("https://dl.example.org/other.zip");
        PlindorApp w(std::nullopt);
        w.start_clipboard_monitor();
        QVERIFY(!w.isVisible());
        ShowWatch watch(w);
        w.show_clipboard_prompt(url);
        QPointer<DownloadPromptBubble> card = w._prompt_bubbles.first();
        QTest::mouseClick(card->_dl_btn, Qt::LeftButton);

        QVERIFY(w.isVisible());
        // One entry of zero means that the window was shown exactly once and while the list was
        // still empty; a row added first would have been counted as 1.
        QCOMPARE(watch.rows_when_shown, std::vector<std::size_t>{0});
        QCOMPARE(w.download_list().size(), std::size_t(1));
        QCOMPARE(record_text(w.download_list().at(0).record, "url"), url);
        QCOMPARE(w.clipboard_monitor->_last_url, url); // the URL taken raises no second card
        QVERIFY(w._prompt_bubbles.isEmpty());
        // The click only starts the download, so its completion is awaited.
        QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QStringLiteral("Completed"), 10000);
        stop_workers(w, &server);
    }

    void video_download_keeps_the_card_until_the_format_choice_closes() {
        TempHome home;
        PlindorApp w(std::nullopt);
        w.start_clipboard_monitor();
        const QString url = "https://www.youtube.com/watch?v=abc";
        w.show_clipboard_prompt(url);
        QPointer<DownloadPromptBubble> card = w._prompt_bubbles.first();
        BoxDriver boxes(w);
        bool card_open_during_choice = false, bar_still = false;
        // Must be set before the click, because the format choice opens while the click is still
        // being handled. What holds only during the choice is stored in flags and checked once the
        // click has returned.
        boxes.then([&](QDialog* dialog) {
            // Testing the pointer first avoids a call through null if the card were already
            // deleted.
            card_open_during_choice = card && card->isVisible() && w._prompt_bubbles.contains(card.data());
            bar_still = !card->_timer->isActive();
            dialog->reject();
        });
        QTest::mouseClick(card->_dl_btn, Qt::LeftButton);
        QCOMPARE(boxes.seen.size(), std::size_t(1));
        QVERIFY(card_open_during_choice);
        QVERIFY(bar_still);
        QVERIFY(w._prompt_bubbles.isEmpty());
        QVERIFY(w.download_list().empty()); // the choice was cancelled
        // Cancelling the choice still leaves the URL marked as seen, so the same text on the
        // clipboard raises no new card.
        QCOMPARE(w.clipboard_monitor->_last_url, url);
    }
};

QTEST_MAIN(TestClipboardWindow)
#include "test_clipboard_window.moc"
