// The settings dialog opened from the real window: saving, the theme switch on the open dialog,
// and the clipboard watcher following every change.
#include "app/download_table_model.h"
#include "app/plindor_app.h"
#include "download_engine/rate_limiter.h"
#include "intake/clipboard_monitor.h"
#include "prefs/proxy_editor.h"
#include "prefs/settings_dialog.h"
#include "support/temp_home.h"
#include "translations/translations.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

namespace {
Settings saved(const TempHome& home) {
    return load_settings(home.settings_file());
}

// The page colour of an open dialog, sampled below the last row of the General page.
QColor page_colour(SettingsDialog* d) {
    return d->grab().toImage().pixelColor(400, d->height() - 20);
}

// Runs the settings dialog through the window's own entry point; the window's prompt service
// hands it to act() in place of the user, shown, then it is closed with Escape.
void with_open_dialog(PlindorApp& w, std::function<void(SettingsDialog*)> act) {
    bool ran = false;
    w.prompts().answer_next([&](QDialog& prompt) {
        auto* d = qobject_cast<SettingsDialog*>(&prompt);
        QVERIFY(d);
        ran = true;
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        act(d);
        QTest::keyClick(d, Qt::Key_Escape);
    });
    w.open_settings_dialog();
    QVERIFY(ran);
}
} // namespace

class TestSettingsWindow : public QObject {
    Q_OBJECT
private slots:
    void opening_and_closing_saves_nothing() {
        TempHome home;
        PlindorApp w(std::nullopt);
        w.show();
        const std::string before = w.settings.dump();
        with_open_dialog(w, [&](SettingsDialog* d) { QCOMPARE(d->parentWidget(), &w); });
        QCOMPARE(w.settings.dump(), before);
        QVERIFY(!QFile::exists(home.settings_file()));
    }

    void dark_theme_restyles_the_open_dialog() {
        TempHome home;
        PlindorApp w(std::nullopt);
        QVERIFY(!w.dark_stylesheet.isEmpty());
        w.show();
        QCOMPARE(w.styleSheet(), w.light_stylesheet);
        with_open_dialog(w, [&](SettingsDialog* d) {
            QCOMPARE(d->parentWidget(), &w);
            const QColor light = page_colour(d);
            d->theme_combo->setCurrentIndex(1);
            QCOMPARE(w.styleSheet(), w.dark_stylesheet);
            QVERIFY(saved(home)["theme"] == "dark");
            const QColor dark = page_colour(d);
            QVERIFY2(dark.lightness() < 80 && light.lightness() > 200,
                     qPrintable(light.name() + " -> " + dark.name()));
            d->theme_combo->setCurrentIndex(0);
            QCOMPARE(w.styleSheet(), w.light_stylesheet);
            QVERIFY(saved(home)["theme"] == "light");
            QCOMPARE(page_colour(d), light);
        });
    }

