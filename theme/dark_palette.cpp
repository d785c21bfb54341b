/*
 * Finds the dark theme's colours for a status by scanning a constant table of hex strings,
 * starting from a fallback row that stands when nothing matches, and turns the chosen row into
 * QColor values in one last step.
 */
#include "theme/dark_palette.h"

namespace {

struct PaletteRow {
    const char* status;
    const char* row_background;
    const char* row_text;
    const char* row_selected;
    const char* badge;
    const char* badge_text;
    const char* bar_chunk;
    const char* bar_background;
};

// Amber badges carry dark text: white on amber is too faint to read at the badge's 8 points.
constexpr PaletteRow DARK_STATUS_COLORS[] = {
    {"Downloading", "#3b3018", "#f2c46d", "#4a3d1f", "#2563c9", "#ffffff", "#3b8eea", "#2c3036"},
    {"Waiting...", "#3b3018", "#f2c46d", "#4a3d1f", "#e8a33a", "#1b1d21", "#3b8eea", "#2c3036"},
    {"Queued", "#3b3018", "#f2c46d", "#4a3d1f", "#e8a33a", "#1b1d21", "#3b8eea", "#2c3036"},
    {"Completed", "#1b3324", "#86d9a0", "#234230", "#23813f", "#ffffff", "#34a853", "#1e3a28"},
    {"Paused", "#2b2d36", "#b9bccb", "#363945", "#5b6270", "#ffffff", "#80868f", "#2e3036"},
    {"Error", "#3f1f1f", "#ff9f97", "#512828", "#c0392b", "#ffffff", "#e2574c", "#46221f"},
};
constexpr PaletteRow DARK_OTHER = {"", nullptr, nullptr, nullptr, "#5b6270", "#ffffff", "#3b8eea", "#2c3036"};

// A null pointer gives an invalid QColor, which is how DARK_OTHER says that it sets no row
// colours.
QColor color(const char* hex) {
    return hex ? QColor(QLatin1String(hex)) : QColor();
}

} // namespace

StatusPalette dark_status_palette(const QString& status) {
    const PaletteRow* row = &DARK_OTHER;
    for (const PaletteRow& r : DARK_STATUS_COLORS)
        if (status == QLatin1String(r.status))
            row = &r;
    // The order must follow the fields of StatusPalette: all seven are QColor, so two swapped
    // entries would still compile.
    return {color(row->row_background), color(row->row_text),  color(row->row_selected),  color(row->badge),
            color(row->badge_text),     color(row->bar_chunk), color(row->bar_background)};
}
