/*
 * Turns values into the texts and numbers a history record keeps, and reads them back without
 * throwing on a missing or mistyped member. The duration pair is lossy: from an hour up only
 * minutes are written, so 3725 s becomes "1h 2m" and reads back as 3720. The record readers check
 * the JSON type before they convert.
 */
#include "downloads/download_record.h"

#include <QRegularExpression>
#include <chrono>
#include <cmath>
#include <limits>

namespace {

// Nearest whole number, halves to the even one (the default floating-point rounding mode).
long long round_half_even(double value) {
    return std::llrint(value);
}

} // namespace

QString record_duration_text(double seconds) {
    // NaN, infinite and negative durations all become "0s".
    const double s = std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
    // Rounded as a whole first, so a part carries into the next unit instead of reading 60.
    if (const long long total = round_half_even(s); total < 60)
        return QStringLiteral("%1s").arg(total);
    else if (total < 3600)
        return QStringLiteral("%1m %2s").arg(total / 60).arg(total % 60);
    // Rounded from the seconds again, not from `total`: 7199 s gives 119.98, so 120 minutes and
    // "2h 0m".
    const long long minutes = round_half_even(s / 60.0);
    return QStringLiteral("%1h %2m").arg(minutes / 60).arg(minutes % 60);
}

std::optional<double> record_duration_seconds(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^(?:(\\d+)h (\\d+)m|(\\d+)m (\\d+)s|(\\d+)s)$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // Each group needs at least one digit, so a non-zero length tells which alternative matched.
    if (m.capturedLength(1))
        return m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60;
    if (m.capturedLength(3))
        return m.captured(3).toDouble() * 60 + m.captured(4).toDouble();
    return m.captured(5).toDouble();
}

QString iso_timestamp(const QDateTime& local, int microseconds) {
    QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (microseconds != 0)
        text += QStringLiteral(".%1").arg(microseconds, 6, 10, QLatin1Char('0'));
    return text;
}

QString iso_timestamp_now() {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    // One clock reading supplies both parts, so the second and its fraction cannot disagree; the
    // milliseconds are cut here because `micro` already carries them.
    const qint64 ms = since_epoch / 1000;
    const int micro = int(since_epoch % 1000000);
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms - (ms % 1000));
    return iso_timestamp(local, micro);
}

QString record_text(const DownloadRecord& r, const char* key, const QString& fallback) {
    if (!r.is_object())
        return fallback;
    const auto it = r.find(key);
    if (it == r.end() || !it->is_string())
        return fallback;
    return QString::fromStdString(it->get_ref<const std::string&>());
}

std::int64_t record_size(const DownloadRecord& r) {
    if (!r.is_object())
        return 0;
    auto it = r.find("size");
    if (it == r.end() || !it->is_number())
        return 0;
    // Must come before the signed test, which also accepts unsigned values: 2^63 read as signed
    // would turn negative.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        return v > std::uint64_t(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : std::int64_t(v);
    }
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    // Converting a double outside the 64-bit range is undefined; a hand-edited 1e300 is clamped.
    const double d = it->get<double>();
    // NaN fails both range comparisons below and would reach the cast.
    if (std::isnan(d))
        return 0;
    // 2^63 itself no longer fits, while -2^63 does, hence >= here but < below.
    if (d >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max();
    if (d < -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(d);
}
