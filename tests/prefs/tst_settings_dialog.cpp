// The settings dialog on its own: what it shows from the map, and what each change writes.
#include "prefs/settings_dialog.h"
#include "theme/stylesheet.h"
#include "translations/translations.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {
Settings sample_settings() {
    return Settings{{"theme", "light"},          {"download_path", "/data/downloads"}, {"num_threads", 8},
                    {"concurrent_downloads", 3}, {"clipboard_monitor", true},          {"language", "en"}};
}

QStringList label_texts(const QWidget& w) {
    QStringList out;
    for (const QLabel* l : w.findChildren<QLabel*>())
        out << l->text();
    return out;
}

// Acts on the next modal folder chooser as soon as it is up (the chooser runs its own loop).
void on_next_file_dialog(std::function<void(QFileDialog*)> act) {
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(dlg);
        }
    });
    poll->start();
}
} // namespace

class TestSettingsDialog : public QObject {
    Q_OBJECT
    QTemporaryDir home;

private slots:
    void initTestCase() {
        QVERIFY(home.isValid());
        qputenv("APPDATA", home.filePath("appdata").toUtf8());
        qputenv("HOME", home.path().toUtf8());
    }

    void building_and_closing_writes_nothing() {
        Settings s = sample_settings();
        s["num_threads"] = 50; // hand-edited beyond the range
        const Settings before = s;
        {
            SettingsDialog dialog(s);
            QSignalSpy changed(&dialog, &SettingsDialog::settings_changed);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            // 640 × 440, taller only where the pages need the room.
            QCOMPARE(dialog.width(), 640);
            QVERIFY(dialog.height() >= 440);
            QCOMPARE(dialog.height(), std::max(440, dialog._stack->currentWidget()->sizeHint().height()));
            QCOMPARE(dialog.windowTitle(), _t("settings_title"));
            QCOMPARE(dialog.threads_spinbox->value(), 32);
            QCOMPARE(dialog._nav->currentRow(), 0);
            QCOMPARE(dialog._stack->currentIndex(), 0);
            QTest::keyClick(&dialog, Qt::Key_Escape);
            QVERIFY(!dialog.isVisible());
            QCOMPARE(changed.count(), 0);
        }
        QCOMPARE(s.dump(), before.dump());
        QVERIFY(!QDir(home.filePath("appdata")).exists("settings.json"));
    }

    void shown_values() {
        Settings s = sample_settings();
        s["theme"] = "dark";
        s["clipboard_monitor"] = false;
        s["concurrent_downloads"] = 7;
        SettingsDialog dialog(s);
        QCOMPARE(dialog.theme_combo->currentText(), _t("theme_dark"));
        QCOMPARE(dialog.clipboard_check->isChecked(), false);
        QCOMPARE(dialog.threads_spinbox->value(), 8);
        QCOMPARE(dialog.concurrent_spinbox->value(), 7);
        // Absent: resume on, no limit, five tries, our own yt-dlp.
        QCOMPARE(dialog.resume_check->isChecked(), true);
        QCOMPARE(dialog.yt_dlp_system_check->isChecked(), false);
        QCOMPARE(dialog.speed_limit_spinbox->value(), 0);
        QCOMPARE(dialog.speed_limit_spinbox->suffix(), QStringLiteral(" KB/s"));
        QCOMPARE(dialog.updates_check->isChecked(), true);
        QCOMPARE(dialog.ping_check->isChecked(), true);
        QCOMPARE(dialog.tries_spinbox->value(), 5);
        QVERIFY(!dialog.browser_state_label); // no row without the window's registration
        QCOMPARE(dialog.path_label->text(), QStringLiteral("/data/downloads"));
        QCOMPARE(dialog.path_label->textFormat(), Qt::PlainText);
        QCOMPARE(dialog.lang_combo->count(), int(LANGUAGE_NAMES.size()));
        QCOMPARE(dialog._nav->item(0)->text(), _t("settings_tab_general"));
        QCOMPARE(dialog._nav->item(1)->text(), _t("settings_tab_downloads"));
        for (int i = 0; i < 2; ++i) // drawn icons, no font symbols
            QVERIFY(!dialog._nav->item(i)->icon().isNull());
        dialog._nav->setCurrentRow(1);
        QCOMPARE(dialog._stack->currentIndex(), 1);
    }

