#pragma once
#include <QColor>
#include <QString>

// The colours of a download row in the dark theme, by status key ("Queued", "Waiting...",
// "Downloading", "Paused", "Completed", "Error"). Each status keeps the meaning it has in the light
// theme (amber while queued, starting or running; green done; grey paused; red failed), as dark
// fills with light text instead of pastel fills with dark text. The status line's dark look is
// in themes/dark_theme.qss.
struct StatusPalette {
    QColor row_background; // invalid for a status outside the table: the row keeps the table's colours
    QColor row_text;
    QColor row_selected; // the row's fill while selected
    QColor badge;
    QColor badge_text;
    QColor bar_chunk;
    QColor bar_background;
};

// A status outside the table gets a neutral badge, the bar of a running download and no row colours.
StatusPalette dark_status_palette(const QString& status);
