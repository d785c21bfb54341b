/*
 * Writes numbers and ISO dates the way a catalogue language does. A language code picks one row of
 * a constant table, which gives the locale for digits and month names and the pattern for older
 * dates. Sizes and speeds share one scaling loop and differ in the unit list they hand it. Unit
 * names and day words come from translate(), while translate_count() calls count_text() here, so
 * the two modules use each other without looping.
 */
#include "translations/locale_format.h"

#include "translations/translations.h"

#include <array>
#include <cmath>

namespace {

struct LanguageFormat {
    const char* code;
    QLocale::Language language;
    QLocale::Territory territory;
    const char* date_pattern; // for dates before yesterday
};

// Day before month everywhere but in the three languages that write month, then day.
constexpr std::array<LanguageFormat, 13> FORMATS{{
    {"en", QLocale::English, QLocale::UnitedStates, "dd MMM HH:mm"},
    {"tr", QLocale::Turkish, QLocale::Turkey, "dd MMM HH:mm"},
    {"de", QLocale::German, QLocale::Germany, "dd. MMM HH:mm"},
    {"fr", QLocale::French, QLocale::France, "dd MMM HH:mm"},
    {"es", QLocale::Spanish, QLocale::Spain, "dd MMM HH:mm"},
    {"pt", QLocale::Portuguese, QLocale::Brazil, "dd MMM HH:mm"},
    {"ru", QLocale::Russian, QLocale::Russia, "dd MMM HH:mm"},
    {"ja", QLocale::Japanese, QLocale::Japan, "M月d日 HH:mm"},
    {"it", QLocale::Italian, QLocale::Italy, "dd MMM HH:mm"},
    {"nl", QLocale::Dutch, QLocale::Netherlands, "dd MMM HH:mm"},
    {"zh", QLocale::Chinese, QLocale::China, "M月d日 HH:mm"},
    {"ko", QLocale::Korean, QLocale::SouthKorea, "M월 d일 HH:mm"},
    {"hi", QLocale::Hindi, QLocale::India, "dd MMM HH:mm"},
}};

// An unknown code gets the first row, so English must stay at the front of the table. The
// reference points into constant data and stays valid for the whole run.
const LanguageFormat& format_of(const QString& code) {
    for (const LanguageFormat& f : FORMATS)
        if (code == QLatin1String(f.code))
            return f;
    return FORMATS.front();
}

// A unit's value with the language's decimal mark and no digit grouping (values stay below 1024).
QString decimal(double value, int decimals, const QString& code) {
    QLocale locale = language_locale(code);
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', decimals);
}

struct Unit {
    const char* key;
    int decimals;
};

// Picks the largest unit below the value, after rounding, so 1048575 bytes read "1.00 MB" and never
// "1024.0 KB".
QString scaled(double value, const std::array<Unit, 4>& units, const QString& code) {
    std::size_t i = 0;
    double shown = value;
    while (true) {
        // Rounding comes before the comparison, so the limit is tested on the number that will be
        // shown. 1280 bytes are too many for the first unit and become 1.25; times 10 that is
        // 12.5, which rounds to the even 12 and reads 1.2.
        const double factor = std::pow(10.0, units[i].decimals);
        const double rounded = std::nearbyint(shown * factor) / factor;
        // The last unit is taken however large the value is, which ends the loop: 2048 GB stays
        // 2048.00 in unit_gb.
        if (rounded < 1024.0 || i + 1 == units.size())
            return translate(code, QString::fromLatin1(units[i].key),
                             {{QStringLiteral("n"), decimal(rounded, units[i].decimals, code)}});
        shown /= 1024.0;
        ++i;
    }
}

// Nearest whole number, halves to the even one (the default floating-point rounding mode).
long long round_half_even(double value) {
    return std::llrint(value);
}

} // namespace

QLocale language_locale(const QString& code) {
    const LanguageFormat& f = format_of(code);
    return QLocale(f.language, f.territory);
}

QString count_text(long long n, const QString& code) {
    return language_locale(code).toString(n);
}

QString size_text(std::int64_t bytes, const QString& code) {
    static constexpr std::array<Unit, 4> UNITS{
        {{"unit_bytes", 0}, {"unit_kb", 1}, {"unit_mb", 2}, {"unit_gb", 2}}};
    return scaled(double(std::max<std::int64_t>(bytes, 0)), UNITS, code);
}

QString size_progress_text(std::int64_t done, std::int64_t total, const QString& code) {
    if (total <= 0)
        return size_text(done, code);
    return size_text(done, code) + QStringLiteral(" / ") + size_text(total, code);
}

QString speed_text(double bps, const QString& code) {
    static constexpr std::array<Unit, 4> UNITS{
        {{"unit_bps", 1}, {"unit_kbps", 1}, {"unit_mbps", 1}, {"unit_gbps", 1}}};
    // NaN and infinity would never compare below 1024 and would come out in the last unit, so they
    // count as 0, as negative speeds do.
    return scaled(std::isfinite(bps) && bps > 0 ? bps : 0.0, UNITS, code);
}

QString duration_text(double seconds, const QString& code) {
    const double s = std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
    const auto num = [&](long long v) { return count_text(v, code); };
    if (s < 60.0)
        return translate(code, QStringLiteral("unit_sec"), {{QStringLiteral("s"), num(round_half_even(s))}});
    if (s < 3600.0) {
        // Rounded as a whole first, so 179.7 s reads 3m 0s rather than 2m 60s.
        const long long total = round_half_even(s);
        // 3599.7 s rounds to 3600 and falls through to the hour form, where 59.995 minutes round
        // to 60 and read 1h 0m.
        if (total < 3600)
            return translate(
                code, QStringLiteral("unit_min_sec"),
                {{QStringLiteral("m"), num(total / 60)}, {QStringLiteral("s"), num(total % 60)}});
    }
    const long long minutes = round_half_even(s / 60.0);
    return translate(code, QStringLiteral("unit_hour_min"),
                     {{QStringLiteral("h"), num(minutes / 60)}, {QStringLiteral("m"), num(minutes % 60)}});
}

QString date_text(const QString& iso_text, const QDateTime& now, const QString& code) {
    if (iso_text.isEmpty())
        return QStringLiteral("N/A");
    QDateTime when = QDateTime::fromString(iso_text, Qt::ISODateWithMs);
    // A text that does not parse as date and time gets a second try as a bare date, shown with the
    // time 00:00.
    if (!when.isValid()) {
        const QDate date_only = QDate::fromString(iso_text, Qt::ISODate);
        if (!date_only.isValid())
            return QStringLiteral("N/A");
        when = QDateTime(date_only, QTime(0, 0));
    }
    const QLocale locale = language_locale(code);
    const QString hhmm = locale.toString(when.time(), QStringLiteral("HH:mm"));
    // Counts calendar days, not spans of 24 hours: 23:59 seen two minutes later is already
    // yesterday. A date after today gives a negative count and takes the full pattern below.
    const qint64 days = when.date().daysTo(now.date());
    if (days == 0)
        return translate(code, QStringLiteral("date_today")) + QLatin1Char(' ') + hhmm;
    if (days == 1)
        return translate(code, QStringLiteral("date_yesterday")) + QLatin1Char(' ') + hhmm;
    return locale.toString(when, QString::fromUtf8(format_of(code).date_pattern));
}