    // The combo shows the stored language; every text, the section headers and hints included, is
    // in the language of the run, whatever is stored for the next one.
    void language_and_headers_data() {
        QTest::addColumn<QString>("run");
        QTest::addColumn<QString>("stored"); // "-" for no language in the map
        QTest::addColumn<QString>("shown_code");
        QTest::addColumn<QStringList>("texts");
        const QStringList en{"APPEARANCE", "FOLDER", "BEHAVIOR", "PERFORMANCE",
                             "Parallel connections per file (1–32)"};
        const QStringList tr{"GÖRÜNÜM", "KLASÖR", "DAVRANIŞ", "PERFORMANS",
                             "Dosya başına paralel bağlantı (1–32)"};
        const QStringList de{"DARSTELLUNG",
                             "ORDNER",
                             "VERHALTEN",
                             "LEISTUNG",
                             "Kopierte URL → Download-Angebot",
                             "Zwischenablage überwachen:"};
        const QStringList ja{"外観", "フォルダー", "動作", "パフォーマンス",
                             "URL をコピー → ダウンロードを提案"};
        QTest::newRow("english") << "en"
                                 << "en"
                                 << "en" << en;
        QTest::newRow("turkish") << "tr"
                                 << "tr"
                                 << "tr" << tr;
        QTest::newRow("german run: German headers, never Turkish") << "de"
                                                                   << "de"
                                                                   << "de" << de;
        QTest::newRow("German stored in an English run: English texts") << "en"
                                                                        << "de"
                                                                        << "de" << en;
        QTest::newRow("japanese") << "ja"
                                  << "ja"
                                  << "ja" << ja;
        QTest::newRow("unknown code shows English") << "en"
                                                    << "xx"
                                                    << "en" << en;
        QTest::newRow("absent: detected language") << "en"
                                                   << "-"
                                                   << "" << en;
    }
    void language_and_headers() {
        QFETCH(QString, run);
        QFETCH(QString, stored);
        QFETCH(QString, shown_code);
        QFETCH(QStringList, texts);
        set_current_language(run);
        Settings s = sample_settings();
        if (stored == "-")
            s.erase("language");
        else
            s["language"] = stored.toStdString();
        const Settings before = s;
        SettingsDialog dialog(s);
        set_current_language("en");
        if (shown_code.isEmpty()) // absent: whatever the language choice says right now
            shown_code = detect_language(QCoreApplication::applicationDirPath(),
                                         home.filePath("appdata/Plindor/settings.json"));
        QCOMPARE(dialog.lang_combo->currentData().toString(), shown_code);
        const QStringList shown = label_texts(dialog);
        for (const QString& t : texts)
            QVERIFY2(shown.contains(t), qPrintable(t));
        QCOMPARE(s.dump(), before.dump()); // showing a fallback stores nothing
    }

