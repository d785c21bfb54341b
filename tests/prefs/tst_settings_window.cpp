// The settings dialog opened from the real window: saving, the theme switch on the open dialog,
// and the clipboard watcher following every change.
#include "app/plindor_app.h"
#include "intake/clipboard_monitor.h"
#include "prefs/settings_dialog.h"
#include "support/temp_home.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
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
