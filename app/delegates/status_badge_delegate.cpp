#include "app/delegates/status_badge_delegate.h"

#include "prefs/translations.h"

#include <QPainter>
#include <algorithm>

const StatusBadgeDelegate::Badge StatusBadgeDelegate::_BADGE[6] = {
    {"Completed", "#2ea843", "#fff"}, {"Downloading", "#0078d7", "#fff"}, {"Waiting...", "#f59e0b", "#fff"},
    {"Queued", "#f59e0b", "#fff"},    {"Paused", "#6b7280", "#fff"},      {"Error", "#d93025", "#fff"},
};
const StatusBadgeDelegate::Badge StatusBadgeDelegate::BADGE_DEFAULT = {"", "#9ca3af", "#fff"};

const StatusBadgeDelegate::Badge& StatusBadgeDelegate::badge_for(const QString& status) {
    for (const Badge& b : _BADGE)
        if (status == QLatin1String(b.status))
            return b;
    return BADGE_DEFAULT;
}

void StatusBadgeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    fill_background(painter, option, index);

    const QString status = index.data(Qt::DisplayRole).toString();
    const QString shown = _status_label(status);
    const Badge& badge = badge_for(status);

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
    painter->setBrush(QColor(QLatin1String(badge.color)));
    painter->drawRoundedRect(pill, 11, 11);

    QFont font = painter->font();
    font.setBold(true);
    font.setPointSize(8);
    painter->setFont(font);
    painter->setPen(QColor(QLatin1String(badge.text_color)));
    painter->setClipRect(pill);
    painter->drawText(pill, Qt::AlignCenter, shown);
    painter->restore();
}
