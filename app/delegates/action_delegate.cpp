#include "app/delegates/action_delegate.h"

#include "app/download_table_model.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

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

const ActionDelegate::Icons& ActionDelegate::icons() const {
    if (!_icons) {
        QStyle* style = QApplication::style();
        _icons = Icons{style->standardIcon(QStyle::SP_MediaPause), style->standardIcon(QStyle::SP_MediaPlay),
                       style->standardIcon(QStyle::SP_DirIcon), style->standardIcon(QStyle::SP_BrowserReload),
                       style->standardIcon(QStyle::SP_TrashIcon)};
    }
    return *_icons;
}

void ActionDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    ColorRowDelegate::paint(painter, option, index);
    const bool paused = index.data(PausedRole).toBool();
    const Icons& set = icons();
    const QIcon* shown[4] = {paused ? &set.play : &set.pause, &set.folder, &set.retry, &set.remove};
    const auto rects = icon_rects(option.rect);
    for (std::size_t i = 0; i < rects.size(); ++i)
        shown[i]->paint(painter, rects[i], Qt::AlignCenter, QIcon::Normal);
}

bool ActionDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonPress)
        return false;
    const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
    const auto areas = click_areas(option.rect);
    const int row = index.row();
    if (areas[0].contains(pos))
        emit pauseClicked(row);
    else if (areas[1].contains(pos))
        emit folderClicked(row);
    else if (areas[2].contains(pos))
        emit retryClicked(row);
    else if (areas[3].contains(pos))
        emit deleteClicked(row);
    else
        return false;
    return true;
}
