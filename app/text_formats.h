#pragma once
#include <QDateTime>
#include <QString>
#include <optional>

// The texts a download record keeps in the history file, in the file's own language-free form,
// and the status line. Pure, so they can be tested against fixed values. What the table shows of
// sizes, speeds, durations and dates comes from prefs/locale_format in the chosen language.

// The record's "duration": "42s", "2m 5s", "1h 2m". Whole numbers round to the nearest, halves to
// the even one, and a part never reads 60 (119.7 s is "2m 0s").
QString record_duration_text(double seconds);
// The seconds a record's duration text stands for; none for any other text ("--", "", "soon").
std::optional<double> record_duration_seconds(const QString& text);
// Local date and time in ISO 8601 extended form, with six fractional digits unless they are all 0.
QString iso_timestamp(const QDateTime& local, int microseconds);
QString iso_timestamp_now();

struct StatusLineCounts {
    int total = 0;
    int completed = 0;
    int failed = 0;
    int active = 0;   // downloads that run now; paused ones are not counted
    int paused = 0;   // downloads paused by the user, running or restored
    double speed = 0; // bytes per second over the downloads whose data flows
};
// The status line in a language, without its two leading spaces: "⬇  2 downloading   |   ‖  1
// paused   |   ✓  5 completed   |   7 items   |   Speed: 3.2 MB/s", or "Ready" for an empty list.
QString status_line_text(const StatusLineCounts& counts, const QString& code);
