#include "app/delegates/action_delegate.h"

#include "app/download_table_model.h"
#include "theme/icons.h"
#include "translations/translations.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

std::array<QRect, 4> ActionDelegate::click_areas(const QRect& cell) {
    std::array<QRect, 4> areas;
    const int top = cell.y() + (cell.height() - AREA_SIZE) / 2;
    int left = cell.x() + SPACING;
    for (QRect& area : areas) {
        area = QRect(left, top, AREA_SIZE, AREA_SIZE);
        left = area.right() + SPACING; // right() is left + 24 - 1
    }
    return areas;
}

std::array<QRect, 4> ActionDelegate::icon_rects(const QRect& cell) {
    std::array<QRect, 4> icons;
    const auto areas = click_areas(cell);
    const int top = cell.y() + (cell.height() - ICON_SIZE) / 2;
    for (std::size_t i = 0; i < icons.size(); ++i)
        icons[i] = QRect(areas[i].left() + 3, top, ICON_SIZE, ICON_SIZE);
    return icons;
}

std::optional<ActionDelegate::Area> ActionDelegate::area_at(const QRect& cell, const QPoint& pos) {
    const auto areas = click_areas(cell);
    for (std::size_t i = 0; i < areas.size(); ++i)
        if (areas[i].contains(pos))
            return Area(i);
    return std::nullopt;
}

bool ActionDelegate::allows(const QModelIndex& index, Area area) {
    const QVariant actions = index.data(ActionsRole);
    if (!actions.isValid())
        return true;
    switch (area) {
    case PauseArea:
        return actions.toInt() & CanPause;
    case RetryArea:
        return actions.toInt() & CanRetry;
    case FolderArea:
    case DeleteArea:
        break;
    }
    return true;
}

const QIcon& ActionDelegate::icon_for(Area area, bool paused, bool dark) const {
    std::optional<IconSet>& cached = _icons[dark ? 1 : 0];
    if (!cached) {
        const auto icon = [dark](const char* name) { return qlr_icon(QString::fromLatin1(name), dark); };
        cached = IconSet{icon("pause"), icon("play"), icon("folder"), icon("retry"), icon("remove")};
    }
    const IconSet& set = *cached;
    switch (area) {
    case PauseArea:
        return paused ? set.play : set.pause;
    case FolderArea:
        return set.folder;
    case RetryArea:
        return set.retry;
    case DeleteArea:
        break;
    }
    return set.remove;
}

void ActionDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    ColorRowDelegate::paint(painter, option, index);
    const bool paused = index.data(PausedRole).toBool();
    const bool dark = index.data(DarkThemeRole).toBool();
    const auto rects = icon_rects(option.rect);
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const Area area = Area(i);
        // An action that does not apply is drawn faint: the style's disabled icon stays bright in
        // the dark theme's light strokes.
        painter->save();
        if (!allows(index, area))
            painter->setOpacity(DISABLED_OPACITY);
        icon_for(area, paused, dark).paint(painter, rects[i], Qt::AlignCenter, QIcon::Normal);
        painter->restore();
    }
}

bool ActionDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonPress)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // The right button opens the row's menu, over an icon too.
    if (mouse->button() == Qt::RightButton)
        return false;
    const std::optional<Area> area = area_at(option.rect, mouse->position().toPoint());
    if (!area)
        return false;
    // A press on a disabled icon is taken too, so it neither acts nor changes the selection.
    if (!allows(index, *area))
        return true;
    const int row = index.row();
    switch (*area) {
    case PauseArea:
        emit pauseClicked(row);
        break;
    case FolderArea:
        emit folderClicked(row);
        break;
    case RetryArea:
        emit retryClicked(row);
        break;
    case DeleteArea:
        emit deleteClicked(row);
        break;
    }
    return true;
}

bool ActionDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                               const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip)
        return ColorRowDelegate::helpEvent(event, view, option, index);
    const std::optional<Area> area = area_at(option.rect, event->pos());
    if (!area) {
        QToolTip::hideText();
        return true;
    }
    QString key;
    switch (*area) {
    case PauseArea:
        key = index.data(PausedRole).toBool() ? QStringLiteral("menu_resume") : QStringLiteral("menu_pause");
        break;
    case FolderArea:
        key = QStringLiteral("menu_open_folder");
        break;
    case RetryArea:
        key = QStringLiteral("menu_retry");
        break;
    case DeleteArea:
        key = QStringLiteral("menu_remove");
        break;
    }
    QToolTip::showText(event->globalPos(), _t(key), view, click_areas(option.rect)[std::size_t(*area)]);
    return true;
}
