#include "app/status_colors.h"

namespace {

struct PbStyle {
    const char* status;
    const char* chunk;
    const char* background;
};
constexpr PbStyle _PB_STYLES[] = {
    {"Downloading", "#0078d7", "#e8e8e8"}, {"Waiting...", "#0078d7", "#e8e8e8"},
    {"Queued", "#0078d7", "#e8e8e8"},      {"Completed", "#2ea843", "#d4f5da"},
    {"Paused", "#888888", "#e0e0e0"},      {"Error", "#d93025", "#ffd6d3"},
};
constexpr PbStyle PB_DEFAULT = {"", "#0078d7", "#e8e8e8"};

struct StatusColor {
    const char* status;
    int bg[3];
    int fg[3];
};
constexpr StatusColor _STATUS_COLORS[] = {
    {"Downloading", {255, 240, 200}, {140, 70, 0}}, {"Waiting...", {255, 240, 200}, {140, 70, 0}},
    {"Queued", {255, 240, 200}, {140, 70, 0}},      {"Completed", {210, 245, 220}, {20, 90, 40}},
    {"Paused", {220, 220, 230}, {70, 70, 90}},      {"Error", {255, 220, 220}, {150, 20, 20}},
};

const PbStyle& pb_style(const QString& status) {
    for (const auto& s : _PB_STYLES)
        if (status == QLatin1String(s.status))
            return s;
    return PB_DEFAULT;
}

} // namespace

ProgressBarColors progress_bar_colors(const QString& status) {
    const PbStyle& s = pb_style(status);
    return {QColor(QLatin1String(s.chunk)), QColor(QLatin1String(s.background))};
}

std::optional<RowColors> row_colors(const QString& status) {
    for (const auto& s : _STATUS_COLORS)
        if (status == QLatin1String(s.status))
            return RowColors{QColor(s.bg[0], s.bg[1], s.bg[2]), QColor(s.fg[0], s.fg[1], s.fg[2])};
    return std::nullopt;
}

QString progress_bar_style_sheet(const QString& status) {
    const PbStyle& s = pb_style(status);
    return QStringLiteral("QProgressBar { border: none; border-radius: 8px; text-align: center; "
                          "font-size: 11px; font-weight: 600; margin: 8px 6px; background-color: %1; }"
                          " QProgressBar::chunk { background-color: %2; border-radius: 8px; }")
        .arg(QLatin1String(s.background), QLatin1String(s.chunk));
}
