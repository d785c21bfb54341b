/*
 * Makes the once-a-day usage ping. prepare_usage_ping decides on the settings map and returns the
 * identifier, with which a UsagePing thread then posts a small JSON body. The thread works on
 * const members filled at construction, so the stop flag is the only member that changes while it
 * runs.
 */
#include "update/usage_ping.h"

#include "prefs/app_paths.h"
#include "update/update_http.h"

#include <QLocale>
#include <QSysInfo>
#include <QUuid>

#ifndef Q_OS_WIN
#include <sys/utsname.h>
#endif

UsagePing::UsagePing(QString install_id, QString url, QString ca_file, std::chrono::milliseconds timeout,
                     QObject* parent)
    : QThread(parent), _install_id(std::move(install_id)), _url(std::move(url)), _ca_file(std::move(ca_file)),
      _timeout(timeout) {}

QString UsagePing::os_text() {
#ifdef Q_OS_WIN
    // The release as Windows names it ("10", "11").
    const QString release = QSysInfo::productVersion();
    // Qt answers "unknown" when it cannot determine the release; the text is then just "Windows".
    return release.isEmpty() || release == u"unknown" ? QStringLiteral("Windows")
                                                      : QStringLiteral("Windows ") + release;
#else
    utsname name{};
    if (uname(&name) != 0)
        return {};
    return QString::fromLocal8Bit(name.sysname) + u' ' + QString::fromLocal8Bit(name.release);
#endif
}

QString UsagePing::lang_text() {
    const QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage)
        return {};
    // A name of two-letter codes such as "de_DE" is exactly five characters and passes whole.
    return locale.name().left(5);
}

QByteArray UsagePing::ping_body(const QString& install_id) {
    // The plain json type would sort the keys and put "lang" before "os"; ordered_json keeps the
    // order of these assignments.
    nlohmann::ordered_json body;
    body["install_id"] = install_id.toStdString();
    body["version"] = APP_VERSION;
    body["os"] = os_text().toStdString();
    body["lang"] = lang_text().toStdString();
    return QByteArray::fromStdString(body.dump());
}

void UsagePing::run() {
    // Runs on the ping's own thread; it touches no shared state and reports nothing.
    UpdateHttpRequest request;
    request.url = _url;
    request.ca_file = _ca_file;
    request.timeout = _timeout;
    request.fail_on_error_status = false;
    request.headers = {QByteArray("User-Agent: QLR-Ping/") + APP_VERSION,
                       QByteArrayLiteral("Content-Type: application/json")};
    request.post_body = ping_body(_install_id);
    // Lets request_stop, called from another thread, end the blocking request before its timeout.
    request.should_abort = [this] { return _stop.load(); };
    update_http_perform(request); // the answer, or its absence, changes nothing
}

QString new_install_id() {
    return QUuid::createUuid().toString(QUuid::Id128);
}

std::optional<QString> prepare_usage_ping(Settings& settings, const QDate& today,
                                          const std::function<void()>& save) {
    // A missing key and a value that is not a string both read as empty, so a malformed entry is
    // replaced below instead of making get throw.
    auto text = [&settings](const char* key) {
        auto it = settings.find(key);
        return it != settings.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                       : QString();
    };
    QString install_id = text("install_id");
    if (install_id.isEmpty()) {
        install_id = new_install_id();
        settings["install_id"] = install_id.toStdString();
        save();
    }
    const QString date = today.toString(QStringLiteral("yyyy-MM-dd"));
    // Any other date counts as a new day, so a clock set back by one day leads to another ping.
    if (text("last_ping") == date)
        return std::nullopt;
    // Saved before the ping goes out, so a failed ping is not repeated the same day.
    settings["last_ping"] = date.toStdString();
    save();
    return install_id;
}
