#pragma once
#include "app/delegates/color_row_delegate.h"

#include <QIcon>
#include <array>
#include <optional>

// The four action icons of the first column (pause or play, folder, retry, delete); a press of any
// mouse button on one of them becomes its signal and does not change the selection. The pause icon
// reads the cell's PausedRole.
class ActionDelegate : public ColorRowDelegate {
    Q_OBJECT
public:
    using ColorRowDelegate::ColorRowDelegate;

    static constexpr int ICON_SIZE = 18;
    static constexpr int AREA_SIZE = 24;
    static constexpr int SPACING = 10;

    // Click areas (pause, folder, retry, delete) and icon rectangles of a cell.
    static std::array<QRect, 4> click_areas(const QRect& cell);
    static std::array<QRect, 4> icon_rects(const QRect& cell);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    // The style's icons, decoded once: making them anew for every cell decodes their images on each
    // repaint. Drawing resources only; no row state is kept.
    struct Icons {
        QIcon pause, play, folder, retry, remove;
    };
    const Icons& icons() const;
    mutable std::optional<Icons> _icons;

signals:
    void pauseClicked(int row);
    void folderClicked(int row);
    void retryClicked(int row);
    void deleteClicked(int row);
};
