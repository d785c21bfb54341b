// Downloads through the fixture proxies (HTTP, its CONNECT tunnel, SOCKS5) and from servers that
// want a login (Basic, Digest, netrc, a login inside the URL): the file is exact, the server sees
// only the proxy, a wrong login fails at once with its own kind, and no secret reaches the saved
// progress, also across a cancelled and resumed run.
#include "download_engine/download_engine.h"
#include "download_engine/saved_progress.h"
#include "engine_fixture.h"
#include "support/login_fixture.h"
#include "support/proxy_fixture.h"
#include "support/test_clocks.h"
#include "support/tls_proxy_fixture.h"
#include "update/update_test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <memory>
#include <optional>

using namespace download_engine;

namespace {

// Runs start_download against origin servers and proxies that the test class starts itself, and
// judges a run by the file it leaves, the error it throws and what the servers logged. QtTest
// calls initTestCase once to build certificate and servers, then init before every data row to
// drop the logins and logs of the row before. A test then sets what its proxy demands, fills a
// DownloadRequest, runs it and reads the logs. The origin's handlers record client ports from
// server threads into one list behind a mutex, and comparing those ports with the proxy's outgoing
// ones shows which way a request came.
constexpr std::size_t SIZE = 300000;
const char* const USER = "ann";
const char* const SECRET = "pa:ss w0rd";         // a colon and a space: both must survive
const char* const PROXY_SECRET = "proxy-s3cret"; // never in any file

// The options keep a pointer to the shared clock, not a copy, so that clock has to outlive every
// run that uses them.
TransferOptions quick() {
    TransferOptions o;
    o.head_timeout_s = 5;
    o.range_timeout_s = 5;
    o.stream_timeout_s = 5;
    o.clock = &skipped_waits(); // the back-offs cost no time
    o.min_first_range = 1;      // the small files are split, so that ranges go through too
    return o;
}

// A certificate for origin.test and 127.0.0.1, its own CA file.
TestCertificate origin_certificate(const QString& dir) {
    // Only the paths are set here; the two files appear once openssl has run.
    TestCertificate c{dir + "/origin.pem", dir + "/origin.key"};
    QProcess openssl;
    // The certificate signs itself (-x509), which is why the same file can later be passed as
    // ca_file. With -nodes the key has no passphrase, so a server can load it unattended. The
    // client checks the host it connects to against subjectAltName, hence one entry for the name
    // and one for the address.
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                              "-nodes", "-keyout", c.key_file, "-out", c.cert_file, "-days", "2", "-subj",
                              "/CN=origin.test", "-addext", "subjectAltName=DNS:origin.test,IP:127.0.0.1"});
    // waitForFinished is false when openssl could not be started or took over 30 seconds; the exit
    // code means something only after it has finished, so the order of the two checks matters.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        throw std::runtime_error("openssl req failed");
    return c;
}

// The origin: /bytes/N with ranges (httplib answers them), noting the port each request came from.
template <class Fixture> void serve_bytes(Fixture& origin, std::vector<int>& ports, std::mutex& mutex) {
    // The handlers keep references to the caller's list and mutex, so both must outlive the
    // server. Returning Unhandled lets httplib go on to the Get route below; Handled would end the
    // request here without its bytes.
    origin.server().set_pre_routing_handler([&](const httplib::Request& req, httplib::Response&) {
        // httplib answers requests on several threads, and both origins share this list.
        std::lock_guard lock(mutex);
        // This is the port at the client's end of the connection: the proxy's outgoing port if a
        // proxy connected, the engine's own if it came directly. A reused connection adds the same
        // port again.
        ports.push_back(req.remote_port);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // The digits in the path are the size, so /bytes/1000 answers with test_bytes(1000), the same
    // call a test uses to get the expected content.
    origin.server().Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Accept-Ranges", "bytes");
        res.set_content(test_bytes(std::stoul(req.matches[1])), "application/octet-stream");
    });
    origin.start();
}

// The two SOCKS values use the same fixture and differ only in the URL scheme: socks5h hands the
// host name to the proxy, socks5 has the client resolve it.
enum class Via { HttpProxy, HttpsProxy, Socks5h, Socks5 };

