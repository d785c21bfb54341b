// What assistive tools read of the window, its table and the settings, through Qt's accessibility
// interfaces: what the platform's bridge (AT-SPI on Linux, UI Automation on Windows) hands on to a
// screen reader. Every control named, in the user's language; the drawn cells read as text; the
// row actions reachable as the entries of the row's menu.
#include "prefs/settings_dialog.h"
#include "translations/translations.h"
#include "window_fixture.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QTableView>
#include <QToolBar>
#include <functional>

namespace {

// Every interface below `root`, depth first.
void walk(QAccessibleInterface* root, const std::function<void(QAccessibleInterface*)>& visit) {
    if (!root)
        return;
    visit(root);
    for (int i = 0; i < root->childCount(); ++i)
        walk(root->child(i), visit);
}

// The controls a user works with, by their role.
bool is_control(QAccessible::Role role) {
    switch (role) {
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::SpinBox:
    case QAccessible::ComboBox:
    case QAccessible::PushButton:
    case QAccessible::ButtonMenu:
    case QAccessible::EditableText:
    case QAccessible::List:
    case QAccessible::Table:
        return true;
    default:
        return false;
    }
}

// The controls without a name, as "role object-name".
QStringList unnamed_controls(QWidget& window) {
    QStringList unnamed;
    walk(QAccessible::queryAccessibleInterface(&window), [&](QAccessibleInterface* iface) {
        if (!is_control(iface->role()) || iface->state().invisible)
            return;
        // A spin box's own field is read as part of the spin box.
        if (iface->role() == QAccessible::EditableText && iface->parent() &&
            iface->parent()->role() == QAccessible::SpinBox)
            return;
        if (iface->text(QAccessible::Name).trimmed().isEmpty())
            unnamed << QStringLiteral("%1 %2 %3")
                           .arg(int(iface->role()))
                           .arg(QString::fromLatin1(iface->object()->metaObject()->className()),
                                iface->object()->objectName());
    });
    return unnamed;
}

QAccessibleInterface* accessible(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

// A finished download (the newest, row 0) and one paused in an earlier run.
QByteArray sample_history() {
    return "[{\"url\": \"http://127.0.0.1:1/done.iso\", \"filename\": \"done.iso\", \"status\": "
           "\"Completed\", "
           "\"size\": 5, \"date_added\": \"2024-01-01T10:00:00\", \"duration\": \"5s\"}, "
           "{\"url\": \"http://127.0.0.1:1/half.zip\", \"filename\": \"half.zip\", \"status\": \"Paused\", "
           "\"size\": 0, \"date_added\": \"2024-01-02T10:00:00\"}]";
}

} // namespace

class WindowAccessTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { set_current_language(QStringLiteral("en")); }
    void settings_controls_are_named_data();
    void settings_controls_are_named();
    void window_reads_in_the_users_language();
    void row_actions_are_the_row_menus_entries();
};

void WindowAccessTest::settings_controls_are_named_data() {
    QTest::addColumn<QString>("code");
    for (const char* code : {"en", "de", "ja"})
        QTest::newRow(code) << QString(code);
}

