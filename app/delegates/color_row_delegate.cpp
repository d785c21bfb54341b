#include "app/delegates/color_row_delegate.h"

#include "app/download_table_model.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>

namespace {

std::optional<QColor> color_of(const QVariant& value) {
    if (!value.isValid())
        return std::nullopt;
    if (value.canConvert<QBrush>() && value.userType() == QMetaType::QBrush)
        return qvariant_cast<QBrush>(value).color();
    if (value.userType() == QMetaType::QColor)
        return qvariant_cast<QColor>(value);
    return std::nullopt;
}

} // namespace

void ColorRowDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    const QVariant fg = index.data(Qt::ForegroundRole);
    QBrush brush;
    if (fg.userType() == QMetaType::QBrush)
        brush = qvariant_cast<QBrush>(fg);
    else if (fg.userType() == QMetaType::QColor)
        brush = QBrush(qvariant_cast<QColor>(fg));
    else
        return;
    QPalette palette = option->palette;
    palette.setBrush(QPalette::Text, brush);
    palette.setBrush(QPalette::WindowText, brush);
    option->palette = palette;
}

bool ColorRowDelegate::fill_background(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) {
    const std::optional<QColor> color = color_of(index.data(Qt::BackgroundRole));
    if (!color)
        return false;
    QColor fill = *color;
    if (option.state & QStyle::State_Selected) {
        // The model names the selected fill of its theme; without one, the row colour darkened.
        const std::optional<QColor> selected = color_of(index.data(SelectedBackgroundRole));
        fill = selected ? *selected : color->darker(115);
    }
    painter->fillRect(option.rect, fill);
    return true;
}

void ColorRowDelegate::paint_row_focus(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) {
    // The keyboard's place in the table: a band along the whole current row while the table has
    // the focus (the style marks only one cell, faintly).
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    if (!view || !view->hasFocus() || view->currentIndex().row() != index.row())
        return;
    const QColor accent(index.data(DarkThemeRole).toBool() ? 0x4c8df0 : 0x1a73e8);
    const QRect r = option.rect;
    painter->fillRect(QRect(r.left(), r.top(), r.width(), 2), accent);
    painter->fillRect(QRect(r.left(), r.bottom() - 1, r.width(), 2), accent);
}

void ColorRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    if (!fill_background(painter, option, index)) {
        QStyledItemDelegate::paint(painter, option, index);
        paint_row_focus(painter, option, index);
        return;
    }
    // The content is drawn as unselected over our own fill; the item's background brush is left
    // out so the style does not paint the undarkened colour over it.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.state &= ~QStyle::State_Selected;
    opt.backgroundBrush = Qt::NoBrush;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    paint_row_focus(painter, option, index);
}