// A file that cannot be opened reads as empty text, so a caller that needs the file to exist must
// check for that itself.
std::string file_text(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// Every file in `dir`, read whole, for a look for secrets.
std::string all_files(const QString& dir) {
    std::string all;
    // Without QDir::Hidden, dot files would be left out and a secret in one would go unnoticed.
    // Subfolders are not entered.
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden))
        all += file_text(dir + "/" + name);
    return all;
}

} // namespace

// Lets QTest::addColumn and QFETCH carry a Via inside a QVariant. It must stand at global scope,
// after the enum and before the first use.
Q_DECLARE_METATYPE(Via)

class TestProxyLogin : public QObject {
    Q_OBJECT
    std::optional<QTemporaryDir> certs;
    // Holds paths into the certs directory, not the contents. Tests pass cert_file as ca_file long
    // after the servers have started, so the directory must stay until the last test.
    TestCertificate cert;
    std::unique_ptr<HttpFixture> plain;
    std::unique_ptr<HttpsFixture> secure;
    // Filled by the handlers of both plain and secure; touch it only with origin_mutex held.
    std::vector<int> origin_ports;
    std::mutex origin_mutex;
    std::unique_ptr<HttpProxyFixture> http_proxy;
    std::unique_ptr<TlsHttpProxyFixture> https_proxy;
    std::unique_ptr<Socks5ProxyFixture> socks;
    std::unique_ptr<LoginFixture> login_server;

    // Hands over the list and leaves an empty one in a single locked step, so a port is returned
    // exactly once. A second call in the same test sees only requests that came after the first.
    std::vector<int> take_origin_ports() {
        std::lock_guard lock(origin_mutex);
        return std::exchange(origin_ports, {});
    }

    // Sets only what the client sends. Whether the proxy demands a login is decided separately by
    // require_login on the fixture, which lets a test make the two disagree.
    qlr_http::Proxy proxy_for(Via via, bool with_login) const {
        qlr_http::Proxy p;
        p.url = via == Via::HttpProxy    ? http_proxy->url()
                : via == Via::HttpsProxy ? https_proxy->url()
                                         : socks->url(via == Via::Socks5h ? "socks5h" : "socks5");
        if (with_login) {
            p.user = USER;
            p.password = PROXY_SECRET;
        }
        return p;
    }
    std::string origin_url(bool https, bool by_name, std::size_t size = SIZE) const {
        const std::string host = by_name ? "origin.test" : "127.0.0.1";
        const int port = https ? secure->port() : plain->port();
        return std::string(https ? "https" : "http") + "://" + host + ":" + std::to_string(port) + "/bytes/" +
               std::to_string(size);
    }
    void clear_logs() {
        http_proxy->clear();
        https_proxy->clear();
        socks->clear();
        login_server->clear();
        // Called only to empty the list; the returned ports are dropped.
        take_origin_ports();
    }

private slots:
    void initTestCase() {
        // The tests decide every route themselves.
        for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(v);
        certs.emplace();
        // Has to come before the TLS servers below, which are constructed from these files.
        cert = origin_certificate(certs->path());
        plain = std::make_unique<HttpFixture>();
        serve_bytes(*plain, origin_ports, origin_mutex);
        secure = std::make_unique<HttpsFixture>(cert);
        serve_bytes(*secure, origin_ports, origin_mutex);
        http_proxy = std::make_unique<HttpProxyFixture>();
        https_proxy =
            std::make_unique<TlsHttpProxyFixture>(cert.cert_file.toStdString(), cert.key_file.toStdString());
        socks = std::make_unique<Socks5ProxyFixture>();
        login_server = std::make_unique<LoginFixture>(USER, SECRET, test_bytes(SIZE));
    }
    void cleanupTestCase() {
        // The servers go here, not with the members: members are destroyed in reverse order, so
        // origin_mutex and origin_ports would be gone before plain and secure, whose handlers
        // refer to them.
        http_proxy.reset();
        https_proxy.reset();
        socks.reset();
        plain.reset();
        secure.reset();
        login_server.reset();
    }
    // The proxies are shared by all tests, so a login demanded in one row would otherwise still be
    // demanded in the next. The login server needs no such reset, as its login is fixed when it is
    // built.
    void init() {
        http_proxy->require_login("", "");
        https_proxy->require_login("", "");
        socks->require_login("", "");
        clear_logs();
    }

