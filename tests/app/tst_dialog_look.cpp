// How the window's dialogs read in both themes, measured from their rendered pixels: every text
// against what lies behind it.
#include "app/login_dialog.h"
#include "intake/download_prompt_bubble.h"
#include "support/fake_job.h"
#include "support/text_contrast.h"
#include "theme/icons.h"
#include "translations/translations.h"
#include "video/video_download_thread.h"
#include "window_fixture.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <QTableView>

namespace {

// The dialogs the tables open, by the name with_dialog knows them by.
const char* const DIALOGS[] = {
    "add",           "settings",     "remove question", "no selection", "retry question",
    "speed limit",   "connection",   "login",           "file exists",  "video format",
    "ffmpeg prompt", "update offer", "cannot open",     "port taken",   "prompt card"};

// WCAG's level for normal text.
constexpr double MIN_CONTRAST = 4.5;

QByteArray sample_history(const QString& folder) {
    return QStringLiteral(R"([
        {"url": "http://127.0.0.1:1/gone.iso", "filename": "gone.iso", "status": "Completed", "size": 1000,
         "filepath": "%1/gone.iso", "date_added": "2024-01-01T10:00:00", "duration": "5s"},
        {"url": "http://127.0.0.1:1/half.zip", "filename": "half.zip", "status": "Paused", "size": 0,
         "filepath": "", "date_added": "2024-01-02T10:00:00"}
    ])")
        .arg(folder)
        .toUtf8();
}

// Every page of a dialog's page stacks, one after another, with their texts measured.
std::vector<TextContrast> measure_all_pages(QWidget& dialog) {
    std::vector<TextContrast> all;
    const auto add = [&] {
        const std::vector<TextContrast> seen = text_contrasts(dialog);
        all.insert(all.end(), seen.begin(), seen.end());
    };
    const QList<QStackedWidget*> stacks = dialog.findChildren<QStackedWidget*>();
    if (stacks.isEmpty())
        add();
    for (QStackedWidget* stack : stacks)
        for (int page = 0; page < stack->count(); ++page) {
            stack->setCurrentIndex(page);
            add();
        }
    return all;
}

QString too_faint(const std::vector<TextContrast>& seen) {
    QStringList lines;
    for (const TextContrast& t : seen)
        if (t.ratio < MIN_CONTRAST)
            lines
                << QStringLiteral("%1:1 \"%2\" (%3)").arg(t.ratio, 0, 'f', 2).arg(t.text.left(60), t.widget);
    return lines.join(u'\n');
}

// One row for each theme.
void theme_rows() {
    QTest::addColumn<QString>("theme");
    for (const char* theme : {"light", "dark"})
        QTest::addRow("%s", theme) << QString(theme);
}

} // namespace

class DialogLookTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { set_current_language(QStringLiteral("en")); }
    void cleanup() { set_current_language(QStringLiteral("en")); }
    void every_text_reads_in_both_themes_data();
    void every_text_reads_in_both_themes();
    void dialog_buttons_carry_the_drawn_icons_data();
    void dialog_buttons_carry_the_drawn_icons();
    void dark_drop_down_lists_are_dark();
    void window_texts_read_in_both_themes_data();
    void window_texts_read_in_both_themes();
    void chosen_radio_button_stands_out_data();
    void chosen_radio_button_stands_out();
};

void DialogLookTest::every_text_reads_in_both_themes_data() {
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("dialog");
    for (const char* theme : {"light", "dark"})
        for (const char* dialog : DIALOGS)
            QTest::addRow("%s %s", theme, dialog) << QString(theme) << QString(dialog);
}

// The window of a test, with its start-up timers kept off the network, in a theme.
struct ThemedWindow {
    TempHome home;
    std::unique_ptr<IdleWindow> idle;
    PlindorApp* w = nullptr;
    explicit ThemedWindow(const QString& theme) {
        home.write_history(sample_history(home.downloads()));
        idle = std::make_unique<IdleWindow>();
        w = &idle->w;
        w->settings["theme"] = theme.toStdString();
        w->apply_theme();
        w->show();
    }
};

