#pragma once
#include "app/delegates/color_row_delegate.h"

// Draws the status cell as a coloured pill holding the translated status of the cell's StatusRole.
class StatusBadgeDelegate : public ColorRowDelegate {
    Q_OBJECT
public:
    using ColorRowDelegate::ColorRowDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // Room on each side of the label inside the pill.
    static constexpr int TEXT_MARGIN = 11;
    // The label's font: the view's, bold, at 8 points.
    static QFont badge_font(const QFont& base);
    // The pill a label needs, in that font.
    static int badge_width(const QString& label, const QFont& font);
};
