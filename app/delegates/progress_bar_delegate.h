#pragma once
#include "app/delegates/color_row_delegate.h"
#include "app/progress_bar_state.h"

#include <QProgressBar>
#include <functional>
#include <map>
#include <memory>

// Paints the progress column: each row's bar is drawn by the style from a hidden, styled
// QProgressBar per status (the stamp), so 10,000 rows cost no widgets.
class ProgressBarDelegate : public ColorRowDelegate {
    Q_OBJECT
public:
    // Looks up a row's bar; nullptr for a row without one.
    using StateLookup = std::function<const ProgressBarState*(int row)>;

    explicit ProgressBarDelegate(StateLookup lookup, QObject* parent = nullptr);
    ~ProgressBarDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // Draws one bar into rect; also used to paint a bar outside a table.
    void paint_bar(QPainter* painter, const QRect& rect, const ProgressBarState& state) const;

private:
    QProgressBar* stamp_for(const QString& status) const;

    StateLookup _lookup;
    mutable std::map<QString, std::unique_ptr<QProgressBar>> _stamps; // drawing aids, one per status style
};