    // Each way through a proxy, with and without its login: the file is exact, every request the
    // origin saw came from the proxy, and the proxy resolved the names it was given.
    void through_a_proxy_data() {
        QTest::addColumn<Via>("via");
        QTest::addColumn<bool>("https");
        QTest::addColumn<bool>("login");
        QTest::newRow("http proxy, plain request") << Via::HttpProxy << false << false;
        QTest::newRow("http proxy with login, plain request") << Via::HttpProxy << false << true;
        QTest::newRow("http proxy, CONNECT tunnel") << Via::HttpProxy << true << false;
        QTest::newRow("http proxy with login, CONNECT tunnel") << Via::HttpProxy << true << true;
        QTest::newRow("https proxy with login, plain request") << Via::HttpsProxy << false << true;
        QTest::newRow("https proxy, CONNECT tunnel inside its TLS") << Via::HttpsProxy << true << false;
        QTest::newRow("socks5h") << Via::Socks5h << false << false;
        QTest::newRow("socks5h with login, https") << Via::Socks5h << true << true;
        QTest::newRow("socks5, names resolved here") << Via::Socks5 << false << true;
    }
    void through_a_proxy() {
        QFETCH(Via, via);
        QFETCH(bool, https);
        QFETCH(bool, login);
        // Setting the login on all three is simpler than choosing one; a row only ever uses the
        // proxy named by its Via.
        if (login) {
            http_proxy->require_login(USER, PROXY_SECRET);
            https_proxy->require_login(USER, PROXY_SECRET);
            socks->require_login(USER, PROXY_SECRET);
        }
        QTemporaryDir dir;
        DownloadRequest request;
        // origin.test resolves nowhere but at the proxy: only a proxy that resolves names gets there.
        request.url = origin_url(https, via != Via::Socks5);
        request.folder = dir.path().toStdString();
        request.connections = 4;
        request.proxy = proxy_for(via, login);
        TransferOptions options = quick();
        // One certificate serves both the secure origin and the https proxy, so this one CA file
        // covers the rows with either or both. Rows without TLS make no use of it.
        options.ca_file = cert.cert_file.toStdString();
        const DownloadResult result = start_download(request, {}, options);
        // A single unsplit download would also give an exact file, so the split is checked on its
        // own.
        QVERIFY(result.ranged);
        QCOMPARE(read_all(dir.filePath("300000")), QByteArray::fromStdString(test_bytes(SIZE)));

        // The branches of ?: need a common type, so the casts bring the different fixtures to a
        // reference to their base.
        ProxyFixtureBase& proxy = via == Via::HttpProxy    ? static_cast<ProxyFixtureBase&>(*http_proxy)
                                  : via == Via::HttpsProxy ? static_cast<ProxyFixtureBase&>(*https_proxy)
                                                           : *socks;
        const auto passed = proxy.passed();
        int let_through = 0;
        for (const auto& p : passed) {
            if (p.refused)
                continue; // the challenge a client answers with its login
            ++let_through;
            // rfind with position 0 tries only the start of the text, so this is a "starts with"
            // test: the target has to be the name with a port, not an address the client looked
            // up.
            if (via == Via::Socks5h)
                QVERIFY2(p.by_name && p.target.rfind("origin.test:", 0) == 0, p.target.c_str());
            // An https origin may be reached only through a tunnel, while a plain one is asked for
            // by ordinary requests to the proxy. The || belongs to the last branch of ?:, so a GET
            // on an https row fails.
            if (via == Via::HttpProxy || via == Via::HttpsProxy)
                QVERIFY2(https ? p.how == "CONNECT" : p.how == "GET" || p.how == "HEAD", p.how.c_str());
        }
        QVERIFY2(let_through >= 2, "the probe and the ranges went through the proxy");
        const auto origin = take_origin_ports();
        const auto outbound = proxy.outbound_ports();
        // With no ports recorded the loop below would check nothing and pass.
        QVERIFY(!origin.empty());
        // If the proxy connected from port 50210, the origin must have logged 50210 as well; a
        // port missing from the proxy's set means that a request went around it.
        for (int port : origin)
            QVERIFY2(outbound.count(port), "the origin saw a connection that did not come from the proxy");
        if (login)
            QVERIFY(all_files(dir.path()).find(PROXY_SECRET) == std::string::npos);
    }

