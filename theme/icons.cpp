#include "theme/icons.h"

#include "prefs/app_paths.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QPainter>
#include <QPushButton>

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

QIcon recoloured_icon(const QIcon& icon, const QColor& colour) {
    QIcon out;
    for (const QSize& size : icon.availableSizes()) {
        QImage image = icon.pixmap(size, 1.0).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
        painter.end();
        out.addPixmap(QPixmap::fromImage(image));
    }
    return out;
}

namespace {

// A default button is filled with the accent and written in white: its icon follows, or a green
// check mark would all but vanish on the blue. Qt tells no change of the default button (it moves
// with the focus between a dialog's buttons), so the filter looks before each paint.
class DefaultButtonIcon : public QObject {
public:
    DefaultButtonIcon(QPushButton* button, const QIcon& icon)
        : QObject(button), _button(button), _icon(icon), _on_accent(recoloured_icon(icon, Qt::white)) {
        setObjectName(QStringLiteral("default_button_icon"));
        button->installEventFilter(this);
        show(button->isDefault());
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && _button->isDefault() != _default)
            show(!_default);
        return false;
    }

private:
    void show(bool on_accent) {
        _default = on_accent;
        _button->setIcon(on_accent ? _on_accent : _icon);
    }
    QPushButton* _button;
    QIcon _icon, _on_accent;
    bool _default = false;
};

void set_button_icon(QAbstractButton* button, const QIcon& icon) {
    // Dressed again (another theme): the earlier filter goes.
    delete button->findChild<QObject*>(QStringLiteral("default_button_icon"), Qt::FindDirectChildrenOnly);
    if (auto* push = qobject_cast<QPushButton*>(button))
        new DefaultButtonIcon(push, icon);
    else
        button->setIcon(icon);
}

} // namespace

void dress_dialog_buttons(QWidget& dialog, bool dark_theme) {
    const auto icon = [dark_theme](const char* name) {
        return qlr_icon(QString::fromLatin1(name), dark_theme);
    };
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
        if (const QVariant name = button->property("icon_name"); name.isValid()) {
            set_button_icon(button, icon(name.toString().toLatin1().constData()));
            continue;
        }
        auto* box = qobject_cast<QDialogButtonBox*>(button->parentWidget());
        if (!box)
            continue;
        switch (box->buttonRole(button)) {
        case QDialogButtonBox::AcceptRole:
        case QDialogButtonBox::YesRole:
        case QDialogButtonBox::ApplyRole:
            set_button_icon(button, icon("accept"));
            break;
        case QDialogButtonBox::RejectRole:
        case QDialogButtonBox::NoRole:
            set_button_icon(button, icon("reject"));
            break;
        case QDialogButtonBox::DestructiveRole:
            set_button_icon(button, icon("delete"));
            break;
        default:
            break; // no drawn icon says it better than its text
        }
    }
}
