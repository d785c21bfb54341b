#pragma once
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <cstdint>

// Counts, sizes, speeds, durations and dates as a language writes them: its decimal mark, its unit
// names from the catalogue and its month names. Each takes the language code, so one table of
// cases checks every language; the number and its unit are joined by a no-break space, so a cell
// never wraps between them.

// The locale whose number and date conventions a catalogue language uses (en: en_US, pt: pt_BR,
// zh: zh_CN, ...); English for a code outside the catalogue.
QLocale language_locale(const QString& code);
// A whole count with the language's digit grouping: "10,000", "10.000".
QString count_text(long long n, const QString& code);
// "512 B", "1.5 KB", "12.35 MB", "2.50 GB" (1 KB = 1024 bytes); a negative size counts as 0.
QString size_text(std::int64_t bytes, const QString& code);
// "12.35 MB / 2.50 GB" while a download of known size runs; without a total, the done part alone.
QString size_progress_text(std::int64_t done, std::int64_t total, const QString& code);
// "512.0 B/s", "1.5 KB/s", "3.0 MB/s", "1.2 GB/s".
QString speed_text(double bytes_per_second, const QString& code);
// "42s", "2m 5s", "1h 2m" in the language's units; whole seconds (or, from an hour on, whole
// minutes) round to the nearest, halves to the even one, and a part never reads 60.
QString duration_text(double seconds, const QString& code);
// The date cell: "Today 14:03", "Yesterday 23:59", or the day and the month's short name in the
// language's order ("05 Mar 09:41", "05. März 09:41", "3月5日 09:41"); "N/A" for an empty or
// unparsable text. `now` is the local date and time to compare with.
QString date_text(const QString& iso_text, const QDateTime& now, const QString& code);
