#pragma once
#include <QDateTime>
#include <QString>
#include <optional>

// The texts a download record keeps in the history file, in the file's own language-free form.
// Pure, so they can be tested against fixed values. What the table shows of durations and dates
// comes from translations/locale_format in the chosen language.

// The record's "duration": "42s", "2m 5s", "1h 2m". Whole numbers round to the nearest, halves to
// the even one, and a part never reads 60 (119.7 s is "2m 0s").
QString record_duration_text(double seconds);
// The seconds a record's duration text stands for; none for any other text ("--", "", "soon").
std::optional<double> record_duration_seconds(const QString& text);
// Local date and time in ISO 8601 extended form, with six fractional digits unless they are all 0.
QString iso_timestamp(const QDateTime& local, int microseconds);
QString iso_timestamp_now();