    // A wrong or missing proxy login fails at once with its own kind, naming the proxy, and leaves
    // no file.
    void wrong_proxy_login_data() {
        QTest::addColumn<Via>("via");
        QTest::addColumn<bool>("https");
        // Empty means that the request carries no proxy login at all.
        QTest::addColumn<QString>("given");
        // A part of the expected message, which tells a login that was sent and turned down
        // ("refused") from one that was never given ("asks for").
        QTest::addColumn<QString>("text");
        QTest::newRow("http proxy, wrong password") << Via::HttpProxy << false << "wrong"
                                                    << "refused";
        QTest::newRow("http proxy, no login") << Via::HttpProxy << false << ""
                                              << "asks for";
        QTest::newRow("CONNECT, wrong password") << Via::HttpProxy << true << "wrong"
                                                 << "refused";
        QTest::newRow("CONNECT, no login") << Via::HttpProxy << true << ""
                                           << "asks for";
        QTest::newRow("socks5h, wrong password") << Via::Socks5h << false << "wrong"
                                                 << "refused";
        QTest::newRow("socks5h, no login") << Via::Socks5h << true << ""
                                           << "asks for";
    }
    void wrong_proxy_login() {
        QFETCH(Via, via);
        QFETCH(bool, https);
        QFETCH(QString, given);
        QFETCH(QString, text);
        http_proxy->require_login(USER, PROXY_SECRET);
        socks->require_login(USER, PROXY_SECRET);
        QTemporaryDir dir;
        DownloadRequest request;
        request.url = origin_url(https, true);
        request.folder = dir.path().toStdString();
        // Built without a login because proxy_for would fill in the right password; the row's own
        // is added below.
        request.proxy = proxy_for(via, false);
        if (!given.isEmpty()) {
            request.proxy->user = USER;
            request.proxy->password = given.toStdString();
        }
        TransferOptions options = quick();
        options.ca_file = cert.cert_file.toStdString();
        try {
            start_download(request, {}, options);
            QFAIL("the download went through");
        } catch (const TransferError& e) {
            QCOMPARE(e.kind(), FailureKind::ProxyLogin);
            QCOMPARE(QString::fromStdString(e.failure().host), QString("127.0.0.1"));
            QVERIFY2(QString(e.what()).contains(text), e.what());
        }
        // The login has to fail at the proxy, before anything reaches the origin.
        QVERIFY(take_origin_ports().empty());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
    }

    // An unreachable proxy is a proxy failure, not a missing server.
    void proxy_not_there() {
        QTemporaryDir dir;
        DownloadRequest request;
        request.url = origin_url(false, false, 1000);
        request.folder = dir.path().toStdString();
        // Port 1 on the loopback address is expected to have no listener, so the connection is
        // refused at once. The fields are URL, user, password and bypass list.
        request.proxy = qlr_http::Proxy{"http://127.0.0.1:1", "", "", ""};
        try {
            start_download(request, {}, quick());
            QFAIL("the download went through");
        } catch (const TransferError& e) {
            QCOMPARE(e.kind(), FailureKind::ProxyFailed);
            QVERIFY2(QString(e.what()).startsWith("Proxy 127.0.0.1: "), e.what());
        }
        // Also shows that the engine did not fall back to a direct connection.
        QVERIFY(take_origin_ports().empty());
    }

    // An https proxy's certificate is checked like a server's: one nobody trusts ends the download.
    void untrusted_https_proxy() {
        QTemporaryDir dir;
        DownloadRequest request;
        request.url = origin_url(false, false, 1000);
        request.folder = dir.path().toStdString();
        request.proxy = proxy_for(Via::HttpsProxy, false);
        try {
            start_download(request, {}, quick()); // no ca_file: the system's store only
            QFAIL("the download went through");
        } catch (const TransferError& e) {
            QCOMPARE(e.kind(), FailureKind::Tls);
        }
        // The TLS handshake fails before any request is sent, so the proxy has nothing to log.
        QVERIFY(https_proxy->passed().empty());
        QVERIFY(take_origin_ports().empty());
    }

