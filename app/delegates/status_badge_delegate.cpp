#include "app/delegates/status_badge_delegate.h"

#include "app/download_table_model.h"
#include "app/status_table.h"

#include <QPainter>
#include <algorithm>

QFont StatusBadgeDelegate::badge_font(const QFont& base) {
    QFont font = base;
    font.setBold(true);
    font.setPointSize(8);
    return font;
}

int StatusBadgeDelegate::badge_width(const QString& label, const QFont& font) {
    return QFontMetrics(font).horizontalAdvance(label) + 2 * TEXT_MARGIN;
}

void StatusBadgeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    fill_background(painter, option, index);

    // A running download that moves no data says what it does instead, in the colours given.
    const QVariant activity = index.data(BadgeTextRole);
    const QString status = index.data(activity.isValid() ? BadgeStatusRole : StatusRole).toString();
    const QString shown = activity.isValid() ? activity.toString() : status_label(status);
    const BadgeColors badge = badge_colors(status, index.data(DarkThemeRole).toBool());

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QRect cell = option.rect;
    // Measured in the font it is drawn in, so a long label gets the badge it needs.
    const QFont font = badge_font(painter->font());
    const QFontMetrics metrics(font);
    const int width = std::max(0, std::min(badge_width(shown, font), cell.width() - 8));
    const int height = 22;
    const int left = cell.left() + (cell.width() - width) / 2;
    const int top = cell.top() + (cell.height() - height) / 2;
    const QRect pill(left, top, width, height);

    painter->setPen(Qt::NoPen);
    painter->setBrush(badge.badge);
    painter->drawRoundedRect(pill, 11, 11);

    // Where the column is too narrow the label ends in an ellipsis; the cell's tooltip has it whole.
    const int room = std::max(0, width - 2 * TEXT_MARGIN);
    const QString text =
        metrics.horizontalAdvance(shown) <= room ? shown : metrics.elidedText(shown, Qt::ElideRight, room);
    painter->setFont(font);
    painter->setPen(badge.text);
    painter->setClipRect(pill);
    painter->drawText(pill, Qt::AlignCenter, text);
    painter->restore();
    paint_row_focus(painter, option, index);
}
