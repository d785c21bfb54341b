#pragma once
#include "prefs/settings_store.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

// Posts the anonymous daily ping on its own thread and ends; it sends no events and its answer is
// not used.
class UsagePing : public QThread {
    Q_OBJECT
public:
    explicit UsagePing(QString install_id, QString url, QString ca_file = {},
                       std::chrono::milliseconds timeout = std::chrono::seconds(10),
                       QObject* parent = nullptr);

    // {"install_id", "version", "os", "lang"} in that order, UTF-8.
    static QByteArray ping_body(const QString& install_id);
    // "<system name> <release>", or empty when the platform does not tell.
    static QString os_text();
    // The default locale's name cut to 5 characters ("en_US"), empty when there is none.
    static QString lang_text();

    // Ends a ping in flight (used at quit).
    void request_stop() { _stop = true; }

protected:
    void run() override;

private:
    const QString _install_id;
    const QString _url;
    const QString _ca_file;
    const std::chrono::milliseconds _timeout;
    std::atomic<bool> _stop{false};
};

// 32 lower-case hex digits of a random version-4 UUID.
QString new_install_id();

// The window's once-a-day decision on the settings map: makes and saves "install_id" when it is
// missing or empty, and when "last_ping" is not today stores today and saves again. save is called
// once per change. Returns the identifier to ping with, or nothing when today's ping was done.
std::optional<QString> prepare_usage_ping(Settings& settings, const QDate& today,
                                          const std::function<void()>& save);