// Opens one of the window's dialogs by the name the tables use, shows it and hands it to `look`
// (more than once for the prompt card, one per kind); true when a dialog was seen.
bool with_dialog(PlindorApp& w, const QString& dialog, const std::function<void(QDialog&)>& look) {
    int seen = 0;
    w.prompts().answer_rest([&](QDialog& prompt) {
        prompt.show();
        if (QTest::qWaitForWindowExposed(&prompt))
            look(prompt);
        ++seen;
        prompt.reject();
    });
    const int completed = 0, paused = 1;
    if (dialog == "add")
        w.add_download_dialog();
    else if (dialog == "settings")
        w.open_settings_dialog();
    else if (dialog == "remove question") {
        table_of(w)->selectRow(completed);
        w.delete_selected_rows();
    } else if (dialog == "no selection")
        w.delete_selected_rows();
    else if (dialog == "retry question")
        w.retry_download_for_row(completed);
    else if (dialog == "speed limit")
        w.limit_speed_for_row(paused);
    else if (dialog == "connection")
        w.connection_for_row(paused);
    else if (dialog == "login") {
        // As a server's 401 opens it, over the window.
        LoginDialog login(QStringLiteral("files.example.org"), QStringLiteral("ann"), &w);
        w.prompts().exec(login);
    } else if (dialog == "file exists") {
        // A running download asks before it writes over a file of the same name.
        const DownloadId id = w.download_list().id_at(paused);
        w.download_manager().start_job(id, std::make_unique<FakeJob>(id, QDir::tempPath()));
        w.handle_file_exists(paused, QStringLiteral("half.zip"));
    } else if (dialog == "video format")
        w.handle_new_video_url(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
    else if (dialog == "ffmpeg prompt")
        w._prompt_ffmpeg_then_start(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"),
                                    VideoDownloadThread::FORMAT_OPTIONS[0]);
    else if (dialog == "update offer")
        w._show_update_dialog(UpdateOffer{"2.5", "https://127.0.0.1/i.exe", "Faster\nsmaller", {}});
    else if (dialog == "cannot open")
        w.open_file(w.download_list().id_at(completed));
    else if (dialog == "port taken") {
        // Shown without waiting, beside the window.
        QMessageBox* box = w.show_port_taken_notice(61111);
        if (QTest::qWaitForWindowExposed(box))
            look(*box);
        ++seen;
        box->close();
    } else if (dialog == "prompt card") {
        // The card keeps its own look in either theme; each kind has its own accent.
        for (const char* url : {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", "https://example.org/a.flac",
                                "https://example.org/src.tar.gz", "https://example.org/r.pdf",
                                "https://downloads.example.org/setup-2.5.exe"}) {
            DownloadPromptBubble card{QString::fromLatin1(url)};
            card.show();
            if (QTest::qWaitForWindowExposed(&card))
                look(card);
        }
        ++seen;
    }
    w.prompts().answer_rest({});
    return seen == 1;
}

void DialogLookTest::every_text_reads_in_both_themes() {
    QFETCH(QString, theme);
    QFETCH(QString, dialog);
    ThemedWindow win(theme);
    QVERIFY(QTest::qWaitForWindowExposed(win.w));
    std::vector<TextContrast> seen;
    QVERIFY(with_dialog(*win.w, dialog, [&](QDialog& d) {
        const std::vector<TextContrast> texts = measure_all_pages(d);
        seen.insert(seen.end(), texts.begin(), texts.end());
    }));
    QVERIFY(!seen.empty());
    const QString faint = too_faint(seen);
    QVERIFY2(faint.isEmpty(), qPrintable(QStringLiteral("below %1:1:\n").arg(MIN_CONTRAST) + faint));
}

void DialogLookTest::dialog_buttons_carry_the_drawn_icons_data() {
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QStringList>("icons"); // each button's text and the icon it carries
    const auto row = [](const char* theme, const char* dialog, const QStringList& icons) {
        QTest::addRow("%s %s", theme, dialog) << QString(theme) << QString(dialog) << icons;
    };
    for (const char* theme : {"light", "dark"}) {
        row(theme, "add", {"OK=accept", "Cancel=reject"});
        row(theme, "remove question", {"&Yes=accept", "&No=reject"});
        row(theme, "no selection", {"OK=accept"});
        row(theme, "update offer", {"Update Now=accept", "Later=reject"});
        row(theme, "ffmpeg prompt", {"OK=accept"});
        row(theme, "connection", {"OK=accept", "Cancel=reject"});
        row(theme, "login", {"OK=accept", "Cancel=reject"});
        row(theme, "file exists", {"Overwrite=delete", "Rename=accept", "Cancel=reject"});
        row(theme, "video format", {"Download=downloads", "Cancel=reject"});
    }
}

void DialogLookTest::dialog_buttons_carry_the_drawn_icons() {
    // The buttons of the window's dialogs carry the program's own icons, in the theme's colours,
    // never the platform's stock pictures.
    QFETCH(QString, theme);
    QFETCH(QString, dialog);
    QFETCH(QStringList, icons);
    ThemedWindow win(theme);
    const bool dark = theme == "dark";
    QStringList seen;
    // The family drawing a button shows, and whether in white.
    const auto family_of = [dark](QPushButton* b, bool& white) {
        white = false;
        if (b->icon().isNull())
            return QStringLiteral("none");
        const QImage shown = b->icon().pixmap(16).toImage();
        for (const char* family : ICON_NAMES) {
            const QIcon drawn = qlr_icon(QString::fromLatin1(family), dark);
            if (shown == drawn.pixmap(16).toImage())
                return QString::fromLatin1(family);
            if (shown == recoloured_icon(drawn, Qt::white).pixmap(16).toImage()) {
                white = true;
                return QString::fromLatin1(family);
            }
        }
        return QStringLiteral("none");
    };
    QStringList white, defaults, white_after, defaults_after;
    QVERIFY(with_dialog(*win.w, dialog, [&](QDialog& d) {
        const auto look = [&](QStringList& whites, QStringList& defaulted, QStringList* names) {
            d.grab(); // painted, as on the screen
            for (QPushButton* b : d.findChildren<QPushButton*>()) {
                if (!b->isVisibleTo(&d))
                    continue;
                bool in_white = false;
                const QString name = family_of(b, in_white);
                if (names)
                    *names << b->text() + QLatin1Char('=') + name;
                if (in_white)
                    whites << b->text();
                if (b->isDefault())
                    defaulted << b->text();
            }
        };
        look(white, defaults, &seen);
        // The default moves (as with the focus between a dialog's buttons): the white icon follows.
        for (QPushButton* b : d.findChildren<QPushButton*>())
            if (b->isVisibleTo(&d) && !b->isDefault()) {
                b->setDefault(true);
                break;
            }
        look(white_after, defaults_after, nullptr);
    }));
    seen.sort();
    icons.sort();
    QCOMPARE(seen, icons);
    // The default button is filled with the accent: its icon is white like its text, the others'
    // keep the theme's colours.
    QCOMPARE(white, defaults);
    QCOMPARE(white_after, defaults_after);
    if (icons.size() > 1)
        QVERIFY(defaults_after != defaults);
}

void DialogLookTest::dark_drop_down_lists_are_dark() {
    // The open list of a drop-down is dark from edge to edge: no strip of the light platform colour
    // above or below its entries.
    TempHome home;
    IdleWindow win;
    PlindorApp& w = win.w;
    w.settings["theme"] = "dark";
    w.apply_theme();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    int checked = 0;
    w.prompts().answer_rest([&](QDialog& prompt) {
        prompt.show();
        QVERIFY(QTest::qWaitForWindowExposed(&prompt));
        for (QComboBox* combo : prompt.findChildren<QComboBox*>()) {
            if (!combo->isVisibleTo(&prompt))
                continue;
            combo->showPopup();
            QWidget* popup = combo->view()->window();
            QVERIFY(QTest::qWaitForWindowExposed(popup));
            const QImage image = popup->grab().toImage();
            // Entry texts are light too, but never a whole line of the list.
            int light_lines = 0;
            for (int y = 0; y < image.height(); ++y) {
                int row = 0;
                for (int x = 0; x < image.width(); ++x)
                    row += relative_luminance(image.pixelColor(x, y)) > 0.5;
                light_lines += row > image.width() / 2;
            }
            QVERIFY2(light_lines == 0, qPrintable(QStringLiteral("%1 light lines").arg(light_lines)));
            combo->hidePopup();
            ++checked;
        }
        prompt.reject();
    });
    w.open_settings_dialog();
    w.prompts().answer_rest({});
    QCOMPARE(checked, 2); // theme and language
}

void DialogLookTest::window_texts_read_in_both_themes_data() {
    theme_rows();
}

void DialogLookTest::window_texts_read_in_both_themes() {
    // The window's own texts too: toolbar, filter box, the details of the current download and the
    // status line (the table's cells have the row colours of their status).
    QFETCH(QString, theme);
    ThemedWindow win(theme);
    QVERIFY(QTest::qWaitForWindowExposed(win.w));
    win.w->show_details(true);
    table_of(*win.w)->selectRow(0);
    const std::vector<TextContrast> seen = text_contrasts(*win.w);
    const QString address = _t(QStringLiteral("details_address"));
    QVERIFY(std::any_of(seen.begin(), seen.end(), [&](const TextContrast& t) { return t.text == address; }));
    const QString faint = too_faint(seen);
    QVERIFY2(faint.isEmpty(), qPrintable(QStringLiteral("below %1:1:\n").arg(MIN_CONTRAST) + faint));
}

void DialogLookTest::chosen_radio_button_stands_out_data() {
    theme_rows();
}

void DialogLookTest::chosen_radio_button_stands_out() {
    // The video format dialog's choice is a set of radio buttons: the chosen one's mark differs
    // from an unchosen one's by 3:1 or more (what a control's state needs to be seen).
    QFETCH(QString, theme);
    ThemedWindow win(theme);
    QVERIFY(QTest::qWaitForWindowExposed(win.w));
    double ratio = 0;
    QVERIFY(with_dialog(*win.w, "video format", [&](QDialog& d) {
        QRadioButton *chosen = nullptr, *other = nullptr;
        for (QRadioButton* radio : d.findChildren<QRadioButton*>())
            (radio->isChecked() ? chosen : other) = radio;
        QVERIFY(chosen && other);
        // The middle of each mark, where a chosen one has its dot.
        const auto mark = [](QRadioButton* radio) {
            QStyleOptionButton option;
            option.initFrom(radio);
            const QRect indicator =
                radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, radio);
            return radio->grab().toImage().pixelColor(indicator.center());
        };
        ratio = contrast_ratio(mark(chosen), mark(other));
    }));
    QVERIFY2(ratio >= 3.0, qPrintable(QStringLiteral("%1:1").arg(ratio, 0, 'f', 2)));
}

QTEST_MAIN(DialogLookTest)
#include "tst_dialog_look.moc"
