#pragma once
#include "app/delegates/color_row_delegate.h"

// Draws the status cell as a coloured pill holding the translated status of the cell's StatusRole.
class StatusBadgeDelegate : public ColorRowDelegate {
    Q_OBJECT
public:
    using ColorRowDelegate::ColorRowDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