    // Which route each choice takes: the bypass list, the variables of the system's proxy, none.
    void route_data() {
        QTest::addColumn<QString>("proxy"); // "system", "none", or a bypass list for the HTTP proxy
        // Only empty or not empty matters: for any text, such as "HTTP", route() sets the variable
        // to the fixture's URL, whose port is known only at run time.
        QTest::addColumn<QString>("http_proxy_variable");
        QTest::addColumn<QString>("no_proxy_variable");
        QTest::addColumn<bool>("proxied");
        QTest::newRow("bypassed host") << "127.0.0.1"
                                       << ""
                                       << "" << false;
        QTest::newRow("bypassed domain, other host") << ".example.com"
                                                     << ""
                                                     << "" << true;
        QTest::newRow("system: http_proxy") << "system"
                                            << "HTTP"
                                            << "" << true;
        QTest::newRow("system: http_proxy and no_proxy") << "system"
                                                         << "HTTP"
                                                         << "127.0.0.1" << false;
        QTest::newRow("system: no variable, no desktop lookup") << "system"
                                                                << ""
                                                                << "" << false;
        QTest::newRow("none: the variable is not used") << "none"
                                                        << "HTTP"
                                                        << "" << false;
    }
    void route() {
        QFETCH(QString, proxy);
        QFETCH(QString, http_proxy_variable);
        QFETCH(QString, no_proxy_variable);
        QFETCH(bool, proxied);
        // The destructor also runs when a failed check returns early or the download throws, so
        // the variables never leak into the next row.
        struct Restore {
            ~Restore() {
                ::unsetenv("http_proxy");
                ::unsetenv("no_proxy");
            }
        } restore;
        if (!http_proxy_variable.isEmpty())
            ::setenv("http_proxy", http_proxy->url().c_str(), 1);
        if (!no_proxy_variable.isEmpty())
            ::setenv("no_proxy", no_proxy_variable.toUtf8().constData(), 1);
        QTemporaryDir dir;
        DownloadRequest request;
        request.url = origin_url(false, false, 1000);
        request.folder = dir.path().toStdString();
        // The request has three states: proxy left unset follows the system's settings, a default
        // Proxy means a direct connection even if the variable is set, and a filled one names the
        // proxy with its bypass list.
        if (proxy == "none")
            request.proxy = qlr_http::Proxy{};
        else if (proxy != "system")
            request.proxy = qlr_http::Proxy{http_proxy->url(), "", "", proxy.toStdString()};
        start_download(request, {}, quick());
        QCOMPARE(read_all(dir.filePath("1000")), QByteArray::fromStdString(test_bytes(1000)));
        // The file is the same by either route, so only the proxy's log tells which one was taken.
        QCOMPARE(!http_proxy->passed().empty(), proxied);
    }

