/*
 * Registers a callback that turns Qt's proxy list for an address into the one proxy the HTTP layer
 * uses, taking the first entry it can express; on Windows it does nothing.
 */
#include "downloads/desktop_proxy.h"

#include "http/system_proxy.h"

#include <QNetworkProxyFactory>
#include <QUrl>

void install_desktop_proxy_lookup() {
#ifndef Q_OS_WIN
    // Asked on the download's own thread; Qt's lookup may be slow (a PAC script) but is safe there.
    qlr_http::set_desktop_proxy_lookup([](const std::string& url) -> std::optional<qlr_http::Proxy> {
        const QList<QNetworkProxy> found =
            QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl(QString::fromStdString(url))));
        // Order is preference. A NoProxy entry ends the search with an empty Proxy, an answer in
        // itself, unlike the nullopt given when no entry is usable.
        for (const QNetworkProxy& p : found) {
            if (p.type() == QNetworkProxy::NoProxy)
                return qlr_http::Proxy{};
            // With "socks5h" the proxy resolves host names, not this machine. Other proxy types
            // get no scheme and are skipped.
            const char* scheme = p.type() == QNetworkProxy::Socks5Proxy ? "socks5h"
                                 : p.type() == QNetworkProxy::HttpProxy ? "http"
                                                                        : nullptr;
            if (!scheme || p.hostName().isEmpty())
                continue;
            qlr_http::Proxy proxy;
            proxy.url =
                std::string(scheme) + "://" + p.hostName().toStdString() + ":" + std::to_string(p.port());
            proxy.user = p.user().toStdString();
            proxy.password = p.password().toStdString();
            return proxy;
        }
        return std::nullopt;
    });
#endif
}
