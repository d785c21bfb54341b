#pragma once
#include "app/delegates/color_row_delegate.h"

// The file-name cell: the name, and for a failed download its reason on a second, smaller line
// (the cell's DetailRole). Both lines end in an ellipsis where the column is too narrow.
class NameDelegate : public ColorRowDelegate {
    Q_OBJECT
public:
    using ColorRowDelegate::ColorRowDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
