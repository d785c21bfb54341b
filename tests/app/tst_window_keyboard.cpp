// Everything the window does, done from the keyboard: the Tab order, the keys of the toolbar and
// the rows (and where they are shown), the Add dialog's keys, the Settings pages, and a focus that
// can always be seen, on the real window (offscreen).
#include "app/add_urls_dialog.h"
#include "prefs/settings_dialog.h"
#include "translations/translations.h"
#include "video/video_format_dialog.h"
#include "window_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>

namespace {

// The tests count on this order: done.iso is row 0 and half.zip, the paused one, is row 1.
// `folder` takes the place of %1 and must be where a test puts the real done.iso if it wants to
// open it.
QByteArray sample_history(const QString& folder) {
    return QStringLiteral(R"([
        {"url": "http://127.0.0.1:1/done.iso", "filename": "done.iso", "status": "Completed", "size": 5,
         "filepath": "%1/done.iso", "date_added": "2024-01-01T10:00:00", "duration": "5s"},
        {"url": "http://127.0.0.1:1/half.zip", "filename": "half.zip", "status": "Paused", "size": 0,
         "filepath": "", "date_added": "2024-01-02T10:00:00"}
    ])")
        .arg(folder)
        .toUtf8();
}

// A stand-in xdg-open, first on PATH, that notes what it was asked to open.
struct Opener {
    QString bin, log;
    // Read before the constructor's body changes PATH, so it holds the value to put back.
    QByteArray old_path = qgetenv("PATH");
    explicit Opener(const TempHome& home)
        : bin(home.dir.path() + "/bin"), log(home.dir.path() + "/opened.txt") {
        // The script goes into a folder of its own within the temporary home. It appends its first
        // argument to the log as one line, so opening two things would leave two lines.
        // QString::arg replaces only %1 and leaves the shell's %s alone.
        QDir().mkpath(bin);
        QFile script(bin + "/xdg-open");
        if (script.open(QIODevice::WriteOnly))
            script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(log).toUtf8());
        // Without the execute bit the search through PATH would pass this script by and could
        // start the desktop's real xdg-open.
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        // Put in front and not in place of the old value, so that other programs are still found:
        // "/usr/bin:/bin" becomes "<bin>:/usr/bin:/bin".
        qputenv("PATH", bin.toUtf8() + ":" + old_path);
    }
    // The environment belongs to the whole process, so the tests that run later need the old value
    // back.
    ~Opener() { qputenv("PATH", old_path); }
    // Empty as long as nothing was opened, since the log does not exist yet; a caller can
    // therefore poll it. Trimming takes off the newline the script writes.
    QString opened() const {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    }
};

// Gives a name that tests can compare. A toolbar button goes by its action's object name, another
// widget by its own, and one without a name by its class, so an unnamed push button gives
// "QPushButton".
QString name_of(QWidget* widget) {
    if (!widget)
        return QStringLiteral("(none)");
    if (auto* button = qobject_cast<QToolButton*>(widget); button && button->defaultAction())
        return button->defaultAction()->objectName();
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : widget->objectName();
}

// The widget's pixels and a margin around it, as its window draws them.
QImage look_of(QWidget* widget) {
    QWidget* window = widget->window();
    // Three pixels more on each side take in a focus frame drawn just outside the widget: one of
    // 100x20 is compared as 106x26. At the window's edge the area is cut to what the window has.
    const QRect area = QRect(widget->mapTo(window, QPoint()), widget->size())
                           .adjusted(-3, -3, 3, 3)
                           .intersected(window->rect());
    // The window is grabbed and not the widget, so that what the parent paints around it counts
    // too.
    return window->grab(area).toImage();
}

// Every control the Tab key reaches shows that it has the focus: its look changes when it takes it
// from another control of the window.
QStringList focus_not_shown(QWidget& window) {
    // Collects the controls first, then moves the focus to each and compares its look before and
    // after. The result names those that look the same, so an empty list means that no difference
    // was missing among the controls compared.
    QList<QWidget*> focusable;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        // Left out are widgets that Tab does not reach, hidden or disabled ones, those that pass
        // their focus on to a proxy, buttons inside a line edit, and windows. isVisibleTo also
        // leaves out the pages of a stack that are not current.
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(&window) || !w->isEnabled() ||
            w->focusProxy() || qobject_cast<QLineEdit*>(w->parentWidget()) || w->isWindow())
            continue;
        if (w->parentWidget() && w->parentWidget()->focusProxy() == w)
            continue; // a spin box's field: the spin box shows it
        focusable << w;
    }
    QStringList unseen;
    for (QWidget* w : focusable) {
        // The focus has to come from elsewhere: from the first control, or from the last when the
        // first is being tested. If there is just one, `other` is the control itself and the check
        // below skips it.
        QWidget* other = focusable.front() == w ? focusable.back() : focusable.front();
        other->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        // Still focused means that the other control did not take the focus, so there is no
        // unfocused look to compare with.
        if (w->hasFocus())
            continue;
        const QImage before = look_of(w);
        w->setFocus(Qt::TabFocusReason);
        // Lets pending focus changes and style updates take effect before the second picture.
        QApplication::processEvents();
        // A control that did not take the focus is passed over, not reported as unseen.
        if (!w->hasFocus())
            continue;
        if (look_of(w) == before)
            unseen << name_of(w);
    }
    return unseen;
}

} // namespace

class WindowKeyboardTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { set_current_language(QStringLiteral("en")); }
    // Qt Test runs this after each data row as well, so the links one row puts on the clipboard do
    // not reach the next.
    void cleanup() {
        set_current_language(QStringLiteral("en"));
        QGuiApplication::clipboard()->clear();
    }
    void tab_order_reaches_every_action();
    void keys_of_the_window_data();
    void keys_of_the_window();
    void add_dialog_keys();
    void settings_pages_by_keyboard();
    void focus_is_always_visible_data();
    void focus_is_always_visible();
};

void WindowKeyboardTest::tab_order_reaches_every_action() {
    TempHome home;
    home.write_history(sample_history(home.downloads()));
    IdleWindow win;
    QVERIFY(win.shown());
    // The button belongs to the toolbar, so it is looked up through its action.
    auto* first = win.w.findChild<QToolBar*>()->widgetForAction(
        win.w.findChild<QAction*>(QStringLiteral("toolbar_add")));
    first->setFocus(Qt::TabFocusReason);
    QStringList order{name_of(QApplication::focusWidget())};
    // Eight presses visit the seven other stops and come back to the start, which gives nine
    // names. The repeated "toolbar_add" at the end shows that the order closes into a ring.
    for (int i = 0; i < 8; ++i) {
        // Sent to whichever widget has the focus now, since that changes with each press.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << name_of(QApplication::focusWidget());
    }
    QCOMPARE(order, (QStringList{"toolbar_add", "toolbar_delete", "toolbar_delete_file", "toolbar_clear",
                                 "toolbar_settings", "toolbar_details", "filter_box", "download_table",
                                 "toolbar_add"}));
}

void WindowKeyboardTest::keys_of_the_window_data() {
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("where"); // "window" or "table" (with the first row current)
    // -1 leaves the selection alone; 0 is the finished done.iso and 1 the paused half.zip of the
    // sample history.
    QTest::addColumn<int>("row");       // the row selected before the key
    QTest::addColumn<QString>("effect");
    QTest::newRow("Ctrl+N adds") << QKeySequence(Qt::CTRL | Qt::Key_N) << "window" << -1 << "add dialog";
    QTest::newRow("Ctrl+, opens the settings")
        << QKeySequence(Qt::CTRL | Qt::Key_Comma) << "window" << -1 << "settings dialog";
    QTest::newRow("Ctrl+V adds the links") << QKeySequence(QKeySequence::Paste) << "table" << -1 << "pasted";
    QTest::newRow("Ctrl+F goes to the filter")
        << QKeySequence(QKeySequence::Find) << "table" << -1 << "filter";
    QTest::newRow("Delete asks to remove")
        << QKeySequence(Qt::Key_Delete) << "table" << 0 << "remove question";
    QTest::newRow("Shift+Delete asks to delete the file")
        << QKeySequence(Qt::SHIFT | Qt::Key_Delete) << "table" << 0 << "delete question";
    QTest::newRow("Space resumes a paused row") << QKeySequence(Qt::Key_Space) << "table" << 1 << "resumed";
    QTest::newRow("Enter opens a finished file") << QKeySequence(Qt::Key_Return) << "table" << 0 << "opened";
    QTest::newRow("the menu key opens the row menu") << QKeySequence(Qt::Key_Menu) << "table" << 0 << "menu";
}

