#include "app/text_formats.h"

#include "translations/locale_format.h"
#include "translations/translations.h"

#include <QStringList>

QString status_line_text(const StatusLineCounts& c, const QString& code) {
    const auto counted = [&](const char* key, long long n) {
        return translate_count(code, QString::fromLatin1(key), n);
    };
    QStringList parts;
    if (c.active > 0)
        parts << QStringLiteral("\u2b07  ") + counted("sb_active_count", c.active);
    // A double bar for pause: the pause symbol itself is missing from many fonts.
    if (c.paused > 0)
        parts << QStringLiteral("\u2016  ") + counted("sb_paused_count", c.paused);
    if (c.completed > 0)
        parts << QStringLiteral("\u2713  ") + counted("sb_done_count", c.completed);
    if (c.failed > 0)
        parts << QStringLiteral("\u2717  ") + counted("sb_failed_count", c.failed);
    if (c.total > 0)
        parts << counted("sb_item_count", c.total);
    if (parts.isEmpty())
        return translate(code, QStringLiteral("sb_ready"));
    if (c.speed > 0)
        parts << translate(code, QStringLiteral("sb_speed_value"),
                           {{QStringLiteral("speed"), speed_text(c.speed, code)}});
    return parts.join(QStringLiteral("   |   "));
}
