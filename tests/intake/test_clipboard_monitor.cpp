// The clipboard watcher's poll rules, on the in-process clipboard of the offscreen platform.
#include "intake/clipboard_monitor.h"

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {
const QString A = QStringLiteral("https://files.example.org/a.zip");
const QString B = QStringLiteral("https://files.example.org/b.iso");
// Has no file extension, unlike A and B, so it can only be announced by being recognised as a
// video address.
const QString VIDEO = QStringLiteral("https://www.youtube.com/watch?v=abc");

void copy(const QString& text) {
    QApplication::clipboard()->setText(text);
}

// The first argument of each recorded signal is the URL; the list keeps the order of the
// announcements, repeats included.
QStringList announced(const QSignalSpy& spy) {
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out << args.at(0).toString();
    return out;
}
} // namespace

class TestClipboardMonitor : public QObject {
    Q_OBJECT
private slots:
    void poll_rules_data() {
        QTest::addColumn<QString>("before_start"); // on the clipboard when watching starts
        QTest::addColumn<QStringList>("copies");   // each followed by one poll
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("same URL twice") << "" << QStringList{A, A} << QStringList{A};
        // Text that is no URL leaves the remembered URL alone, so A stays seen across "hello".
        QTest::newRow("A, text, A") << "" << QStringList{A, "hello", A} << QStringList{A};
        QTest::newRow("A then B") << "" << QStringList{A, B} << QStringList{A, B};
        // Only the last URL is remembered: B replaces A, and the second A counts as new.
        QTest::newRow("A, B, A") << "" << QStringList{A, B, A} << QStringList{A, B, A};
        QTest::newRow("video URL") << "" << QStringList{VIDEO} << QStringList{VIDEO};
        QTest::newRow("capital scheme")
            << "" << QStringList{"HTTPS://files.example.org/a.zip"} << QStringList{};
        QTest::newRow("case differs from the last")
            << "" << QStringList{A, A.toUpper().replace("HTTPS", "https")}
            << QStringList{A, A.toUpper().replace("HTTPS", "https")};
        QTest::newRow("white space around") << "" << QStringList{"  \t" + A + " \n"} << QStringList{A};
        QTest::newRow("trimmed equals the last") << "" << QStringList{A, " " + A + " "} << QStringList{A};
        QTest::newRow("page, not a file")
            << "" << QStringList{"https://example.org/page.html"} << QStringList{};
        QTest::newRow("empty clipboard") << "" << QStringList{""} << QStringList{};
        QTest::newRow("already there when started") << A << QStringList{A, "text", A} << QStringList{};
        QTest::newRow("already there, then B, then A") << A << QStringList{A, B, A} << QStringList{B, A};
    }
    void poll_rules() {
        QFETCH(QString, before_start);
        QFETCH(QStringList, copies);
        QFETCH(QStringList, expected);
        // Has to come before start(), which takes the clipboard's text at that moment as already
        // seen.
        copy(before_start);
        ClipboardMonitor monitor;
        QSignalSpy spy(&monitor, &ClipboardMonitor::url_detected);
        monitor.start();
        for (const QString& text : copies) {
            copy(text);
            // Polled by hand. The loop never returns to the event loop, so the monitor's own timer
            // cannot fire in between and each copy gets exactly one poll.
            monitor._check();
        }
        QCOMPARE(announced(spy), expected);
    }

    void reset_sets_the_seen_text() {
        ClipboardMonitor monitor;
        QSignalSpy spy(&monitor, &ClipboardMonitor::url_detected);
        copy("");
        monitor.start();
        copy(A);
        monitor._check();
        copy(B);
        monitor._check();
        // Download chosen on A's card while B is on the clipboard: B is announced once more.
        monitor.reset(A);
        // The remembered URL went back from B to A, so B on the clipboard differs from it again
        // and the next poll makes the third announcement.
        QCOMPARE(monitor._last_url, A);
        monitor._check();
        QCOMPARE(announced(spy), (QStringList{A, B, B}));
        // Without an argument the clipboard's current text, trimmed, counts as seen.
        copy("  " + A + "  ");
        monitor.reset();
        QCOMPARE(monitor._last_url, A);
        monitor._check();
        QCOMPARE(spy.count(), 3);
    }

    void polls_only_while_started() {
        copy("");
        // A 20 ms interval keeps the test short: each 80 ms wait below spans about four polls.
        ClipboardMonitor monitor(nullptr, 20);
        QSignalSpy spy(&monitor, &ClipboardMonitor::url_detected);
        QCOMPARE(monitor._timer->interval(), 20);
        QVERIFY(!monitor.is_running());
        copy(A);
        QTest::qWait(80);
        QCOMPARE(spy.count(), 0); // never started

        monitor.start(); // A is on the clipboard now: taken as seen
        copy(B);
        // No call to _check() here: the wait runs the event loop, and the timer has to find B by
        // itself.
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 2000);
        QCOMPARE(announced(spy), QStringList{B});

        monitor.stop();
        QVERIFY(!monitor.is_running());
        QCOMPARE(monitor._last_url, B); // stopping keeps what was seen
        // A differs from the remembered B, so a timer still running would announce it during the
        // wait.
        copy(A);
        QTest::qWait(80);
        QCOMPARE(spy.count(), 1);
    }

    void real_interval_is_800ms() {
        ClipboardMonitor monitor;
        QCOMPARE(monitor._timer->interval(), 800);
        // As a child of the monitor, the timer is deleted together with it.
        QCOMPARE(monitor._timer->parent(), &monitor);
    }
};

QTEST_MAIN(TestClipboardMonitor)
#include "test_clipboard_monitor.moc"