void WindowKeyboardTest::keys_of_the_window() {
    QFETCH(QKeySequence, keys);
    QFETCH(QString, where);
    QFETCH(int, row);
    QFETCH(QString, effect);
    TempHome home;
    QDir().mkpath(home.downloads());
    // Five bytes, the size the history gives for done.iso, at the path it names, so that row 0
    // stands for a file that is really there.
    QFile done(home.downloads() + "/done.iso");
    QVERIFY(done.open(QIODevice::WriteOnly));
    done.write("hello");
    done.close();
    // Written before the window is built, so that the window starts with these rows.
    home.write_history(sample_history(home.downloads()));
    // Made before the window and so destroyed after it: the changed PATH holds for as long as the
    // window lives.
    Opener opener(home);
    IdleWindow win;
    PlindorApp& w = win.w;
    QVERIFY(win.shown());
    QStringList prompts;
    // Notes each dialog as class and title, such as "QMessageBox Delete Files", then rejects it.
    // The keys are thus checked by what they ask, and nothing gets removed or changed.
    w.prompts().answer_rest([&](QDialog& prompt) {
        prompts << QString::fromLatin1(prompt.metaObject()->className()) + QLatin1Char(' ') +
                       prompt.windowTitle();
        prompt.reject();
    });
    QTableView* table = table_of(w);
    QWidget* target = &w;
    if (where == "table") {
        table->setFocus(Qt::TabFocusReason);
        target = table;
    }
    if (row >= 0) // as the arrow keys leave it: current and selected
        table->setCurrentIndex(table->model()->index(row, COL_FILENAME));
    if (row >= 0)
        QCOMPARE(table->selectionModel()->selectedRows().size(), 1);
    // Set for every row though only Ctrl+V is meant to use it; the other keys must work with links
    // on the clipboard too.
    QGuiApplication::clipboard()->setText("http://127.0.0.1:1/a.bin\nhttp://127.0.0.1:1/b.bin");
    const std::size_t rows_before = w.download_list().size();
    QTest::keySequence(target, keys);
    QApplication::processEvents();

    if (effect == "add dialog")
        QCOMPARE(prompts, QStringList{"AddUrlsDialog Add New Download"});
    else if (effect == "settings dialog")
        QCOMPARE(prompts, QStringList{"SettingsDialog Settings"});
    else if (effect == "pasted") {
        // Two lines on the clipboard make two new rows. They are added in order and each goes on
        // top, so b.bin, the second, ends at row 0.
        QCOMPARE(w.download_list().size(), rows_before + 2);
        QCOMPARE(record_text(w.download_list().at(0).record, "url"),
                 QStringLiteral("http://127.0.0.1:1/b.bin"));
    } else if (effect == "filter")
        QCOMPARE(QApplication::focusWidget(), filter_box_of(w));
    else if (effect == "remove question")
        QCOMPARE(prompts, QStringList{"QMessageBox Remove Downloads"});
    else if (effect == "delete question")
        QCOMPARE(prompts, QStringList{"QMessageBox Delete Files"});
    else if (effect == "resumed")
        QVERIFY(status_of(w, 1) != QStringLiteral("Paused")); // back in the queue, or started
    else if (effect == "opened")
        QTRY_COMPARE(opener.opened(), home.downloads() + "/done.iso");
    else if (effect == "menu") {
        // Polled, as the menu may come up only after the key press has been handled.
        QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
        QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // In a Qt menu the text after the tab is shown as the shortcut, so this checks that "Open"
        // comes first and has a key beside it.
        QVERIFY(menu->actions().first()->text().startsWith(QStringLiteral("Open\t")));
        // An open popup would go on taking the input meant for the window.
        menu->close();
    }
    // The other effects must come about without a dialog. The names are joined into the message so
    // that a failure tells which one appeared.
    if (effect != "add dialog" && effect != "settings dialog" && effect != "remove question" &&
        effect != "delete question")
        QVERIFY2(prompts.isEmpty(), qPrintable(prompts.join(", ")));
    // The handler refers to `prompts`, a local declared after the window and therefore destroyed
    // before it, so it is taken out while both still exist.
    w.prompts().answer_rest({});

    // Where a key belongs to a toolbar action, its tooltip names it.
    const auto tooltip = [&](const char* name) { return w.findChild<QAction*>(name)->toolTip(); };
    QCOMPARE(tooltip("toolbar_add"), QStringLiteral("Add New (Ctrl+N)"));
    QCOMPARE(tooltip("toolbar_settings"), QStringLiteral("Settings (Ctrl+,)"));
    QCOMPARE(tooltip("toolbar_delete"), QStringLiteral("Remove (Del)"));
    QCOMPARE(tooltip("toolbar_delete_file"), QStringLiteral("Delete with file (Shift+Del)"));
    QCOMPARE(filter_box_of(w)->toolTip(), QStringLiteral("Filter by name or address (Ctrl+F)"));
    stop_workers(w);
}

