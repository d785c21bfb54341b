#pragma once
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

// The Download record is a plain ordered JSON object, the history file's: member order is kept,
// and unknown members survive a load and a save.
using DownloadRecord = nlohmann::ordered_json;
// The history file's list of records, newest first.
using DownloadHistory = std::vector<DownloadRecord>;

// A record's text member, or `fallback` when absent (or of another JSON type).
QString record_text(const DownloadRecord& r, const char* key, const QString& fallback = {});
// A record's "size" in bytes: whole numbers as they are, other numbers rounded toward zero, both
// clamped to the 64-bit range; 0 when absent or not a number.
std::int64_t record_size(const DownloadRecord& r);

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
