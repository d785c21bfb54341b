// How the window's dialogs read in both themes, measured from their rendered pixels: every text
// against what lies behind it.
#include "intake/download_prompt_bubble.h"
#include "support/text_contrast.h"
#include "translations/translations.h"
#include "update/update_checker.h"
#include "update/usage_ping.h"
#include "video/video_download_thread.h"
#include "window_fixture.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QStackedWidget>
#include <QTableView>

namespace {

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

} // namespace

class DialogLookTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { set_current_language(QStringLiteral("en")); }
    void cleanup() { set_current_language(QStringLiteral("en")); }
    void every_text_reads_in_both_themes_data();
    void every_text_reads_in_both_themes();
    void dark_drop_down_lists_are_dark();
};

void DialogLookTest::every_text_reads_in_both_themes_data() {
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("dialog");
    for (const char* theme : {"light", "dark"})
        for (const char* dialog :
             {"add", "settings", "remove question", "no selection", "retry question", "speed limit",
              "video format", "ffmpeg prompt", "update offer", "cannot open", "port taken", "prompt card"})
            QTest::addRow("%s %s", theme, dialog) << QString(theme) << QString(dialog);
}

void DialogLookTest::every_text_reads_in_both_themes() {
    QFETCH(QString, theme);
    QFETCH(QString, dialog);
    TempHome home;
    home.write_history(sample_history(home.downloads()));
    PlindorApp w(std::nullopt);
    // Seen as already under way, so the start-up timers reach no host.
    UpdateChecker idle_checker{QString()};
    UsagePing idle_ping{QString(), QString()};
    w._update_checker = &idle_checker;
    w._usage_ping = &idle_ping;
    w.settings["theme"] = theme.toStdString();
    w.apply_theme();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    std::vector<TextContrast> seen;
    int measured = 0;
    w.prompts().answer_rest([&](QDialog& prompt) {
        prompt.show();
        QVERIFY(QTest::qWaitForWindowExposed(&prompt));
        seen = measure_all_pages(prompt);
        ++measured;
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
    else if (dialog == "video format")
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
        QVERIFY(QTest::qWaitForWindowExposed(box));
        seen = measure_all_pages(*box);
        ++measured;
        box->close();
    } else if (dialog == "prompt card") {
        // The card keeps its own look in either theme; each kind has its own accent.
        for (const char* url : {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", "https://example.org/a.flac",
                                "https://example.org/src.tar.gz", "https://example.org/r.pdf",
                                "https://downloads.example.org/setup-2.5.exe"}) {
            DownloadPromptBubble card{QString::fromLatin1(url)};
            card.show();
            QVERIFY(QTest::qWaitForWindowExposed(&card));
            const std::vector<TextContrast> texts = measure_all_pages(card);
            seen.insert(seen.end(), texts.begin(), texts.end());
        }
        ++measured;
    }
    w.prompts().answer_rest({});
    QCOMPARE(measured, 1);
    QVERIFY(!seen.empty());
    const QString faint = too_faint(seen);
    QVERIFY2(faint.isEmpty(), qPrintable(QStringLiteral("below %1:1:\n").arg(MIN_CONTRAST) + faint));
    w._update_checker = nullptr;
    w._usage_ping = nullptr;
}

void DialogLookTest::dark_drop_down_lists_are_dark() {
    // The open list of a drop-down is dark from edge to edge: no strip of the light platform colour
    // above or below its entries.
    TempHome home;
    PlindorApp w(std::nullopt);
    UpdateChecker idle_checker{QString()};
    UsagePing idle_ping{QString(), QString()};
    w._update_checker = &idle_checker;
    w._usage_ping = &idle_ping;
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
    w._update_checker = nullptr;
    w._usage_ping = nullptr;
}

QTEST_MAIN(DialogLookTest)
#include "tst_dialog_look.moc"
