#pragma once
#include "downloads/download_status.h"

#include <QColor>
#include <QString>
#include <optional>

// Everything the table shows per Download status, in one place: the key, the catalogue key of its
// label, the badge, the row's background and text, and the progress bar's chunk and background,
// in the light theme. The dark theme keeps each status's meaning in the dark status table
// (theme/dark_palette); the functions below choose between the two.
struct StatusStyle {
    const char* label_key;
    QRgb badge, badge_text;
    QRgb row_background, row_text;
    QRgb bar_chunk, bar_background;
};

// The style of a status key; none for any other text (which gets the defaults below).
const StatusStyle* status_style(const QString& key);

struct BadgeColors {
    QColor badge, text;
};
struct RowColors {
    QColor background, text;
    QColor selected; // the fill of a selected row
};
struct ProgressBarColors {
    QColor chunk, background;
};

// The badge of a key, the grey default for anything else.
BadgeColors badge_colors(const QString& key, bool dark = false);
// The translated label of a key; any other text is shown as it is.
QString status_label(const QString& key);
// Row colours; none for a text outside the table.
std::optional<RowColors> row_colors(const QString& key, bool dark = false);
// Bar colours; a text outside the table gets the "Downloading" pair.
ProgressBarColors progress_bar_colors(const QString& key, bool dark = false);
// The style sheet of a progress bar in that status.
QString progress_bar_style_sheet(const QString& key, bool dark = false);
