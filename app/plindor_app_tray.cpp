// The tray icon, hiding into it on close, and showing the window again.
#include "app/plindor_app.h"

#include "prefs/app_paths.h"
#include "prefs/translations.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMenu>
#include <QSystemTrayIcon>

void PlindorApp::setup_tray_icon() {
    tray_icon = new QSystemTrayIcon(this);
    const QString image = get_base_path() + QStringLiteral("/src/static/data/128.png");
    if (QFileInfo::exists(image))
        tray_icon->setIcon(QIcon(image));
    tray_icon->setToolTip(QStringLiteral("Quillary QLR"));
    auto* menu = new QMenu(this);
    connect(menu->addAction(_t(QStringLiteral("tray_show"))), &QAction::triggered, this,
            &PlindorApp::toggle_visibility);
    connect(menu->addAction(_t(QStringLiteral("tray_quit"))), &QAction::triggered, qApp,
            &QCoreApplication::quit);
    tray_icon->setContextMenu(menu);
    tray_icon->show();
}

void PlindorApp::toggle_visibility() {
    if (isVisible()) {
        hide();
        return;
    }
    show();
    activateWindow();
    raise();
}

bool PlindorApp::_closes_to_tray() const {
    // Without a tray to hold the icon a hidden window could never come back, so it closes instead.
    return tray_icon && tray_icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void PlindorApp::closeEvent(QCloseEvent* event) {
    if (_closes_to_tray()) {
        hide();
        event->ignore();
        return;
    }
    event->accept();
}
