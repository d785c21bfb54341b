#pragma once
#include "app/delegates/color_row_delegate.h"

#include <QColor>

// Draws the status cell as a coloured pill holding the translated status.
class StatusBadgeDelegate : public ColorRowDelegate {
    Q_OBJECT
public:
    using ColorRowDelegate::ColorRowDelegate;

    struct Badge {
        const char* status;
        const char* color;
        const char* text_color;
    };
    static const Badge _BADGE[6];
    static const Badge BADGE_DEFAULT;
    // Badge colours of a status key; the default grey for anything else.
    static const Badge& badge_for(const QString& status);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