    // Logins the server asks for: Basic and Digest over ranged connections, from the request,
    // the URL or a netrc file; a wrong or missing one is the server's 401.
    void logins_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("how"); // "given", "url", "netrc", "none"
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status"); // 0: the file comes
        QTest::newRow("Basic") << "/basic/f.bin"
                               << "given" << SECRET << 0;
        QTest::newRow("Digest") << "/digest/f.bin"
                                << "given" << SECRET << 0;
        QTest::newRow("Basic in the URL") << "/basic/f.bin"
                                          << "url" << SECRET << 0;
        QTest::newRow("Digest in the URL") << "/digest/f.bin"
                                           << "url" << SECRET << 0;
        QTest::newRow("Digest from netrc") << "/digest/f.bin"
                                           << "netrc" << SECRET << 0;
        QTest::newRow("Basic, wrong password") << "/basic/f.bin"
                                               << "given"
                                               << "nope" << 401;
        QTest::newRow("Digest, wrong password") << "/digest/f.bin"
                                                << "given"
                                                << "nope" << 401;
        QTest::newRow("no login") << "/digest/f.bin"
                                  << "none"
                                  << "" << 401;
    }
    void logins() {
        QFETCH(QString, path);
        QFETCH(QString, how);
        QFETCH(QString, password);
        QFETCH(int, status);
        // The netrc file gets a directory of its own, apart from the download folder.
        QTemporaryDir dir, home;
        DownloadRequest request;
        request.url = login_server->url(path.toStdString());
        request.folder = dir.path().toStdString();
        request.connections = 4;
        if (how == "given") {
            request.login = {USER, password.toStdString()};
        } else if (how == "url") {
            // A colon or space cannot stand raw in the password part of a URL: "pa:ss w0rd"
            // becomes "pa%3Ass%20w0rd", and the engine has to decode it before it logs in.
            const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(password));
            request.url = "http://" + std::string(USER) + ":" + encoded.toStdString() + "@" +
                          request.url.substr(std::string("http://").size());
        } else if (how == "netrc") {
            QFile netrc(home.filePath(".netrc"));
            QVERIFY(netrc.open(QIODevice::WriteOnly));
            // netrc splits its words at blanks, so the password needs quotes to keep its space.
            netrc.write("machine 127.0.0.1 login " + QByteArray(USER) + " password \"" + password.toUtf8() +
                        "\"\n");
            // Closing writes out the buffered text; the engine opens the file by name afterwards.
            netrc.close();
            request.login.netrc = true;
            request.login.netrc_file = netrc.fileName().toStdString();
        }
        try {
            start_download(request, {}, quick());
            // Reached only when the download succeeded, so a row that expects 401 fails here.
            QCOMPARE(status, 0);
            QCOMPARE(read_all(dir.filePath("f.bin")), QByteArray::fromStdString(test_bytes(SIZE)));
            int let_in = 0;
            // Adds 1 for a request that was accepted and asked for a range; the unauthenticated
            // tries that Digest answers with a challenge do not count.
            for (const auto& s : login_server->seen())
                let_in += s.let_in && !s.range.empty();
            QVERIFY2(let_in >= 2, "the ranges carried the login");
        } catch (const TransferError& e) {
            QVERIFY2(status != 0, e.what());
            QCOMPARE(e.kind(), FailureKind::HttpStatus);
            QCOMPARE(int(e.failure().http_status), status);
        }
    }

    // A run cancelled half way through an authenticating proxy to a Digest server leaves saved
    // progress that holds the URL without its login and no password at all; the next run, given
    // the same proxy and login, continues through the proxy and ends exact.
    void resumed_run_keeps_no_secret() {
        http_proxy->require_login(USER, PROXY_SECRET);
        QTemporaryDir dir;
        // 8388608 bytes, or 512 buffers of the 16384 set below, so that plenty is left when the
        // cancel comes.
        const std::size_t size = 8 << 20;
        // A server of its own, since the shared one serves only SIZE bytes. It has to live through
        // both runs, because its port is part of the saved URL.
        auto big = std::make_unique<LoginFixture>(USER, SECRET, test_bytes(size));
        const std::string clean = big->url("/digest/big.bin");
        DownloadRequest request;
        request.url = "http://ann:" + QUrl::toPercentEncoding(SECRET).toStdString() + "@" +
                      clean.substr(std::string("http://").size());
        request.folder = dir.path().toStdString();
        request.connections = 4;
        request.proxy = proxy_for(Via::HttpProxy, true);
        // Atomic, so that the two callbacks may run on different threads.
        std::atomic<std::int64_t> done{0};
        Callbacks callbacks;
        callbacks.progress = [&](std::int64_t n) { done += n; };
        TransferOptions options = quick();
        options.io_buffer_size = 16384;
        // Cancels only once some bytes are counted; cancelling earlier could leave nothing to
        // resume from.
        options.is_cancelled = [&] { return done.load() > 0; };
        QVERIFY_THROWS_EXCEPTION(TransferCancelled, start_download(request, callbacks, options));

        const QString state =
            QString::fromStdString(state_path(dir.path().toStdString(), "big.bin").string());
        const std::string saved = file_text(state);
        QVERIFY2(!saved.empty(), "progress was saved");
        // The quotes make this a match of the whole saved value: a URL with "ann:...@" in it would
        // not contain the clean one between quotes.
        QVERIFY(saved.find("\"" + clean + "\"") != std::string::npos);
        const std::string files = all_files(dir.path());
        // The encoded piece is searched for too, because a URL saved with its login would hold
        // "pa%3Ass" and the plain secret would not match it.
        for (const char* secret : {SECRET, PROXY_SECRET, "pa%3Ass"})
            QVERIFY2(files.find(secret) == std::string::npos, secret);

        // Drops the first run's entries, so that the check below sees only the resumed one.
        http_proxy->clear();
        // done is still above zero, so the old callback would cancel the second run at once.
        options.is_cancelled = {};
        const DownloadResult result = start_download(request, {}, options);
        // A fresh start would also end with an exact file; only this shows that the saved bytes
        // were used.
        QVERIFY(result.resumed_from > 0);
        QCOMPARE(read_all(dir.filePath("big.bin")), QByteArray::fromStdString(test_bytes(size)));
        bool through = false;
        for (const auto& p : http_proxy->passed())
            through = through || (!p.refused && p.target.rfind(clean.substr(0, 20), 0) == 0);
        QVERIFY2(through, "the resumed run went through the proxy");
        big.reset();
    }
};

// Guiless gives the tests a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestProxyLogin)
#include "test_proxy_login.moc"