void WindowAccessTest::settings_controls_are_named() {
    // Every control of both pages has a name, its row's label in the dialog's language, and the
    // hint below the label is its description.
    QFETCH(QString, code);
    set_current_language(code);
    TempHome home;
    Settings settings = initial_settings();
    BrowserIntegration browsers;
    browsers.state = [] { return std::vector<BrowserIntegration::Browser>{{"Chromium", true, true}}; };
    browsers.install = browsers.remove = [] { return QString(); };
    SettingsDialog dialog(settings, nullptr, browsers);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QStringList unnamed;
    for (int page = 0; page < dialog._stack->count(); ++page) {
        dialog._stack->setCurrentIndex(page);
        unnamed << unnamed_controls(dialog);
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
    // A drop-down's name on Linux is its current entry, its label given as its "labelled by"
    // relation (as AT-SPI wants it); elsewhere the name is the label.
    const auto name_of = [&](const char* object) {
        QAccessibleInterface* iface = accessible(dialog.findChild<QWidget*>(object));
        if (iface->role() == QAccessible::ComboBox)
            for (const auto& [other, relation] : iface->relations(QAccessible::Label))
                if (other->role() == QAccessible::StaticText)
                    return SettingsDialog::accessible_name_of(other->text(QAccessible::Name));
        return iface->text(QAccessible::Name);
    };
    const auto description_of = [&](const char* object) {
        return accessible(dialog.findChild<QWidget*>(object))->text(QAccessible::Description);
    };
    QCOMPARE(name_of("clipboard_monitor"), SettingsDialog::accessible_name_of(_t("settings_clipboard")));
    QCOMPARE(description_of("clipboard_monitor"), _t("settings_hint_clipboard"));
    QCOMPARE(name_of("num_threads"), SettingsDialog::accessible_name_of(_t("settings_threads")));
    QCOMPARE(description_of("num_threads"), _t("settings_hint_threads"));
    QCOMPARE(name_of("theme"), SettingsDialog::accessible_name_of(_t("settings_theme")));
    QCOMPARE(name_of("usage_ping"), _t("settings_usage_ping"));
    QVERIFY(!name_of("theme").endsWith(':') && !name_of("theme").endsWith(QChar(0xff1a)));
    QVERIFY(name_of("browse").startsWith(_t("settings_browse")));
}

void WindowAccessTest::window_reads_in_the_users_language() {
    // In a German window the toolbar, the filter field and the table are named, and the cells
    // that draw a picture (icons, badge, bar) read as German text.
    set_current_language(QStringLiteral("de"));
    TempHome home;
    home.write_history(sample_history());
    IdleWindow win;
    PlindorApp& w = win.w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QStringList unnamed = unnamed_controls(w);
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
    QCOMPARE(accessible(filter_box_of(w))->text(QAccessible::Name), _t("toolbar_filter"));
    QCOMPARE(accessible(table_of(w))->text(QAccessible::Name), QStringLiteral("Downloads"));
    auto* toolbar = w.findChild<QToolBar*>();
    QCOMPARE(accessible(toolbar->widgetForAction(w.findChild<QAction*>("toolbar_delete_file")))
                 ->text(QAccessible::Name),
             QString::fromUtf8("Mit Datei löschen"));

    QAccessibleTableInterface* table = accessible(table_of(w))->tableInterface();
    QVERIFY(table);
    const auto cell = [&](int row, int column) {
        return table->cellAt(row, column)->text(QAccessible::Name);
    };
    QCOMPARE(cell(0, COL_STATUS), QStringLiteral("Fertig"));
    QCOMPARE(cell(1, COL_STATUS), QStringLiteral("Pausiert"));
    QCOMPARE(cell(0, COL_PROGRESS), QString::fromUtf8("100\u00a0%"));
    QCOMPARE(cell(1, COL_PROGRESS), QString::fromUtf8("0\u00a0%"));
    QCOMPARE(cell(1, COL_ACTIONS),
             QString::fromUtf8("Fortsetzen, Ordner öffnen, Erneut versuchen, Entfernen"));
    QCOMPARE(cell(0, COL_FILENAME), QStringLiteral("done.iso"));
    // The language changes at once, and so does what is read.
    w.change_language(QStringLiteral("en"));
    QCOMPARE(cell(1, COL_STATUS), QStringLiteral("Paused"));
    QCOMPARE(accessible(filter_box_of(w))->text(QAccessible::Name),
             QStringLiteral("Filter by name or address"));
    // The filter field's clear button, once there is something to clear. (Last: filtering changes
    // the rows, which only an active screen reader's bridge tells the cells above.)
    filter_box_of(w)->setText(QStringLiteral("zip"));
    unnamed = unnamed_controls(w);
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
}

void WindowAccessTest::row_actions_are_the_row_menus_entries() {
    // The icons are drawn, so the row's actions are reached as the entries of its menu, which the
    // keyboard opens: each a named menu item that can be pressed.
    TempHome home;
    home.write_history(sample_history());
    IdleWindow win;
    PlindorApp& w = win.w;
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTableView* table = table_of(w);
    table->setFocus(Qt::TabFocusReason);
    table->setCurrentIndex(table->model()->index(1, COL_FILENAME)); // the paused one
    QTest::keyClick(table, Qt::Key_Menu);
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QStringList items;
    walk(accessible(menu), [&](QAccessibleInterface* iface) {
        if (iface->role() != QAccessible::MenuItem || iface->text(QAccessible::Name).isEmpty())
            return;
        QVERIFY(iface->actionInterface());
        QVERIFY(!iface->actionInterface()->actionNames().isEmpty());
        items << iface->text(QAccessible::Name).section(u'\t', 0, 0);
    });
    menu->close();
    for (const char* action : {"Resume", "Open folder", "Retry", "Remove"})
        QVERIFY2(items.contains(QString::fromLatin1(action)), qPrintable(items.join(", ")));
}

QTEST_MAIN(WindowAccessTest)
#include "tst_window_access.moc"
