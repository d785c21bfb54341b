#pragma once
#include <QColor>
#include <QString>
#include <optional>

// Colours by Download status, in one place: the progress bar's chunk and background, and the
// background and text of a table row.
struct ProgressBarColors {
    QColor chunk;
    QColor background;
};
struct RowColors {
    QColor background;
    QColor text;
};

// `_PB_STYLES`: every status has bar colours; an unknown one gets the "Downloading" pair.
ProgressBarColors progress_bar_colors(const QString& status);
// `_STATUS_COLORS`: none for a status outside the table.
std::optional<RowColors> row_colors(const QString& status);
// The style sheet of a progress bar in the given status.
QString progress_bar_style_sheet(const QString& status);