void WindowKeyboardTest::add_dialog_keys() {
    // Enter starts a new line, Tab leaves the text for the buttons, Ctrl+Enter adds the links.
    TempHome home;
    IdleWindow win;
    PlindorApp& w = win.w;
    QVERIFY(win.shown());
    QString tab_went_to, ok_tooltip, entered;
    // The handler plays the user while add_download_dialog() has the dialog open. It stores what
    // it sees in the locals above, and the comparisons follow once the dialog is closed. A QVERIFY
    // that fails in here leaves only the handler, not the test.
    w.prompts().answer_rest([&](QDialog& prompt) {
        auto* dialog = qobject_cast<AddUrlsDialog*>(&prompt);
        QVERIFY(dialog);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        auto* edit = dialog->findChild<QPlainTextEdit*>();
        // Keys sent to the text must find it focused, or the Tab below would not start from there.
        edit->setFocus();
        QTest::keyClicks(edit, "http://127.0.0.1:1/one.bin");
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClicks(edit, "http://127.0.0.1:1/two.bin");
        QTest::keyClick(edit, Qt::Key_Tab);
        tab_went_to = name_of(dialog->focusWidget()); // offscreen, the main window may stay active
        // Read after the Tab, so that a tab character typed into the text would show up here.
        entered = edit->toPlainText();
        ok_tooltip = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->toolTip();
        // The Tab moved the focus to a button, so it goes back to the text, where Ctrl+Enter has
        // to work.
        edit->setFocus();
        // This key closes the dialog by accepting it; the handler calls neither accept() nor
        // reject().
        QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
    });
    w.add_download_dialog();
    // The handler holds references to this function's locals, so it must not stay behind.
    w.prompts().answer_rest({});
    QCOMPARE(entered,
             QStringLiteral("http://127.0.0.1:1/one.bin\nhttp://127.0.0.1:1/two.bin")); // no tab in it
    QCOMPARE(tab_went_to, QStringLiteral("QPushButton"));
    QCOMPARE(ok_tooltip, QStringLiteral("Ctrl+Return"));
    QCOMPARE(w.download_list().size(), std::size_t(2));
    // Each link is added on top of the one before, so the first typed ends at row 1 and the second
    // at row 0.
    QCOMPARE(record_text(w.download_list().at(1).record, "url"),
             QStringLiteral("http://127.0.0.1:1/one.bin"));
    QCOMPARE(record_text(w.download_list().at(0).record, "url"),
             QStringLiteral("http://127.0.0.1:1/two.bin"));
    stop_workers(w);
}

void WindowKeyboardTest::settings_pages_by_keyboard() {
    // The page list takes the focus like every control, and the arrow keys change the page.
    TempHome home;
    Settings settings = initial_settings();
    SettingsDialog dialog(settings);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* pages = dialog.findChild<QListWidget*>(QStringLiteral("pages"));
    auto* stack = dialog.findChild<QStackedWidget*>();
    QVERIFY(pages->focusPolicy() & Qt::TabFocus);
    pages->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), pages);
    // One step down goes from page 0 to page 1, and the stack must follow the list without Enter.
    QTest::keyClick(pages, Qt::Key_Down);
    QCOMPARE(stack->currentIndex(), 1);
    // Tab then goes into the page shown.
    QTest::keyClick(pages, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), dialog.findChild<QWidget*>(QStringLiteral("num_threads")));
    // Sent to the field that now has the focus, to leave the page backwards. The Up after it goes
    // straight to the list and must bring page 0 back.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTest::keyClick(pages, Qt::Key_Up);
    QCOMPARE(stack->currentIndex(), 0);
}

void WindowKeyboardTest::focus_is_always_visible_data() {
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << "light";
    QTest::newRow("dark") << "dark";
}

// Runs the focus check on the main window, then on each dialog that the three calls below bring
// up, all in one theme. What is found gathers in a single list, so one run reports every control
// at fault.
void WindowKeyboardTest::focus_is_always_visible() {
    QFETCH(QString, theme);
    TempHome home;
    home.write_history(sample_history(home.downloads()));
    IdleWindow win;
    PlindorApp& w = win.w;
    // The theme is applied before the window is shown, so every picture compared is drawn in it.
    w.settings["theme"] = theme.toStdString();
    w.apply_theme();
    QVERIFY(win.shown());
    QStringList unseen = focus_not_shown(w);
    w.prompts().answer_rest([&](QDialog& prompt) {
        prompt.show();
        QVERIFY(QTest::qWaitForWindowActive(&prompt));
        // Only the current page of a stack counts as visible, so each page is brought to the front
        // in turn. Controls outside the stack are checked again with each page, and one of them
        // could be named more than once.
        for (QStackedWidget* stack : prompt.findChildren<QStackedWidget*>())
            for (int page = 0; page < stack->count(); ++page) {
                stack->setCurrentIndex(page);
                unseen << focus_not_shown(prompt);
            }
        // A dialog without pages has not been checked by the loop above, so it gets its one check
        // here.
        if (prompt.findChildren<QStackedWidget*>().isEmpty())
            unseen << focus_not_shown(prompt);
        // Closes the dialog without taking anything over, so that the call that opened it returns
        // and the next one can run.
        prompt.reject();
    });
    w.open_settings_dialog();
    w.add_download_dialog();
    w.handle_new_video_url(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
    // The handler adds to `unseen`, a local, so it is removed before the list goes out of scope.
    w.prompts().answer_rest({});
    QVERIFY2(unseen.isEmpty(), qPrintable(unseen.join(", ")));
}

QTEST_MAIN(WindowKeyboardTest)
#include "tst_window_keyboard.moc"
