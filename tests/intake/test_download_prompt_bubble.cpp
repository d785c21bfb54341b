// The prompt card: what it shows for a URL, where it sits, how it counts down and closes.
#include "intake/download_prompt_bubble.h"
#include "translations/translations.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {
QLabel* label_with_text(const QWidget& w, const QString& text) {
    for (QLabel* l : w.findChildren<QLabel*>())
        if (l->text() == text)
            return l;
    return nullptr;
}
} // namespace

class TestDownloadPromptBubble : public QObject {
    Q_OBJECT
private slots:
    void kind_by_url_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("glyph");
        QTest::addColumn<QString>("accent");
        const QString video = "▶", audio = "♪", archive = "⊞", doc = "📄", other = "⬇";
        QTest::newRow("video site") << "https://www.youtube.com/watch?v=abc"
                                    << "video" << video << "#c62828";
        QTest::newRow("video site, no extension rule") << "https://vimeo.com/clip.zip"
                                                       << "video" << video << "#c62828";
        QTest::newRow("mkv in capitals") << "https://dl.example.org/Movie.MKV"
                                         << "video" << video << "#c62828";
        QTest::newRow("webm") << "https://dl.example.org/a.webm"
                              << "video" << video << "#c62828";
        QTest::newRow("flac") << "https://dl.example.org/a.flac"
                              << "audio" << audio << "#8e24aa";
        QTest::newRow("m4a with query") << "https://dl.example.org/a.m4a?sig=1#t"
                                        << "audio" << audio << "#8e24aa";
        QTest::newRow("tar.gz") << "https://dl.example.org/src.tar.gz"
                                << "archive" << archive << "#bf360c";
        QTest::newRow("7z") << "https://dl.example.org/x.7z"
                            << "archive" << archive << "#bf360c";
        QTest::newRow("zip with ; parameters") << "https://dl.example.org/a.zip;jsessionid=1"
                                               << "archive" << archive << "#bf360c";
        QTest::newRow("docx") << "https://dl.example.org/cv.docx"
                              << "document" << doc << "#1565c0";
        QTest::newRow("pdf") << "https://dl.example.org/r.PDF"
                             << "document" << doc << "#1565c0";
        QTest::newRow("exe") << "https://dl.example.org/setup.exe"
                             << "other" << other << "#1760c4";
        QTest::newRow("flv is a file, not a video kind") << "https://dl.example.org/a.flv"
                                                         << "other" << other << "#1760c4";
        QTest::newRow("bz2") << "https://dl.example.org/a.tar.bz2"
                             << "other" << other << "#1760c4";
        QTest::newRow("png") << "https://dl.example.org/a.png"
                             << "other" << other << "#1760c4";
    }
    void kind_by_url() {
        QFETCH(QString, url);
        QFETCH(QString, kind);
        QFETCH(QString, glyph);
        QFETCH(QString, accent);
        const PromptKind k = prompt_kind(url);
        QCOMPARE(k.kind, kind);
        QCOMPARE(k.glyph, glyph);
        QCOMPARE(k.accent.name(), accent);
        // The card shows the glyph in a chip and paints its button in the accent.
        DownloadPromptBubble card(url);
        QLabel* chip = label_with_text(card, glyph);
        QVERIFY(chip);
        QCOMPARE(chip->size(), QSize(32, 32));
        QVERIFY(chip->styleSheet().contains(accent));
        QVERIFY(card._dl_btn->styleSheet().contains("background: " + accent));
    }

    void name_and_host_lines_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name_line");
        QTest::addColumn<QString>("host_line"); // empty: no host line
        const QString n42 = QString(38, 'n') + ".zip";
        const QString n43 = QString(39, 'n') + ".zip";
        QTest::newRow("42 characters whole") << "https://dl.example.org/" + n42 << n42 << "dl.example.org";
        QTest::newRow("43 characters cut") << "https://dl.example.org/" + n43 << n43.left(42) + "…"
                                           << "dl.example.org";
        QTest::newRow("not percent-decoded") << "https://dl.example.org/a%20b.zip?x=1"
                                             << "a%20b.zip"
                                             << "dl.example.org";
        QTest::newRow("backslash separates") << "https://dl.example.org/dir\\a.zip"
                                             << "a.zip"
                                             << "dl.example.org";
        QTest::newRow("video without a last segment") << "https://www.youtube.com/"
                                                      << "www.youtube.com"
                                                      << "www.youtube.com";
        QTest::newRow("user name and port") << "https://anna@dl.example.org:8443/a.zip"
                                            << "a.zip"
                                            << "anna@dl.example.org:8443";
        QTest::newRow("password never shown") << "https://anna:s3cret@dl.example.org/a.zip"
                                              << "a.zip"
                                              << "anna@dl.example.org";
        QTest::newRow("no authority, no host line") << "http:///a.zip"
                                                    << "a.zip"
                                                    << "";
        QTest::newRow("markup stays text") << "https://dl.example.org/<u>bold<u>.zip"
                                           << "<u>bold<u>.zip"
                                           << "dl.example.org";
    }
    void name_and_host_lines() {
        QFETCH(QString, url);
        QFETCH(QString, name_line);
        QFETCH(QString, host_line);
        DownloadPromptBubble card(url);
        QLabel* name = label_with_text(card, name_line);
        QVERIFY2(name, qPrintable(name_line));
        QCOMPARE(name->textFormat(), Qt::PlainText);
        if (host_line.isEmpty()) {
            // program label, title, name and the chip: nothing else
            QCOMPARE(card.findChildren<QLabel*>().size(), 4);
        } else {
            QLabel* host = label_with_text(card, host_line);
            QVERIFY2(host, qPrintable(host_line));
            QCOMPARE(host->textFormat(), Qt::PlainText);
        }
        for (const QLabel* l : card.findChildren<QLabel*>())
            QVERIFY(!l->text().contains("s3cret"));
        QVERIFY(label_with_text(card, "Quillary QLR"));
        QVERIFY(label_with_text(card, _t("clipboard_detected")));
        QCOMPARE(card.url, url);
    }

    void window_and_place() {
        DownloadPromptBubble card("https://dl.example.org/a.zip");
        const Qt::WindowFlags flags = card.windowFlags();
        QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
        QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(card.windowType(), Qt::Tool);
        QVERIFY(card.testAttribute(Qt::WA_ShowWithoutActivating));
        QVERIFY(card.testAttribute(Qt::WA_TranslucentBackground));
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QCOMPARE(card.width(), 320);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(card.pos(), QPoint(area.right() - 320 - 20, area.bottom() - card.height() - 52));
        QVERIFY(QApplication::focusWidget() == nullptr || !card.isAncestorOf(QApplication::focusWidget()));
        QCOMPARE(card._dl_btn->text(), _t("clipboard_download"));
        QCOMPARE(card._dl_btn->height(), 32);
    }

    void fifteen_ticks_close_it() {
        DownloadPromptBubble card("https://dl.example.org/a.zip");
        QSignalSpy finished(&card, &QDialog::finished);
        QSignalSpy requested(&card, &DownloadPromptBubble::download_requested);
        card.show();
        QCOMPARE(card._timer->interval(), 1000);
        QVERIFY(card._timer->isActive());
        QCOMPARE(card._progress->maximum(), 15);
        QCOMPARE(card._progress->value(), 15);
        for (int i = 0; i < 14; ++i)
            card._tick();
        QCOMPARE(card._progress->value(), 1);
        QCOMPARE(finished.count(), 0);
        card._tick();
        QCOMPARE(card._progress->value(), 0);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
        QVERIFY(!card.isVisible());
        QVERIFY(!card._timer->isActive());
        QCOMPARE(requested.count(), 0);
    }

    void countdown_runs_on_its_timer() {
        DownloadPromptBubble card("https://dl.example.org/a.zip", 5);
        QSignalSpy finished(&card, &QDialog::finished);
        card.show();
        QVERIFY(finished.wait(3000));
        QCOMPARE(card._countdown, 0);
    }

    void download_is_raised_before_closing() {
        const QString url = "https://dl.example.org/a.zip";
        DownloadPromptBubble card(url);
        QSignalSpy finished(&card, &QDialog::finished);
        bool open_while_handled = false, timer_stopped = false;
        connect(&card, &DownloadPromptBubble::download_requested, this, [&](const QString& u) {
            QCOMPARE(u, url);
            open_while_handled = card.isVisible() && finished.isEmpty();
            timer_stopped = !card._timer->isActive();
        });
        card.show();
        QTest::mouseClick(card._dl_btn, Qt::LeftButton);
        QVERIFY(open_while_handled);
        QVERIFY(timer_stopped);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
    }

    void ignore_closes_without_download() {
        DownloadPromptBubble card("https://dl.example.org/a.zip");
        QSignalSpy finished(&card, &QDialog::finished);
        QSignalSpy requested(&card, &DownloadPromptBubble::download_requested);
        QSignalSpy last_closed(qApp, &QGuiApplication::lastWindowClosed);
        card.show(); // the only window: closing it must still not end the program
        QTest::mouseClick(card._ignore_btn, Qt::LeftButton);
        QCoreApplication::processEvents();
        QCOMPARE(last_closed.count(), 0);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
        QCOMPARE(requested.count(), 0);
        QVERIFY(!card._timer->isActive());
    }
};

QTEST_MAIN(TestDownloadPromptBubble)
#include "test_download_prompt_bubble.moc"