    // In every language each text shows whole: no page name needs a scroll bar, no label is narrower
    // than its text.
    void every_language_fits_data() {
        QTest::addColumn<QString>("code");
        for (const LanguageName& l : LANGUAGE_NAMES)
            QTest::newRow(l.code) << QString::fromUtf8(l.code);
    }
    void every_language_fits() {
        QFETCH(QString, code);
        set_current_language(code);
        Settings s = sample_settings();
        // The browser row as a user with two browsers sees it.
        BrowserIntegration browsers;
        browsers.state = [] {
            return std::vector<BrowserIntegration::Browser>{{"Chromium", true, true},
                                                            {"Firefox", false, false}};
        };
        browsers.install = browsers.remove = [] { return QString(); };
        SettingsDialog dialog(s, nullptr, browsers);
        set_current_language("en");
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        for (int page = 0; page < 2; ++page) {
            dialog._nav->setCurrentRow(page);
            QCoreApplication::processEvents();
            // Each page name whole, neither scrolled nor cut short with an ellipsis.
            QVERIFY2(dialog._nav->sizeHintForColumn(0) <= dialog._nav->viewport()->width(),
                     qPrintable(QString("%1 > %2")
                                    .arg(dialog._nav->sizeHintForColumn(0))
                                    .arg(dialog._nav->viewport()->width())));
            for (QLabel* label : dialog._stack->currentWidget()->findChildren<QLabel*>()) {
                if (label == dialog.path_label)
                    continue; // a long folder path may be cut; it is the user's own text
                QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
                // Nothing hangs below the page.
                QVERIFY2(label->mapTo(dialog._stack, QPoint(0, label->height())).y() <=
                             dialog._stack->height(),
                         qPrintable(label->text()));
            }
        }
    }

    // Marks above capitals (GÖRÜNÜM, ВНЕШНИЙ) are drawn, not cut off at the header's top edge.
    void header_capitals_keep_their_marks() {
        set_current_language("tr");
        Settings s = sample_settings();
        SettingsDialog dialog(s);
        set_current_language("en");
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QLabel* header = nullptr;
        for (QLabel* l : dialog.findChildren<QLabel*>())
            if (l->text() == QString::fromUtf8("GÖRÜNÜM"))
                header = l;
        QVERIFY(header);
        // The first row holding ink: the dots over Ö and Ü stand above the capitals' tops.
        auto top_ink = [header] {
            const QImage img = header->grab().toImage();
            const QRgb background = img.pixel(img.width() - 1, img.height() - 1);
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    if (img.pixel(x, y) != background)
                        return y;
            return img.height();
        };
        const int marks = top_ink();
        header->setText("GORUNUM");
        QVERIFY2(top_ink() - marks >= 2, qPrintable(QString("%1 %2").arg(marks).arg(top_ink())));
    }

