#pragma once
// The contrast of every text a window shows, measured from its own pixels: the window is drawn
// with a text and again without it, and the pixels that changed are that text's glyphs over what
// lies behind them. A text's ratio is its strongest glyph pixel against the background at that
// pixel (WCAG relative luminance), so a text in a colour its background swallows scores near 1.
// Disabled controls are left out, as the guidelines leave them out.
#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QToolButton>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

inline double relative_luminance(const QColor& c) {
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

inline double contrast_ratio(const QColor& a, const QColor& b) {
    const double la = relative_luminance(a), lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct TextContrast {
    QString text;
    QString widget; // class and object name, to find it
    double ratio = 1.0;
};

namespace text_contrast_detail {

struct TextPart {
    QString text;
    QWidget* owner = nullptr;
    QRect rect; // in the owner's coordinates
    std::function<void()> blank, restore;
};

inline std::vector<TextPart> text_parts(QWidget& window) {
    std::vector<TextPart> parts;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&window) || !w->isEnabled())
            continue;
        const QRect whole = w->rect();
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
            const QString text = label->text();
            parts.push_back({text, w, whole, [label] { label->setText(QString()); },
                             [label, text] { label->setText(text); }});
        } else if (auto* tool = qobject_cast<QToolButton*>(w);
                   tool && (tool->toolButtonStyle() == Qt::ToolButtonIconOnly ||
                            tool->inherits("QLineEditIconButton"))) {
            continue; // its text is a tooltip and a name, never drawn
        } else if (auto* button = qobject_cast<QAbstractButton*>(w); button && !button->text().isEmpty()) {
            const QString text = button->text();
            parts.push_back({text, w, whole, [button] { button->setText(QString()); },
                             [button, text] { button->setText(text); }});
        } else if (auto* group = qobject_cast<QGroupBox*>(w); group && !group->title().isEmpty()) {
            const QString text = group->title();
            parts.push_back({text, w, whole, [group] { group->setTitle(QString()); },
                             [group, text] { group->setTitle(text); }});
        } else if (auto* combo = qobject_cast<QComboBox*>(w);
                   combo && !combo->isEditable() && !combo->currentText().isEmpty()) {
            const QString text = combo->currentText();
            const int index = combo->currentIndex();
            parts.push_back({text, w, whole, [combo, index] { combo->setItemText(index, QString()); },
                             [combo, index, text] { combo->setItemText(index, text); }});
        } else if (auto* edit = qobject_cast<QLineEdit*>(w); edit && !edit->text().isEmpty()) {
            // Also the field inside a spin box; its signals stay quiet, so nothing acts on the blank.
            const QString text = edit->text();
            parts.push_back({text, w, whole,
                             [edit] {
                                 const QSignalBlocker quiet(edit);
                                 edit->setText(QString());
                             },
                             [edit, text] {
                                 const QSignalBlocker quiet(edit);
                                 edit->setText(text);
                             }});
        } else if (auto* list = qobject_cast<QListWidget*>(w)) {
            for (int i = 0; i < list->count(); ++i) {
                QListWidgetItem* item = list->item(i);
                if (item->text().isEmpty() || item->isHidden())
                    continue;
                const QString text = item->text();
                const QRect rect = list->visualItemRect(item).translated(list->viewport()->pos());
                parts.push_back({text, w, rect, [item] { item->setText(QString()); },
                                 [item, text] { item->setText(text); }});
            }
        }
    }
    return parts;
}

} // namespace text_contrast_detail

// Every text of a shown window with its measured contrast.
inline std::vector<TextContrast> text_contrasts(QWidget& window) {
    using namespace text_contrast_detail;
    QApplication::processEvents();
    std::vector<TextContrast> results;
    for (TextPart& part : text_parts(window)) {
        QWidget* owner = part.owner;
        const QRect area(owner->mapTo(&window, part.rect.topLeft()), part.rect.size());
        const QImage with = window.grab(area).toImage().convertToFormat(QImage::Format_RGB32);
        // The part keeps its size without its text, so nothing around it moves.
        const QSize min = owner->minimumSize(), max = owner->maximumSize();
        owner->setFixedSize(owner->size());
        part.blank();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QImage without = window.grab(area).toImage().convertToFormat(QImage::Format_RGB32);
        part.restore();
        owner->setMinimumSize(min);
        owner->setMaximumSize(max);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

        double best = 1.0;
        for (int y = 0; y < std::min(with.height(), without.height()); ++y) {
            const auto* a = reinterpret_cast<const QRgb*>(with.constScanLine(y));
            const auto* b = reinterpret_cast<const QRgb*>(without.constScanLine(y));
            for (int x = 0; x < std::min(with.width(), without.width()); ++x)
                if (a[x] != b[x])
                    best = std::max(best, contrast_ratio(QColor(a[x]), QColor(b[x])));
        }
        results.push_back(
            {part.text,
             QString::fromLatin1(owner->metaObject()->className()) + QLatin1Char('#') + owner->objectName(),
             best});
    }
    return results;
}
