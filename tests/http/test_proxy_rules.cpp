// The pure rules of the proxy and login choices: what the *_proxy variables name, how a Windows
// proxy list (Internet settings or a PAC answer) and its bypass list apply to a URL, how a typed
// proxy address and a URL's login are read.
#include "http/http_client.h"
#include "http/system_proxy.h"

#include <QStringList>
#include <QtTest>

class TestProxyRules : public QObject {
    Q_OBJECT
private slots:
    void environment_rules_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("variables"); // name=value
        QTest::addColumn<QString>("expected");      // "-": no answer; "": directly
        QTest::newRow("http_proxy") << "http://a.test/f" << QStringList{"http_proxy=p:3128"}
                                    << "http://p:3128";
        QTest::newRow("HTTP_PROXY is not read")
            << "http://a.test/f" << QStringList{"HTTP_PROXY=p:3128"} << "-";
        QTest::newRow("https_proxy for https")
            << "https://a.test/f" << QStringList{"http_proxy=p:1", "https_proxy=socks5h://s:2"}
            << "socks5h://s:2";
        QTest::newRow("HTTPS_PROXY") << "https://a.test/f" << QStringList{"HTTPS_PROXY=q:8"} << "http://q:8";
        QTest::newRow("all_proxy when none for the scheme")
            << "https://a.test/f" << QStringList{"http_proxy=p:1", "ALL_PROXY=socks5://s:3"}
            << "socks5://s:3";
        QTest::newRow("no_proxy domain")
            << "http://www.a.test/f" << QStringList{"http_proxy=p:1", "no_proxy=localhost,.a.test"} << "";
        QTest::newRow("no_proxy other host")
            << "http://b.test/f" << QStringList{"http_proxy=p:1", "NO_PROXY=a.test"} << "http://p:1";
        QTest::newRow("no_proxy *") << "http://b.test/f" << QStringList{"http_proxy=p:1", "no_proxy=*"} << "";
        QTest::newRow("not an address") << "http://b.test/f" << QStringList{"http_proxy=ftp://p:1"} << "-";
        QTest::newRow("nothing set") << "http://b.test/f" << QStringList{} << "-";
    }
    void environment_rules() {
        QFETCH(QString, url);
        QFETCH(QStringList, variables);
        QFETCH(QString, expected);
        const auto got = qlr_http::proxy_from_environment(url.toStdString(), [&](const char* name) {
            for (const QString& v : variables)
                if (v.section('=', 0, 0) == QLatin1String(name))
                    return v.section('=', 1).toStdString();
            return std::string();
        });
        QCOMPARE(got ? QString::fromStdString(got->url) : QString("-"), expected);
    }

    void windows_lists_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("bypass");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one for all") << "p:8080"
                                     << ""
                                     << "https://a.test/"
                                     << "http://p:8080";
        QTest::newRow("per scheme") << "http=h:1;https=s:2"
                                    << ""
                                    << "https://a.test/"
                                    << "http://s:2";
        QTest::newRow("scheme not listed") << "https=s:2"
                                           << ""
                                           << "http://a.test/"
                                           << "";
        QTest::newRow("socks is version 4") << "socks=k:1080"
                                            << ""
                                            << "http://a.test/"
                                            << "socks4a://k:1080";
        QTest::newRow("DIRECT") << "DIRECT"
                                << ""
                                << "http://a.test/"
                                << "";
        QTest::newRow("PAC answer, first of two") << "p1:3128;p2:3128"
                                                  << ""
                                                  << "http://a.test/"
                                                  << "http://p1:3128";
        QTest::newRow("<local>") << "p:1"
                                 << "<local>"
                                 << "http://intranet/"
                                 << "";
        QTest::newRow("<local> leaves dotted names") << "p:1"
                                                     << "<local>"
                                                     << "http://a.test/"
                                                     << "http://p:1";
        QTest::newRow("wildcard") << "p:1"
                                  << "*.corp.test;10.*"
                                  << "http://x.corp.test/"
                                  << "";
        QTest::newRow("address wildcard") << "p:1"
                                          << "*.corp.test;10.*"
                                          << "http://10.1.2.3/"
                                          << "";
        QTest::newRow("wildcard elsewhere") << "p:1"
                                            << "*.corp.test"
                                            << "http://corp.test.evil/"
                                            << "http://p:1";
    }
    void windows_lists() {
        QFETCH(QString, list);
        QFETCH(QString, bypass);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        const auto p =
            qlr_http::proxy_from_windows_list(list.toStdString(), bypass.toStdString(), url.toStdString());
        QCOMPARE(QString::fromStdString(p.url), expected);
    }

    void proxy_addresses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("url"); // "-": refused
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("host and port") << "proxy.test:3128"
                                       << "http://proxy.test:3128"
                                       << ""
                                       << "";
        QTest::newRow("socks5h") << "SOCKS5H://s.test:1080/"
                                 << "socks5h://s.test:1080"
                                 << ""
                                 << "";
        QTest::newRow("login taken out") << "http://u%40x:p%3Aw@p.test:8"
                                         << "http://p.test:8"
                                         << "u@x"
                                         << "p:w";
        QTest::newRow("IPv6") << "https://[::1]:443"
                              << "https://[::1]:443"
                              << ""
                              << "";
        QTest::newRow("no port") << "p.test"
                                 << "http://p.test"
                                 << ""
                                 << "";
        QTest::newRow("other scheme") << "ftp://p.test:21"
                                      << "-"
                                      << ""
                                      << "";
        QTest::newRow("a path") << "http://p.test:8/x"
                                << "-"
                                << ""
                                << "";
        QTest::newRow("bad port") << "p.test:99999"
                                  << "-"
                                  << ""
                                  << "";
        QTest::newRow("empty") << "  "
                               << "-"
                               << ""
                               << "";
    }
    void proxy_addresses() {
        QFETCH(QString, text);
        QFETCH(QString, url);
        QFETCH(QString, user);
        QFETCH(QString, password);
        const auto p = qlr_http::parse_proxy(text.toStdString());
        QCOMPARE(p ? QString::fromStdString(p->url) : QString("-"), url);
        if (p) {
            QCOMPARE(QString::fromStdString(p->user), user);
            QCOMPARE(QString::fromStdString(p->password), password);
        }
    }

    void url_logins_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("clean");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("user and password") << "https://ann:s%3Acret@h.test/a@b?c=@"
                                           << "https://h.test/a@b?c=@"
                                           << "ann"
                                           << "s:cret";
        QTest::newRow("user only") << "http://ann@h.test:81/"
                                   << "http://h.test:81/"
                                   << "ann"
                                   << "";
        QTest::newRow("no login") << "http://h.test/x@y"
                                  << "http://h.test/x@y"
                                  << ""
                                  << "";
        QTest::newRow("not http") << "ftp://u:p@h.test/"
                                  << "ftp://u:p@h.test/"
                                  << ""
                                  << "";
    }
    void url_logins() {
        QFETCH(QString, url);
        QFETCH(QString, clean);
        QFETCH(QString, user);
        QFETCH(QString, password);
        const auto got = qlr_http::split_url_login(url.toStdString());
        QCOMPARE(QString::fromStdString(got.url), clean);
        QCOMPARE(QString::fromStdString(got.user), user);
        QCOMPARE(QString::fromStdString(got.password), password);
    }
};

QTEST_GUILESS_MAIN(TestProxyRules)
#include "test_proxy_rules.moc"