    void each_change_writes_its_key_once_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected"); // JSON text of the stored value
        QTest::newRow("theme dark") << "theme"
                                    << R"("dark")";
        QTest::newRow("language de") << "language"
                                     << R"("de")";
        QTest::newRow("clipboard off") << "clipboard_monitor"
                                       << "false";
        QTest::newRow("concurrent 5") << "concurrent_downloads"
                                      << "5";
        QTest::newRow("speed limit 500 KB/s") << "speed_limit"
                                              << "500";
        QTest::newRow("tries 3") << "tries"
                                 << "3";
        QTest::newRow("resume off") << "resume_unfinished"
                                    << "false";
        QTest::newRow("system's yt-dlp") << "yt_dlp_use_system"
                                         << "true";
        QTest::newRow("update check off") << "check_updates"
                                          << "false";
        QTest::newRow("usage ping off") << "usage_ping"
                                        << "false";
    }
    void each_change_writes_its_key_once() {
        QFETCH(QString, key);
        QFETCH(QString, expected);
        Settings s = sample_settings();
        SettingsDialog dialog(s);
        QSignalSpy changed(&dialog, &SettingsDialog::settings_changed);
        QString seen; // the value in the map when the signal arrives
        connect(&dialog, &SettingsDialog::settings_changed, this,
                [&] { seen = QString::fromStdString(s[key.toStdString()].dump()); });
        if (key == "theme")
            dialog.theme_combo->setCurrentIndex(1);
        else if (key == "language")
            dialog.lang_combo->setCurrentIndex(dialog.lang_combo->findData("de"));
        else if (key == "clipboard_monitor")
            dialog.clipboard_check->click();
        else if (key == "speed_limit")
            dialog.speed_limit_spinbox->setValue(500);
        else if (key == "tries")
            dialog.tries_spinbox->setValue(3);
        else if (key == "resume_unfinished")
            dialog.resume_check->click();
        else if (key == "yt_dlp_use_system")
            dialog.yt_dlp_system_check->click();
        else if (key == "check_updates")
            dialog.updates_check->click();
        else if (key == "usage_ping")
            dialog.ping_check->click();
        else
            dialog.concurrent_spinbox->setValue(5);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(seen, expected);
        QCOMPARE(QString::fromStdString(s[key.toStdString()].dump()), expected);
    }

    void theme_back_to_light() {
        Settings s = sample_settings();
        s["theme"] = "dark";
        SettingsDialog dialog(s);
        dialog.theme_combo->setCurrentIndex(0);
        QVERIFY(s["theme"] == "light");
    }

    void typing_16_stores_1_then_16() {
        QTemporaryDir dir;
        const QString file = dir.filePath("settings.json");
        Settings s = sample_settings();
        SettingsDialog dialog(s);
        dialog._nav->setCurrentRow(1);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QList<int> saved;
        connect(&dialog, &SettingsDialog::settings_changed, this, [&] {
            save_settings(file, s);
            saved << setting_int(load_settings(file), "num_threads", -1);
        });
        dialog.threads_spinbox->setFocus();
        dialog.threads_spinbox->selectAll();
        QTest::keyClicks(dialog.threads_spinbox, "16");
        QCOMPARE(saved, (QList<int>{1, 16}));
        QVERIFY(s["num_threads"] == 16);
    }

    void folder_chooser() {
        QTemporaryDir picked;
        Settings s = sample_settings();
        s["download_path"] = home.path().toStdString();
        SettingsDialog dialog(s);
        dialog.show();
        QSignalSpy changed(&dialog, &SettingsDialog::settings_changed);

        QString caption;
        on_next_file_dialog([&](QFileDialog* d) {
            caption = d->windowTitle();
            d->reject();
        });
        dialog.choose_folder();
        QCOMPARE(caption, QStringLiteral("Select Download Folder"));
        QCOMPARE(changed.count(), 0);
        QVERIFY(s["download_path"] == home.path().toStdString());

        on_next_file_dialog([&](QFileDialog* d) {
            d->setDirectory(picked.path());
            static_cast<QDialog*>(d)->accept();
        });
        dialog.choose_folder();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(QDir(setting_text(s, "download_path")), QDir(picked.path()));
        QCOMPARE(dialog.path_label->text(), setting_text(s, "download_path"));
    }

    void own_colours_follow_the_theme() {
        Settings s = sample_settings();
        SettingsDialog dialog(s);
        const QString light_nav = dialog._nav->styleSheet();
        QVERIFY(light_nav.contains("#f5f6f8"));
        dialog.theme_combo->setCurrentIndex(1);
        QVERIFY(dialog._nav->styleSheet() != light_nav);
        dialog.theme_combo->setCurrentIndex(0);
        QCOMPARE(dialog._nav->styleSheet(), light_nav);
    }

    void load_stylesheet_reads_the_theme_folder() {
        QTemporaryDir base;
        QVERIFY(QDir(base.path()).mkpath("themes"));
        QFile f(base.filePath("themes/a.qss"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("QWidget { color: red; }\nQComboBox::down-arrow { image: url(arrow.png); }\n"
                "QCheckBox::indicator { image: url(\":/x.png\"); }\n");
        f.close();
        qputenv("QLR_RESOURCES", base.path().toUtf8());
        const QString text = load_stylesheet("a.qss");
        const QString missing = load_stylesheet("missing.qss");
        qunsetenv("QLR_RESOURCES");
        QVERIFY(text.startsWith("QWidget { color: red; }"));
        QVERIFY2(text.contains(QStringLiteral("url(\"%1\")").arg(base.filePath("themes/arrow.png"))),
                 qPrintable(text));
        QVERIFY(text.contains("url(\":/x.png\")"));
        QVERIFY(missing.isEmpty());
    }
};

QTEST_MAIN(TestSettingsDialog)
#include "tst_settings_dialog.moc"
