// The tray icon, hiding into it on close, showing the window again, and quitting.
#include "app/plindor_app.h"

#include "prefs/app_paths.h"
#include "theme/icons.h"
#include "translations/translations.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMenu>
#include <QSystemTrayIcon>

void PlindorApp::setup_tray_icon() {
    tray_icon = new QSystemTrayIcon(this);
    tray_icon->setObjectName(QStringLiteral("tray_icon"));
    // The drawn tray icon in the sizes tray hosts ask for; the single image of old where it is absent.
    QIcon icon = qlr_tray_icon();
    const QString image = get_base_path() + QStringLiteral("/src/static/data/128.png");
    if (icon.isNull() && QFileInfo::exists(image))
        icon = QIcon(image);
    tray_icon->setIcon(icon);
    tray_icon->setToolTip(_t(QStringLiteral("window_title")));
    auto* menu = new QMenu(this);
    QAction* show = menu->addAction(QString());
    QAction* quit = menu->addAction(QString());
    _keep_translated([show, quit] {
        show->setText(_t(QStringLiteral("tray_show")));
        quit->setText(_t(QStringLiteral("tray_quit")));
    });
    connect(show, &QAction::triggered, this, &PlindorApp::show_window);
    connect(quit, &QAction::triggered, this, &PlindorApp::request_quit);
    tray_icon->setContextMenu(menu);
    connect(tray_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A click shows or hides the window; a double click (a click first, on some systems) shows it.
        if (reason == QSystemTrayIcon::Trigger)
            toggle_visibility();
        else if (reason == QSystemTrayIcon::DoubleClick)
            show_window();
    });
    tray_icon->show();
}

void PlindorApp::toggle_visibility() {
    if (isVisible() && !isMinimized()) {
        hide();
        return;
    }
    show_window();
}

void PlindorApp::show_window() {
    if (isMinimized())
        showNormal();
    else
        show();
    _bring_to_front();
}

bool PlindorApp::confirm_quit() {
    const int running = _manager.running_count();
    return running == 0 || _prompts.confirm(this, _t(QStringLiteral("dlg_quit_title")),
                                            _tn(QStringLiteral("dlg_quit_msg"), running));
}

void PlindorApp::request_quit() {
    if (confirm_quit())
        QCoreApplication::quit();
}

bool PlindorApp::_closes_to_tray() const {
    // Without a tray to hold the icon a hidden window could never come back, so it closes instead.
    return tray_icon && tray_icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void PlindorApp::closeEvent(QCloseEvent* event) {
    // The application closes its windows as it quits (the tray's Quit, a termination signal): the
    // window goes then, with no question and not into the tray.
    if (_quitting) {
        event->accept();
        return;
    }
    if (_closes_to_tray()) {
        hide();
        event->ignore();
        return;
    }
    // Closing ends the program here: the same question as the tray's Quit.
    if (!confirm_quit()) {
        event->ignore();
        return;
    }
    event->accept();
}
