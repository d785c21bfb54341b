#pragma once
#include <QString>

// The status line. Pure, so it can be tested against fixed values. What the table shows of sizes,
// speeds, durations and dates comes from translations/locale_format in the chosen language; the texts a
// record keeps are downloads/download_record.h.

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