    // A language picked in the open dialog applies at once, to the dialog, the window, its table
    // and status line, and Qt's own buttons, and is stored; no restart, no hint about one.
    void language_applies_at_once() {
        TempHome home;
        home.write_history("[{\"url\": \"http://127.0.0.1:1/a.zip\", \"filename\": \"a.zip\", "
                           "\"status\": \"Paused\", \"size\": 0, \"date_added\": \"2024-01-02T10:00:00\"}]");
        set_current_language("en");
        PlindorApp w(std::nullopt);
        w.show();
        QStringList dialog_texts;
        with_open_dialog(w, [&](SettingsDialog* d) {
            d->lang_combo->setCurrentIndex(d->lang_combo->findData("de"));
            dialog_texts << d->windowTitle() << d->_nav->item(1)->text();
            // The Network page's editor too, its choice kept.
            dialog_texts << d->proxy_editor->mode_combo->itemText(0);
            for (QLabel* label : d->findChildren<QLabel*>())
                dialog_texts << label->text();
            // A second pick is taken too, and back again.
            d->lang_combo->setCurrentIndex(d->lang_combo->findData("fr"));
            QCOMPARE(d->windowTitle(), QString::fromUtf8("Paramètres"));
            d->lang_combo->setCurrentIndex(d->lang_combo->findData("de"));
        });
        QCOMPARE(current_language(), QStringLiteral("de"));
        QVERIFY(saved(home)["language"] == "de");
        QVERIFY(dialog_texts.contains("Einstellungen"));
        QVERIFY(dialog_texts.contains("Downloads"));
        QVERIFY(dialog_texts.contains(QString::fromUtf8("Zwischenablage überwachen:")));
        QVERIFY(dialog_texts.contains("DARSTELLUNG"));
        QVERIFY(dialog_texts.contains(_t("settings_tab_network")));
        QVERIFY(!dialog_texts.contains(_t("settings_lang_restart")));
        QVERIFY(dialog_texts.contains(_t("proxy_mode_none")));
        // The window and its table.
        QCOMPARE(w.findChild<QAction*>("toolbar_add")->text(), QString::fromUtf8("Neu hinzufügen"));
        QCOMPARE(w.table_model().headerData(COL_FILENAME, Qt::Horizontal).toString(),
                 QStringLiteral("Dateiname"));
        QCOMPARE(w.table_model().index(0, COL_STATUS).data(Qt::AccessibleTextRole).toString(),
                 QStringLiteral("Pausiert"));
        QCOMPARE(w.findChild<QLabel*>("status_line")->text(),
                 QStringLiteral("  \u2016  1 pausiert   |   1 Eintrag"));
        QCOMPARE(w.findChild<QLineEdit*>("filter_box")->placeholderText(),
                 QStringLiteral("Nach Name oder Adresse filtern"));
        // Qt's own buttons in a question.
        QMessageBox box(QMessageBox::Question, "t", "x", QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box.button(QMessageBox::No)->text(), QStringLiteral("&Nein"));
        w.change_language("en");
        QCOMPARE(w.findChild<QAction*>("toolbar_add")->text(), QStringLiteral("Add New"));
        QCOMPARE(w.findChild<QLabel*>("status_line")->text(),
                 QStringLiteral("  \u2016  1 paused   |   1 item"));
    }

    void missing_dark_theme_removes_the_stylesheet() {
        TempHome home;
        PlindorApp w(std::nullopt);
        w.dark_stylesheet.clear(); // as if dark_theme.qss was missing at start
        w.settings["theme"] = "dark";
        w.handle_settings_changed();
        QCOMPARE(w.styleSheet(), QString());
        w.settings["theme"] = "Dark"; // only exactly "dark" selects it
        w.handle_settings_changed();
        QCOMPARE(w.styleSheet(), w.light_stylesheet);
    }

    void every_change_restarts_or_stops_the_watcher() {
        TempHome home;
        const QString a = "https://dl.example.org/a.zip", b = "https://dl.example.org/b.zip";
        QApplication::clipboard()->setText(a);
        PlindorApp w(std::nullopt);
        w.handle_settings_changed(); // before start-up made a watcher: saves, nothing else
        QVERIFY(!w.clipboard_monitor);
        w.start_clipboard_monitor();
        QVERIFY(w.clipboard_monitor->is_running());
        QCOMPARE(w.clipboard_monitor->_last_url, a);

        with_open_dialog(w, [&](SettingsDialog* d) {
            QApplication::clipboard()->setText(b);
            d->concurrent_spinbox->setValue(4); // any change, even not the watcher's own
            QCOMPARE(w.clipboard_monitor->_last_url, b);
            QVERIFY(w.clipboard_monitor->is_running());
            d->clipboard_check->click();
            QVERIFY(!w.clipboard_monitor->is_running());
            QVERIFY(saved(home)["clipboard_monitor"] == false);
            QApplication::clipboard()->setText(a);
            d->clipboard_check->click();
            QVERIFY(w.clipboard_monitor->is_running());
            QCOMPARE(w.clipboard_monitor->_last_url, a); // on the clipboard when switched on: seen
        });
        w.clipboard_monitor->_check();
        QVERIFY(w._prompt_bubbles.isEmpty());
    }

