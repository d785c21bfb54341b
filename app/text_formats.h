#pragma once
#include <QDateTime>
#include <QString>
#include <cstdint>

// The texts of sizes, speeds, durations, dates and the status line. Pure, so they can be tested
// against fixed values and a fixed "now".

// "12.35 MB": bytes / 1048576 with two decimals.
QString format_size_mb(std::int64_t bytes);
// "512.0 B/s", "1.5 KB/s", "3.0 MB/s".
QString format_speed(double bytes_per_second);
// "42s", "2m 5s", "1h 2m"; whole numbers round to the nearest, halves to the even one.
QString format_duration(double seconds);
// The date cell: "Today 14:03", "Yesterday 23:59", "05 Mar 09:41", or "N/A" for an empty or
// unparsable text. `now` is the local date and time to compare with.
QString format_date_cell(const QString& iso_text, const QDateTime& now, const QString& today_word,
                         const QString& yesterday_word);
// Local date and time in ISO 8601 extended form, with six fractional digits unless they are all 0.
QString iso_timestamp(const QDateTime& local, int microseconds);
QString iso_timestamp_now();

struct StatusLineCounts {
    int total = 0;
    int completed = 0;
    int failed = 0;
    int active = 0;
    double speed = 0; // bytes per second over all active rows
};
struct StatusLineWords {
    QString downloading, completed, error, total, items, speed, ready;
};
// The status line without its two leading spaces.
QString status_line_text(const StatusLineCounts& counts, const StatusLineWords& words);
