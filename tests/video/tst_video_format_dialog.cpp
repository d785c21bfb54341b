// The format dialog: its texts (English and another language), button ids, URL shortening, and what `chosen`
// holds.
#include "video/video_format_dialog.h"

#include "translations/translations.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

// Builds the format dialog around a URL, finds its widgets by object name or by group index, and
// checks what the user sees and what `chosen` holds afterwards. Cases that confirm click the
// buttons directly and read the result without starting an event loop. Cases that need a running
// dialog queue their action with a zero timer first, because `exec()` blocks until the dialog
// closes. The display language is shared by the whole process, so the case that changes it
// switches it back at once. Functions ending in `_data` supply the rows for the test of the same
// name, which runs once per row.
class TestVideoFormatDialog : public QObject {
    Q_OBJECT
private slots:
    void texts_and_layout();
    void texts_in_the_run_language();
    void url_shortening_data();
    void url_shortening();
    void confirming_copies_the_checked_row();
    void every_opening_starts_at_best_quality();
    void leaving_without_download_data();
    void leaving_without_download();
    void enter_presses_download();
};

namespace {
// Reads the radio button texts of one group box into a list, so a comparison checks the order of
// the rows as well as their wording.
QStringList labels_in(const QGroupBox* box) {
    QStringList out;
    for (auto* b : box->findChildren<QRadioButton*>())
        out << b->text();
    return out;
}
} // namespace

void TestVideoFormatDialog::texts_and_layout() {
    VideoFormatDialog dialog(QStringLiteral("https://v.example/watch?v=1"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Download Video \u2014 QLR"));
    QCOMPARE(dialog.minimumWidth(), 340);
    auto* url = dialog.findChild<QLabel*>(QStringLiteral("url_label"));
    QCOMPARE(url->text(), QStringLiteral("https://v.example/watch?v=1"));
    // Plain text keeps a URL that happens to look like markup from being rendered as rich text.
    QCOMPARE(url->textFormat(), Qt::PlainText);
    QCOMPARE(url->styleSheet(), QStringLiteral("font-size: 10px;"));
    QVERIFY(url->property("secondary").toBool()); // the theme gives it a readable grey
    QVERIFY(url->wordWrap());
    auto* note = dialog.findChild<QLabel*>(QStringLiteral("note_label"));
    QCOMPARE(note->text(),
             QStringLiteral("* Requires FFmpeg (downloaded automatically on first use, ~80 MB)"));
    QCOMPARE(note->styleSheet(), QStringLiteral("font-size: 10px;"));
    QVERIFY(note->property("secondary").toBool());
    QVERIFY(note->wordWrap());

    const auto boxes = dialog.findChildren<QGroupBox*>();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[0]->title(), QStringLiteral("Video"));
    QCOMPARE(labels_in(boxes[0]),
             (QStringList{"Best Quality (MP4)", "720p (MP4)", "480p (MP4)", "1080p (MP4) *"}));
    QCOMPARE(boxes[1]->title(), QStringLiteral("Audio Only"));
    QCOMPARE(labels_in(boxes[1]), (QStringList{"M4A (Audio)", "MP3 192kbps *"}));

    QButtonGroup* group = dialog.button_group();
    QVERIFY(group->exclusive());
    QCOMPARE(group->buttons().size(), 6);
    // The position in this list is the button's id in the group, and the text is its object name.
    // Other tests rely on both: `button(5)` is the MP3 row and `best_mp4` finds row 0.
    const QStringList ids{"best_mp4", "720p", "480p", "1080p", "m4a", "mp3"};
    for (int i = 0; i < ids.size(); ++i)
        QCOMPARE(group->button(i)->objectName(), ids[i]);

    auto* download = dialog.findChild<QPushButton*>(QStringLiteral("download_button"));
    auto* cancel = dialog.findChild<QPushButton*>(QStringLiteral("cancel_button"));
    QCOMPARE(download->text(), QStringLiteral("Download"));
    QVERIFY(download->isDefault());
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
}

void TestVideoFormatDialog::texts_in_the_run_language() {
    // The dialog must take its texts while it is being built, since German is current only for the
    // constructor. English returns before the first check because a failed QCOMPARE leaves the
    // function, and the tests after it would then run in German.
    set_current_language(QStringLiteral("de"));
    VideoFormatDialog dialog(QStringLiteral("https://v.example/watch?v=1"));
    set_current_language(QStringLiteral("en"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Video herunterladen \u2014 QLR"));
    const auto boxes = dialog.findChildren<QGroupBox*>();
    QCOMPARE(boxes[1]->title(), QStringLiteral("Nur Audio"));
    QCOMPARE(labels_in(boxes[0]), (QStringList{QString::fromUtf8("Beste Qualität (MP4)"), "720p (MP4)",
                                               "480p (MP4)", "1080p (MP4) *"}));
    QCOMPARE(dialog.findChild<QPushButton*>(QStringLiteral("download_button"))->text(),
             QStringLiteral("Herunterladen"));
    QCOMPARE(dialog.findChild<QPushButton*>(QStringLiteral("cancel_button"))->text(),
             QStringLiteral("Abbrechen"));
    // The choice keeps its own label: it names the row's file, whatever the language.
    dialog.button_group()->button(0)->setChecked(true);
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("download_button")), Qt::LeftButton);
    QCOMPARE(dialog.chosen.label, QStringLiteral("Best Quality (MP4)"));
}

// The limit is 60 characters including the dots, so 60 passes unchanged and 61 is the first length
// to be cut.
void TestVideoFormatDialog::url_shortening_data() {
    QTest::addColumn<int>("length"); // in characters
    QTest::addColumn<int>("shown_length");
    QTest::addColumn<bool>("ellipsis");
    QTest::addColumn<bool>("wide"); // filled with characters outside the BMP (two UTF-16 units each)
    QTest::newRow("short") << 20 << 20 << false << false;
    QTest::newRow("exactly 60") << 60 << 60 << false << false;
    QTest::newRow("61") << 61 << 60 << true << false;
    QTest::newRow("long") << 300 << 60 << true << false;
    // The fixed URL start has 18 characters, so 42 wide ones follow, which makes 18 + 84 = 102
    // UTF-16 units. Counting units instead of characters would wrongly shorten this row.
    QTest::newRow("exactly 60, wide") << 60 << 60 << false << true;
    QTest::newRow("61, wide") << 61 << 60 << true << true;
}

void TestVideoFormatDialog::url_shortening() {
    QFETCH(int, length);
    QFETCH(int, shown_length);
    QFETCH(bool, ellipsis);
    QFETCH(bool, wide);
    QStringList chars; // one entry per character
    for (QChar c : QStringLiteral("https://v.example/"))
        chars << QString(c);
    // The list size ends the loop, and `i` only picks the filler letter. A length of 20 adds "a"
    // and "b" to the 18 fixed characters.
    for (int i = 0; chars.size() < length; ++i)
        chars << (wide ? QString::fromUcs4(U"\U0001F3AC", 1) : QString(QChar(u'a' + i % 26)));
    const QString url = chars.join(QString());
    VideoFormatDialog dialog(url);
    const QString shown = dialog.findChild<QLabel*>(QStringLiteral("url_label"))->text();
    // UCS-4 gives one element per character, whereas `shown.size()` would count a wide one twice.
    QCOMPARE(shown.toUcs4().size(), shown_length);
    QCOMPARE(shown.endsWith(QLatin1String("...")), ellipsis);
    // A cut text is the first 57 characters plus three dots, 60 in all. Building the expected text
    // from whole characters also shows that no surrogate pair is split.
    QCOMPARE(shown, ellipsis ? chars.mid(0, 57).join(QString()) + QStringLiteral("...") : url);
}

void TestVideoFormatDialog::confirming_copies_the_checked_row() {
    VideoFormatDialog dialog(QStringLiteral("https://v.example/1"));
    // Nothing is chosen before confirmation, even though a row is already checked when the dialog
    // opens.
    QVERIFY(dialog.chosen.empty());
    dialog.button_group()->button(5)->click();
    // `click()` runs the connected slots before it returns, so the result and `chosen` can be read
    // on the next lines without `exec()`.
    dialog.findChild<QPushButton*>(QStringLiteral("download_button"))->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.chosen.id, QStringLiteral("mp3"));
    QCOMPARE(dialog.chosen.label, QStringLiteral("MP3 192kbps *"));
    QCOMPARE(dialog.chosen.format_expr, QStringLiteral("bestaudio/best"));
    QVERIFY(dialog.chosen.needs_ffmpeg);
    QVERIFY(dialog.chosen.is_audio_mp3);
}

