#include "prefs/connection_choice.h"

#include <QUrl>

namespace {

const char* mode_key(ConnectionChoice::Mode mode) {
    switch (mode) {
    case ConnectionChoice::Mode::Settings:
        return "settings";
    case ConnectionChoice::Mode::None:
        return "none";
    case ConnectionChoice::Mode::Manual:
        return "manual";
    case ConnectionChoice::Mode::System:
        break;
    }
    return "system";
}

ConnectionChoice::Mode mode_of(const QString& key, ConnectionChoice::Mode fallback) {
    if (key == QLatin1String("none"))
        return ConnectionChoice::Mode::None;
    if (key == QLatin1String("manual"))
        return ConnectionChoice::Mode::Manual;
    if (key == QLatin1String("system"))
        return ConnectionChoice::Mode::System;
    if (key == QLatin1String("settings"))
        return ConnectionChoice::Mode::Settings;
    return fallback;
}

QString type_of(const QString& type) {
    return type == QLatin1String("https") || type == QLatin1String("socks5h") ? type : QStringLiteral("http");
}

int port_of(int port) {
    return port >= 1 && port <= 65535 ? port : 8080;
}

// The member names of the manual fields: the settings' and the notes' own.
struct FieldNames {
    const char *type, *host, *port, *user, *bypass;
};
constexpr FieldNames SETTINGS_FIELDS{"proxy_type", "proxy_host", "proxy_port", "proxy_user", "proxy_bypass"};
constexpr FieldNames NOTE_FIELDS{"type", "host", "port", "user", "bypass"};

void read_fields(ConnectionChoice& c, const nlohmann::ordered_json& j, const FieldNames& n) {
    c.type = type_of(setting_text(j, n.type));
    c.host = setting_text(j, n.host).trimmed();
    c.port = port_of(setting_int(j, n.port, 8080));
    c.user = setting_text(j, n.user);
    c.bypass = setting_text(j, n.bypass);
}

void write_fields(const ConnectionChoice& c, nlohmann::ordered_json& j, const FieldNames& n) {
    j[n.type] = c.type.toStdString();
    j[n.host] = c.host.toStdString();
    j[n.port] = c.port;
    j[n.user] = c.user.toStdString();
    j[n.bypass] = c.bypass.toStdString();
}

} // namespace

ConnectionChoice ConnectionChoice::from_settings(const Settings& s) {
    ConnectionChoice c;
    c.mode = mode_of(setting_text(s, "proxy_mode"), Mode::System);
    if (c.mode == Mode::Settings)
        c.mode = Mode::System;
    read_fields(c, s, SETTINGS_FIELDS);
    return c;
}

void ConnectionChoice::to_settings(Settings& s) const {
    s["proxy_mode"] = mode_key(mode == Mode::Settings ? Mode::System : mode);
    write_fields(*this, s, SETTINGS_FIELDS);
}

nlohmann::ordered_json ConnectionChoice::to_json() const {
    nlohmann::ordered_json j;
    j["mode"] = mode_key(mode);
    if (mode == Mode::Manual)
        write_fields(*this, j, NOTE_FIELDS);
    return j;
}

ConnectionChoice ConnectionChoice::from_json(const nlohmann::ordered_json& j) {
    ConnectionChoice c;
    c.mode = Mode::Settings;
    if (!j.is_object())
        return c;
    c.mode = mode_of(setting_text(j, "mode"), Mode::Settings);
    read_fields(c, j, NOTE_FIELDS);
    return c;
}

QString ConnectionChoice::proxy_url() const {
    if (host.isEmpty())
        return {};
    // A bare IPv6 address gets its brackets.
    const QString shown = host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['))
                              ? QLatin1Char('[') + host + QLatin1Char(']')
                              : host;
    return type + QStringLiteral("://") + shown + QLatin1Char(':') + QString::number(port);
}

QString ConnectionChoice::secret_key() const {
    return QStringLiteral("proxy:") + type + QStringLiteral("://") + user + QLatin1Char('@') + host +
           QLatin1Char(':') + QString::number(port);
}

QString login_secret_key(const QString& url) {
    const QUrl u(url.trimmed());
    const QString scheme = u.scheme().toLower();
    const int port = u.port(scheme == QLatin1String("https") ? 443 : 80);
    return QStringLiteral("login:") + scheme + QStringLiteral("://") + u.host().toLower() + QLatin1Char(':') +
           QString::number(port);
}
