#pragma once
#include "app/delegates/color_row_delegate.h"
#include "app/progress_bar_state.h"

#include <QPointer>
#include <QProgressBar>
#include <QRegion>
#include <map>
#include <memory>

// Paints the progress column from the cell's ProgressRole: each bar is drawn by the style from a
// hidden, styled QProgressBar per status (the stamp), so 100,000 rows cost no widgets.
class ProgressBarDelegate : public ColorRowDelegate {
    Q_OBJECT
public:
    explicit ProgressBarDelegate(QObject* parent = nullptr);
    ~ProgressBarDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // Draws one bar into rect; `surface`, when given, is repainted while a busy bar moves on it.
    void paint_bar(QPainter* painter, const QRect& rect, const ProgressBarState& state,
                   QWidget* surface = nullptr) const;

private:
    // The style's busy animation ticks this object; it repaints the busy bars drawn since the last
    // tick and lets the animation stop once none is drawn any more.
    class BusyTicker : public QObject {
    public:
        QPointer<QWidget> surface;
        QRegion drawn;
        bool event(QEvent* event) override;
    };

    QProgressBar* stamp_for(const QString& status, bool dark) const;

    mutable std::map<QString, std::unique_ptr<QProgressBar>> _stamps; // drawing aids, one per status style
    mutable BusyTicker _ticker;
};
