#include "app/delegates/name_delegate.h"

#include "app/download_table_model.h"

#include <QApplication>
#include <QPainter>

void NameDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    const QString detail = index.data(DetailRole).toString();
    if (detail.isEmpty()) {
        ColorRowDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    if (!fill_background(painter, option, index)) {
        // No row colour: the style's own item background, the selection included.
        opt.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    }
    const bool selected_by_style =
        (option.state & QStyle::State_Selected) && !index.data(Qt::BackgroundRole).isValid();
    const QColor color = opt.palette.color(selected_by_style ? QPalette::HighlightedText : QPalette::Text);

    const QRect area =
        style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget).adjusted(2, 2, -2, -2);
    QFont small = opt.font;
    small.setPointSizeF(std::max(6.0, opt.font.pointSizeF() * 0.88));
    const QFontMetrics name_metrics(opt.font), detail_metrics(small);
    const int gap = 1;
    const int total = name_metrics.height() + gap + detail_metrics.height();
    const int top = area.top() + std::max(0, (area.height() - total) / 2);
    const QRect name_rect(area.left(), top, area.width(), name_metrics.height());
    const QRect detail_rect(area.left(), name_rect.bottom() + 1 + gap, area.width(), detail_metrics.height());

    painter->save();
    painter->setPen(color);
    painter->setFont(opt.font);
    painter->drawText(name_rect, Qt::AlignLeft | Qt::AlignVCenter,
                      name_metrics.elidedText(opt.text, Qt::ElideRight, name_rect.width()));
    painter->setFont(small);
    painter->drawText(detail_rect, Qt::AlignLeft | Qt::AlignVCenter,
                      detail_metrics.elidedText(detail, Qt::ElideRight, detail_rect.width()));
    painter->restore();
    paint_row_focus(painter, option, index);
}
