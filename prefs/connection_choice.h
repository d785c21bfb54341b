#pragma once
#include "prefs/settings_store.h"

#include <QString>
#include <nlohmann/json.hpp>

// How downloads reach their servers: the Network page's choice (settings keys proxy_mode,
// proxy_type, proxy_host, proxy_port, proxy_user, proxy_bypass), or one download's own from its
// "Connection..." dialog. Never a password: that lives in the SecretStore under secret_key().
struct ConnectionChoice {
    enum class Mode {
        Settings, // one download's: whatever the Network page says
        None,     // directly
        System,   // the system's proxy (the default of the Network page)
        Manual,
    };
    Mode mode = Mode::System;
    QString type = QStringLiteral("http"); // http, https or socks5h
    QString host;
    int port = 8080;
    QString user;
    QString bypass; // comma-separated hosts reached directly

    bool operator==(const ConnectionChoice&) const = default;

    // The Network page's choice; a missing or unknown value reads as its default.
    static ConnectionChoice from_settings(const Settings& settings);
    void to_settings(Settings& settings) const;
    // One download's, as the notes beside the history keep it.
    nlohmann::ordered_json to_json() const;
    static ConnectionChoice from_json(const nlohmann::ordered_json& j);

    // "http://host:port" and so on; empty when no host is given.
    QString proxy_url() const;
    // Where the proxy's password is kept: one per proxy and user, shared by every choice naming them.
    QString secret_key() const;
};

// Where a remembered server login is kept: one per site (scheme, host and port of the URL).
QString login_secret_key(const QString& url);