void TestVideoFormatDialog::every_opening_starts_at_best_quality() {
    // The first round ends with M4A chosen. The second would start there if the selection were
    // remembered between dialogs.
    for (int round = 0; round < 2; ++round) {
        VideoFormatDialog dialog(QStringLiteral("https://v.example/1"));
        QCOMPARE(dialog.button_group()->checkedId(), 0);
        QVERIFY(dialog.findChild<QRadioButton*>(QStringLiteral("best_mp4"))->isChecked());
        dialog.button_group()->button(4)->click();
        dialog.findChild<QPushButton*>(QStringLiteral("download_button"))->click();
        QCOMPARE(dialog.chosen.id, QStringLiteral("m4a"));
    }
}

void TestVideoFormatDialog::leaving_without_download_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("cancel") << "cancel";
    QTest::newRow("escape") << "escape";
    QTest::newRow("close button") << "close";
}

void TestVideoFormatDialog::leaving_without_download() {
    QFETCH(QString, how);
    VideoFormatDialog dialog(QStringLiteral("https://v.example/1"));
    // Checking a row first makes the empty `chosen` at the end meaningful: selecting alone must
    // not fill it, only confirming does.
    dialog.button_group()->button(2)->click();
    // The timer fires once `exec()` below runs its event loop. With the dialog as context object,
    // the call is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, &dialog, [&] {
        if (how == QLatin1String("cancel"))
            dialog.findChild<QPushButton*>(QStringLiteral("cancel_button"))->click();
        else if (how == QLatin1String("escape"))
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            dialog.close();
    });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(dialog.chosen.empty());
}

void TestVideoFormatDialog::enter_presses_download() {
    VideoFormatDialog dialog(QStringLiteral("https://v.example/1"));
    dialog.button_group()->button(3)->click();
    // The key goes to the dialog itself rather than to a button, so this depends on Download being
    // the default button, which QDialog presses on Enter.
    QTimer::singleShot(0, &dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Return); });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(dialog.chosen.id, QStringLiteral("1080p"));
}

// Widgets need a full QApplication, which this macro creates. The moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestVideoFormatDialog)
#include "tst_video_format_dialog.moc"
