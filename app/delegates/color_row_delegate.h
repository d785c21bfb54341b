#pragma once
#include <QStyledItemDelegate>

// Keeps each row's status colours visible under any stylesheet; a selected row is drawn darker
// instead of with the style's highlight.
class ColorRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
    // The row colour for this cell (darker when selected), filled into the cell; false without one.
    static bool fill_background(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index);
    // The band that marks the current row while the table has the focus.
    static void paint_row_focus(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index);
};
