#include "intake/url_classify.h"

#include "common/hex.h"

#include <QByteArray>
#include <QHostAddress>
#include <QRegularExpression>
#include <algorithm>
#include <optional>

namespace {

bool is_scheme_char(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '+' ||
           u == '-' || u == '.';
}

bool is_ascii_letter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// A bracketed host must be an IPv6 address or an "IPvFuture" literal, standing alone between the
// user information and the port.
bool bracketed_authority_ok(const QString& authority) {
    const bool has_open = authority.contains(u'['), has_close = authority.contains(u']');
    if (has_open != has_close)
        return false;
    if (!has_open)
        return true;
    // Brackets in the user information are not a host literal.
    const QString host_and_port = authority.mid(authority.lastIndexOf(u'@') + 1);
    const qsizetype open = host_and_port.indexOf(u'[');
    if (open < 0)
        return true;
    const qsizetype close = host_and_port.indexOf(u']', open);
    if (open > 0 || close < 0)
        return false;
    const QString host = host_and_port.mid(1, close - 1);
    const QString after = host_and_port.mid(close + 1);
    if (!after.isEmpty() && !after.startsWith(u':'))
        return false;
    if (host.startsWith(u'v')) {
        static const QRegularExpression ipv_future(QStringLiteral("\\Av[a-fA-F0-9]+\\..+\\z"),
                                                   QRegularExpression::DotMatchesEverythingOption);
        return ipv_future.match(host).hasMatch();
    }
    QHostAddress address;
    return address.setAddress(host) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

// Lower-cased authority with one leading "www." removed.
QString host_key(const UrlParts& parts) {
    QString host = parts.authority.toLower();
    if (host.startsWith(QLatin1String("www.")))
        host.remove(0, 4);
    return host;
}

bool equals(const QString& text, std::string_view ascii) {
    return text == QLatin1String(ascii.data(), qsizetype(ascii.size()));
}

bool is_video_host(const QString& host) {
    return std::any_of(VIDEO_DOMAINS.begin(), VIDEO_DOMAINS.end(), [&](std::string_view domain) {
        const QLatin1String d(domain.data(), qsizetype(domain.size()));
        return host == d ||
               (host.endsWith(d) && host.size() > d.size() && host[host.size() - d.size() - 1] == u'.');
    });
}

// Form decoding of one query name or value: "+" is a space, valid %XX escapes are UTF-8 bytes, a
// "%" without two hex digits stays as written, and bytes that are not UTF-8 become U+FFFD.
QString form_decode(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < utf8.size() && hex_digit_value(char16_t(utf8[i + 1])) >= 0 &&
                   hex_digit_value(char16_t(utf8[i + 2])) >= 0) {
            bytes +=
                char(hex_digit_value(char16_t(utf8[i + 1])) * 16 + hex_digit_value(char16_t(utf8[i + 2])));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return QString::fromUtf8(bytes);
}

// The first non-empty value of the query parameter "v", if any.
std::optional<QString> first_v_parameter(const QString& query) {
    for (const QString& pair : query.split(u'&')) {
        const qsizetype equals_at = pair.indexOf(u'=');
        if (equals_at < 0 || equals_at == pair.size() - 1)
            continue;
        if (form_decode(pair.left(equals_at)) == QLatin1String("v"))
            return form_decode(pair.mid(equals_at + 1));
    }
    return std::nullopt;
}

} // namespace

std::optional<UrlParts> split_url(const QString& raw) {
    QString text;
    text.reserve(raw.size());
    for (QChar c : raw) {
        if (c != u'\t' && c != u'\n' && c != u'\r')
            text += c;
    }
    qsizetype start = 0;
    while (start < text.size() && text[start].unicode() <= 32)
        ++start;
    text.remove(0, start);

    const qsizetype colon = text.indexOf(u':');
    if (colon > 0 && is_ascii_letter(text[0]) &&
        std::all_of(text.cbegin(), text.cbegin() + colon, is_scheme_char))
        text.remove(0, colon + 1);

    UrlParts parts;
    if (text.startsWith(QLatin1String("//"))) {
        qsizetype end = text.size();
        for (QChar delimiter : {u'/', u'?', u'#'}) {
            const qsizetype at = text.indexOf(delimiter, 2);
            if (at >= 0)
                end = std::min(end, at);
        }
        parts.authority = text.mid(2, end - 2);
        text.remove(0, end);
        if (!bracketed_authority_ok(parts.authority))
            return std::nullopt;
    }
    const qsizetype hash = text.indexOf(u'#');
    if (hash >= 0)
        text.truncate(hash);
    const qsizetype question = text.indexOf(u'?');
    if (question >= 0) {
        parts.query = text.mid(question + 1);
        text.truncate(question);
    }
    const qsizetype semicolon = text.indexOf(u';', std::max<qsizetype>(text.lastIndexOf(u'/'), 0));
    if (semicolon >= 0)
        text.truncate(semicolon);
    parts.path = text;
    return parts;
}

QString path_extension(const QString& path) {
    const qsizetype separator = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot <= separator)
        return {};
    for (qsizetype i = separator + 1; i < dot; ++i) {
        if (path[i] != u'.')
            return path.mid(dot);
    }
    return {}; // only leading dots before the last one: a hidden name, not an extension
}

bool is_video_url(const QString& url) {
    const auto parts = split_url(url);
    return parts && is_video_host(host_key(*parts));
}

bool is_clipboard_worthy(const QString& url) {
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://")))
        return false;
    const auto parts = split_url(url);
    if (!parts)
        return false;
    if (is_video_host(host_key(*parts)))
        return true;
    const QString extension = path_extension(parts->path.toLower());
    return std::any_of(DOWNLOADABLE_EXTENSIONS.begin(), DOWNLOADABLE_EXTENSIONS.end(),
                       [&](std::string_view e) { return equals(extension, e); });
}

QString clean_video_url(const QString& url) {
    const auto parts = split_url(url);
    if (!parts)
        return url;
    const QString host = host_key(*parts);
    const auto domain = [](std::string_view d) { return QString::fromLatin1(d.data(), qsizetype(d.size())); };
    if (equals(host, YOUTUBE_MAIN_DOMAIN)) {
        if (const auto v = first_v_parameter(parts->query))
            return QStringLiteral("https://www.") + domain(YOUTUBE_MAIN_DOMAIN) +
                   QStringLiteral("/watch?v=") + *v;
    } else if (equals(host, YOUTUBE_SHORT_DOMAIN)) {
        QString id = parts->path;
        qsizetype slashes = 0;
        while (slashes < id.size() && id[slashes] == u'/')
            ++slashes;
        id.remove(0, slashes);
        if (!id.isEmpty())
            return QStringLiteral("https://") + domain(YOUTUBE_SHORT_DOMAIN) + u'/' + id;
    }
    return url;
}
