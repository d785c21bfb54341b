#include "app/delegates/status_badge_delegate.h"

#include "app/download_table_model.h"
#include "app/status_table.h"

#include <QPainter>
#include <algorithm>

void StatusBadgeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    fill_background(painter, option, index);

    const QString status = index.data(StatusRole).toString();
    const QString shown = status_label(status);
    const BadgeColors badge = badge_colors(status);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QRect cell = option.rect;
    const int text_width = painter->fontMetrics().horizontalAdvance(shown);
    const int width = std::min(text_width + 22, cell.width() - 8);
    const int height = 22;
    const int left = cell.left() + (cell.width() - width) / 2;
    const int top = cell.top() + (cell.height() - height) / 2;
    const QRect pill(left, top, width, height);

    painter->setPen(Qt::NoPen);
    painter->setBrush(badge.badge);
    painter->drawRoundedRect(pill, 11, 11);

    QFont font = painter->font();
    font.setBold(true);
    font.setPointSize(8);
    painter->setFont(font);
    painter->setPen(badge.text);
    painter->setClipRect(pill);
    painter->drawText(pill, Qt::AlignCenter, shown);
    painter->restore();
}
