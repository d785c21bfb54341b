#include "app/status_table.h"

#include "theme/dark_palette.h"
#include "translations/translations.h"

namespace {

struct Row {
    DownloadStatus status;
    StatusStyle style;
};
constexpr Row STATUS_TABLE[] = {
    {DownloadStatus::Completed,
     {"status_Completed", 0x2ea843, 0xffffff, qRgb(210, 245, 220), qRgb(20, 90, 40), 0x2ea843, 0xd4f5da}},
    {DownloadStatus::Downloading,
     {"status_Downloading", 0x0078d7, 0xffffff, qRgb(255, 240, 200), qRgb(140, 70, 0), 0x0078d7, 0xe8e8e8}},
    {DownloadStatus::Waiting,
     {"status_Waiting...", 0xf59e0b, 0xffffff, qRgb(255, 240, 200), qRgb(140, 70, 0), 0x0078d7, 0xe8e8e8}},
    {DownloadStatus::Queued,
     {"status_Queued", 0xf59e0b, 0xffffff, qRgb(255, 240, 200), qRgb(140, 70, 0), 0x0078d7, 0xe8e8e8}},
    {DownloadStatus::Paused,
     {"status_Paused", 0x6b7280, 0xffffff, qRgb(220, 220, 230), qRgb(70, 70, 90), 0x888888, 0xe0e0e0}},
    {DownloadStatus::Error,
     {"status_Error", 0xd93025, 0xffffff, qRgb(255, 220, 220), qRgb(150, 20, 20), 0xd93025, 0xffd6d3}},
};
constexpr QRgb BADGE_DEFAULT = 0x9ca3af, BADGE_TEXT_DEFAULT = 0xffffff;
constexpr QRgb BAR_CHUNK_DEFAULT = 0x0078d7, BAR_BACKGROUND_DEFAULT = 0xe8e8e8;

} // namespace

const StatusStyle* status_style(const QString& key) {
    const std::optional<DownloadStatus> status = status_from_key(key);
    if (!status)
        return nullptr;
    for (const Row& row : STATUS_TABLE)
        if (row.status == *status)
            return &row.style;
    return nullptr;
}

BadgeColors badge_colors(const QString& key, bool dark) {
    if (dark) {
        const StatusPalette p = dark_status_palette(key);
        return {p.badge, p.badge_text};
    }
    const StatusStyle* s = status_style(key);
    return {QColor(s ? s->badge : BADGE_DEFAULT), QColor(s ? s->badge_text : BADGE_TEXT_DEFAULT)};
}

QString status_label(const QString& key) {
    const StatusStyle* s = status_style(key);
    return s ? _t(QString::fromLatin1(s->label_key)) : key;
}

std::optional<RowColors> row_colors(const QString& key, bool dark) {
    if (dark) {
        const StatusPalette p = dark_status_palette(key);
        if (!p.row_background.isValid())
            return std::nullopt;
        return RowColors{p.row_background, p.row_text, p.row_selected};
    }
    const StatusStyle* s = status_style(key);
    if (!s)
        return std::nullopt;
    const QColor background(s->row_background);
    return RowColors{background, QColor(s->row_text), background.darker(115)};
}

ProgressBarColors progress_bar_colors(const QString& key, bool dark) {
    if (dark) {
        const StatusPalette p = dark_status_palette(key);
        return {p.bar_chunk, p.bar_background};
    }
    const StatusStyle* s = status_style(key);
    return {QColor(s ? s->bar_chunk : BAR_CHUNK_DEFAULT),
            QColor(s ? s->bar_background : BAR_BACKGROUND_DEFAULT)};
}

QString progress_bar_style_sheet(const QString& key, bool dark) {
    const ProgressBarColors c = progress_bar_colors(key, dark);
    // The bars are drawn from stamps outside the window, so the dark theme gives them its text
    // colour here.
    return QStringLiteral("QProgressBar { border: none; border-radius: 8px; text-align: center; "
                          "font-size: 11px; font-weight: 600; margin: 8px 6px; background-color: %1;%3 }"
                          " QProgressBar::chunk { background-color: %2; border-radius: 8px; }")
        .arg(c.background.name(), c.chunk.name(), dark ? QStringLiteral(" color: #e8eaed;") : QString());
}
