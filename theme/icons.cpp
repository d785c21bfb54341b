#include "theme/icons.h"

#include "prefs/app_paths.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>

QIcon qlr_icon(const QString& name, bool dark_theme) {
    const QDir folder(
        QDir(get_base_path())
            .filePath(dark_theme ? QStringLiteral("icons/dark") : QStringLiteral("icons/light")));
    QIcon icon;
    for (int size : ICON_SIZES) {
        // Both drawings are added by hand: Qt 6.4 does not pick up the @2x file by itself, and would
        // scale the 1x image up at 200 %.
        for (int scale : {1, 2}) {
            const QString path = folder.filePath(QStringLiteral("%1_%2%3.png")
                                                     .arg(name)
                                                     .arg(size)
                                                     .arg(scale == 2 ? QStringLiteral("@2x") : QString()));
            if (QFileInfo::exists(path))
                icon.addFile(path, QSize(size, size) * scale);
        }
    }
    return icon;
}

QIcon qlr_tray_icon() {
    const QDir folder(QDir(get_base_path()).filePath(QStringLiteral("icons")));
    QIcon icon;
    for (int size : TRAY_ICON_SIZES) {
        const QString path = folder.filePath(QStringLiteral("tray_%1.png").arg(size));
        if (QFileInfo::exists(path))
            icon.addFile(path, QSize(size, size));
    }
    return icon;
}

void dress_dialog_buttons(QWidget& dialog, bool dark_theme) {
    const auto icon = [dark_theme](const char* name) {
        return qlr_icon(QString::fromLatin1(name), dark_theme);
    };
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
        if (const QVariant name = button->property("icon_name"); name.isValid()) {
            button->setIcon(icon(name.toString().toLatin1().constData()));
            continue;
        }
        auto* box = qobject_cast<QDialogButtonBox*>(button->parentWidget());
        if (!box)
            continue;
        switch (box->buttonRole(button)) {
        case QDialogButtonBox::AcceptRole:
        case QDialogButtonBox::YesRole:
        case QDialogButtonBox::ApplyRole:
            button->setIcon(icon("accept"));
            break;
        case QDialogButtonBox::RejectRole:
        case QDialogButtonBox::NoRole:
            button->setIcon(icon("reject"));
            break;
        case QDialogButtonBox::DestructiveRole:
            button->setIcon(icon("delete"));
            break;
        default:
            break; // no drawn icon says it better than its text
        }
    }
}
