#pragma once
#include "app/delegates/color_row_delegate.h"

#include <QIcon>
#include <array>
#include <optional>

// The four action icons of the first column (pause or play, folder, retry, delete); a press of the
// left or middle mouse button on one of them becomes its signal and does not change the selection
// (the right button is the row menu's). The pause icon
// reads the cell's PausedRole; an action the cell's ActionsRole does not allow is drawn disabled
// and does nothing. Each icon names its action in a tooltip.
class ActionDelegate : public ColorRowDelegate {
    Q_OBJECT
public:
    using ColorRowDelegate::ColorRowDelegate;

    static constexpr int ICON_SIZE = 18;
    static constexpr int AREA_SIZE = 24;
    static constexpr int SPACING = 10;
    // How strongly an icon whose action does not apply is drawn.
    static constexpr double DISABLED_OPACITY = 0.3;

    enum Area { PauseArea, FolderArea, RetryArea, DeleteArea };

    // Click areas (pause, folder, retry, delete) and icon rectangles of a cell.
    static std::array<QRect, 4> click_areas(const QRect& cell);
    static std::array<QRect, 4> icon_rects(const QRect& cell);
    // The area a point of the cell falls in, if any (its edges included).
    static std::optional<Area> area_at(const QRect& cell, const QPoint& pos);
    // Whether the cell allows the area's action (a cell without ActionsRole allows all).
    static bool allows(const QModelIndex& index, Area area);
    // The icon an area shows, in the light or the dark theme.
    const QIcon& icon_for(Area area, bool paused, bool dark) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    // The drawn icons, decoded once per theme: making them anew for every cell decodes their images
    // on each repaint. Drawing resources only; no row state is kept.
    struct IconSet {
        QIcon pause, play, folder, retry, remove;
    };
    mutable std::array<std::optional<IconSet>, 2> _icons;

signals:
    void pauseClicked(int row);
    void folderClicked(int row);
    void retryClicked(int row);
    void deleteClicked(int row);
};
