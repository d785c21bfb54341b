#include "app/text_formats.h"

#include <chrono>
#include <cmath>

namespace {

// Nearest whole number, halves to the even one (the default floating-point rounding mode).
long long round_half_even(double value) {
    return std::llrint(value);
}

const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

QString format_size_mb(std::int64_t bytes) {
    return QString::number(double(bytes) / 1048576.0, 'f', 2) + QStringLiteral(" MB");
}

QString format_speed(double bps) {
    if (bps < 1024.0)
        return QString::number(bps, 'f', 1) + QStringLiteral(" B/s");
    if (bps < 1048576.0)
        return QString::number(bps / 1024.0, 'f', 1) + QStringLiteral(" KB/s");
    return QString::number(bps / 1048576.0, 'f', 1) + QStringLiteral(" MB/s");
}

QString format_duration(double s) {
    if (s < 60.0)
        return QString::number(round_half_even(s)) + QStringLiteral("s");
    if (s < 3600.0) {
        const long long minutes = static_cast<long long>(std::floor(s / 60.0));
        return QString::number(minutes) + QStringLiteral("m ") +
               QString::number(round_half_even(std::fmod(s, 60.0))) + QStringLiteral("s");
    }
    const long long hours = static_cast<long long>(std::floor(s / 3600.0));
    return QString::number(hours) + QStringLiteral("h ") +
           QString::number(round_half_even(std::fmod(s, 3600.0) / 60.0)) + QStringLiteral("m");
}

QString format_date_cell(const QString& iso_text, const QDateTime& now, const QString& today_word,
                         const QString& yesterday_word) {
    if (iso_text.isEmpty())
        return QStringLiteral("N/A");
    QDateTime when = QDateTime::fromString(iso_text, Qt::ISODateWithMs);
    if (!when.isValid()) {
        const QDate date_only = QDate::fromString(iso_text, Qt::ISODate);
        if (!date_only.isValid())
            return QStringLiteral("N/A");
        when = QDateTime(date_only, QTime(0, 0));
    }
    const QString hhmm = when.time().toString(QStringLiteral("HH:mm"));
    const qint64 days = when.date().daysTo(now.date());
    if (days == 0)
        return today_word + QLatin1Char(' ') + hhmm;
    if (days == 1)
        return yesterday_word + QLatin1Char(' ') + hhmm;
    return QStringLiteral("%1 %2 %3")
        .arg(when.date().day(), 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(MONTHS[when.date().month() - 1]), hhmm);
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
    const qint64 ms = since_epoch / 1000;
    const int micro = int(since_epoch % 1000000);
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms - (ms % 1000));
    return iso_timestamp(local, micro);
}

QString status_line_text(const StatusLineCounts& c, const StatusLineWords& w) {
    QStringList parts;
    if (c.active > 0)
        parts << QStringLiteral("\u2b07  %1 %2").arg(c.active).arg(w.downloading);
    if (c.completed > 0)
        parts << QStringLiteral("\u2713  %1 %2").arg(c.completed).arg(w.completed);
    if (c.failed > 0)
        parts << QStringLiteral("\u2717  %1 %2").arg(c.failed).arg(w.error);
    if (c.total > 0)
        parts << QStringLiteral("%1 %2 %3").arg(w.total).arg(c.total).arg(w.items);
    QString speed_part;
    if (c.speed > 0) {
        speed_part = QStringLiteral("   |   ") + w.speed + QStringLiteral(": ");
        if (c.speed < 1048576.0)
            speed_part += QString::number(c.speed / 1024.0, 'f', 1) + QStringLiteral(" KB/s");
        else
            speed_part += QString::number(c.speed / 1048576.0, 'f', 1) + QStringLiteral(" MB/s");
    }
    if (parts.isEmpty())
        return w.ready;
    return parts.join(QStringLiteral("   |   ")) + speed_part;
}