    // The speed limit field reaches running downloads through the process-wide limit at once;
    // a hand-edited negative value means none.
    void speed_limit_field_sets_the_limit() {
        TempHome home;
        home.write_settings(R"({"speed_limit": -5})");
        PlindorApp w(std::nullopt);
        QCOMPARE(download_engine::global_limiter().rate(), 0);
        with_open_dialog(w, [&](SettingsDialog* d) {
            d->_nav->setCurrentRow(1);
            d->speed_limit_spinbox->setFocus();
            d->speed_limit_spinbox->selectAll();
            QTest::keyClicks(d->speed_limit_spinbox, "250");
            QCOMPARE(download_engine::global_limiter().rate(), 250 * 1024);
            QVERIFY(saved(home)["speed_limit"] == 250);
            d->speed_limit_spinbox->setValue(0);
            QCOMPARE(download_engine::global_limiter().rate(), 0);
        });
        home.write_settings(R"({"speed_limit": 40})");
        PlindorApp again(std::nullopt); // read at start
        QCOMPARE(download_engine::global_limiter().rate(), 40 * 1024);
        again.settings["speed_limit"] = 0;
        again.handle_settings_changed();
    }

    // The "Browser integration" row registers the host beside this program with the browsers of
    // the user's home and removes it again; what fails is said on the row.
    void browser_integration_row() {
        TempHome home;
        const QString hosts = home.dir.path() + "/.config/chromium/NativeMessagingHosts";
        QVERIFY(QDir().mkpath(home.dir.path() + "/.config/chromium"));
        const QString manifest = hosts + "/com.quillary.qlr.json";
        PlindorApp w(std::nullopt);
        with_open_dialog(w, [&](SettingsDialog* d) {
            d->_nav->setCurrentRow(1);
            QVERIFY(d->browser_state_label);
            QCOMPARE(d->browser_state_label->text(), QStringLiteral("Chromium: Not installed"));
            QVERIFY(d->browser_install_btn->isEnabled());
            QVERIFY(!d->browser_remove_btn->isEnabled());

            d->browser_install_btn->click();
            QCOMPARE(d->browser_state_label->text(), QStringLiteral("Chromium: Installed"));
            QFile file(manifest);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll().contains("veskel_host"));
            file.close();
            QVERIFY(!d->browser_install_btn->isEnabled());
            QVERIFY(d->browser_remove_btn->isEnabled());

            d->browser_remove_btn->click();
            QVERIFY(!QFile::exists(manifest));
            QCOMPARE(d->browser_state_label->text(), QStringLiteral("Chromium: Not installed"));

            // A file where the manifest folder belongs: the row says what went wrong.
            QVERIFY(QDir(hosts).removeRecursively());
            QFile blocker(hosts);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.close();
            d->browser_install_btn->click();
            const QStringList lines = d->browser_state_label->text().split('\n');
            QCOMPARE(lines.size(), 2);
            QVERIFY2(lines[0].startsWith("Could not install: Chromium: cannot create"), qPrintable(lines[0]));
            QCOMPARE(lines[1], QStringLiteral("Chromium: Not installed"));
        });
        // Registering is no setting: nothing was saved.
        QVERIFY(!QFile::exists(home.settings_file()));
    }

    void watcher_off_at_start() {
        TempHome home;
        home.write_settings(R"({"clipboard_monitor": false})");
        QApplication::clipboard()->setText("");
        PlindorApp w(std::nullopt);
        w.start_clipboard_monitor();
        QVERIFY(w.clipboard_monitor);
        QCOMPARE(w.clipboard_monitor->parent(), &w);
        QVERIFY(!w.clipboard_monitor->is_running());
    }
};

QTEST_MAIN(TestSettingsWindow)
#include "tst_settings_window.moc"
