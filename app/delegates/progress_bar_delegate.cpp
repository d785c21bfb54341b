#include "app/delegates/progress_bar_delegate.h"

#include "app/download_table_model.h"
#include "app/status_table.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

ProgressBarDelegate::ProgressBarDelegate(QObject* parent) : ColorRowDelegate(parent) {}

ProgressBarDelegate::~ProgressBarDelegate() = default;

QProgressBar* ProgressBarDelegate::stamp_for(const QString& status, bool dark) const {
    // Statuses sharing a colour pair share a stamp; the style sheet text is the key.
    const QString sheet = progress_bar_style_sheet(status, dark);
    auto it = _stamps.find(sheet);
    if (it == _stamps.end()) {
        auto bar = std::make_unique<QProgressBar>();
        bar->setAttribute(Qt::WA_DontShowOnScreen);
        bar->setStyleSheet(sheet);
        bar->setTextVisible(true);
        bar->setAlignment(Qt::AlignCenter);
        bar->ensurePolished();
        it = _stamps.emplace(sheet, std::move(bar)).first;
    }
    return it->second.get();
}

bool ProgressBarDelegate::BusyTicker::event(QEvent* event) {
    if (event->type() != QEvent::StyleAnimationUpdate)
        return QObject::event(event);
    // Not accepting the update stops the style's animation until a busy bar is drawn again.
    const bool moving = !drawn.isEmpty() && surface && surface->isVisible();
    event->setAccepted(moving);
    if (moving)
        surface->update(drawn);
    drawn = QRegion();
    return true;
}

void ProgressBarDelegate::paint_bar(QPainter* painter, const QRect& rect, const ProgressBarState& state,
                                    QWidget* surface) const {
    QProgressBar* stamp = stamp_for(state.status, state.dark);
    QStyleOptionProgressBar opt;
    opt.initFrom(stamp);
    opt.rect = rect;
    opt.state |= QStyle::State_Horizontal | QStyle::State_Enabled;
    opt.minimum = 0;
    opt.maximum = state.busy ? 0 : 100;
    opt.progress = state.busy ? 0 : state.value;
    opt.textVisible = true;
    opt.textAlignment = Qt::AlignCenter;
    // A busy bar has no text, like QProgressBar's own.
    opt.text = state.busy ? QString() : QStringLiteral("%1%").arg(state.value);
    // One animation for all busy bars, driven by the ticker rather than by a widget per row.
    opt.styleObject = &_ticker;
    if (state.busy && surface) {
        _ticker.surface = surface;
        _ticker.drawn += rect;
    }

    painter->save();
    painter->setFont(stamp->font());
    stamp->style()->drawControl(QStyle::CE_ProgressBar, &opt, painter, stamp);
    painter->restore();
}

void ProgressBarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    ColorRowDelegate::paint(painter, option, index);
    const QVariant state = index.data(ProgressRole);
    if (state.canConvert<ProgressBarState>()) {
        const auto* view = qobject_cast<const QAbstractScrollArea*>(option.widget);
        paint_bar(painter, option.rect, state.value<ProgressBarState>(), view ? view->viewport() : nullptr);
    }
}
