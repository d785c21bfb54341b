#include "http/http_client.h"

#include <curl/curl.h>

#include "common/ascii_text.h"
#include "common/hex.h"
#include "http/connection_pool.h"
#include "http/shared_tls.h"
#include "http/stall_watch.h"

#ifdef _WIN32
#include "http/system_trust.h"

#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <optional>

namespace qlr_http {

namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::int64_t length_of(const std::string& text) {
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    return std::stoll(text);
}

// What the callbacks of one perform share. Exceptions never cross libcurl: a callback that throws
// ends the request and the exception is rethrown after it.
struct Call {
    const Request* request = nullptr;
    CURL* curl = nullptr;
    Response response;
    bool response_reported = false;
    bool aborted = false;
    bool stalled = false;
    StallWatch stall{std::chrono::milliseconds(0)};
    std::exception_ptr failure;

    bool abort_requested() {
        if (request->should_abort && request->should_abort()) {
            aborted = true;
            return true;
        }
        return false;
    }

    // The headers of a response are complete: report them unless libcurl goes on to a redirect, a
    // login, or this was an interim (1xx) answer.
    bool headers_done() {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        response.status = status;
        if (status < 200)
            return true;
        if (status >= 300 && status < 400 && response.has("location"))
            return true;
        // A challenge libcurl may answer with the login it holds: the answer to that comes next.
        // Should it be the last, its body or the end of the request reports it.
        if ((status == 401 && !request->login.empty()) || (status == 407 && !request->proxy.url.empty()))
            return true;
        return report_response();
    }

    bool report_response() {
        if (response_reported)
            return true;
        response_reported = true;
        char* url = nullptr;
        curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
        response.effective_url = url ? url : "";
        response.content_length = length_of(response.get("content-length"));
        if (request->on_response && !request->on_response(response)) {
            aborted = true;
            return false;
        }
        return true;
    }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* call = static_cast<Call*>(user);
    const std::string line(data, size * count);
    try {
        if (line.rfind("HTTP/", 0) == 0) {
            call->response.headers.clear();
        } else if (line == "\r\n" || line == "\n") {
            if (!call->headers_done())
                return 0;
        } else if (const auto colon = line.find(':'); colon != std::string::npos) {
            call->response.headers[ascii_lower(ascii_trim(line.substr(0, colon)))] =
                ascii_trim(line.substr(colon + 1));
        }
    } catch (...) {
        call->failure = std::current_exception();
        return 0;
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* call = static_cast<Call*>(user);
    const size_t bytes = size * count;
    try {
        if (call->abort_requested())
            return CURL_WRITEFUNC_ERROR;
        if (!call->response_reported && !call->report_response())
            return CURL_WRITEFUNC_ERROR;
        if (call->request->on_data && !call->request->on_data(data, bytes)) {
            call->aborted = true;
            return CURL_WRITEFUNC_ERROR;
        }
    } catch (...) {
        call->failure = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    // Time spent inside on_data (writing, a rate limit) counts as data, not as a stall.
    call->stall.data(std::chrono::steady_clock::now());
    return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* call = static_cast<Call*>(user);
    if (call->abort_requested())
        return 1;
    if (call->request->on_tick) {
        try {
            call->request->on_tick();
        } catch (...) {
            call->failure = std::current_exception();
            return 1;
        }
    }
    if (call->stall.stalled(std::chrono::steady_clock::now())) {
        call->stalled = true;
        return 1;
    }
    return 0;
}

std::string stall_text(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    const std::string amount =
        ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms";
    return "Operation timed out: no data received for " + amount;
}

int on_socket(void* user, curl_socket_t socket, curlsocktype purpose) {
    const auto* request = static_cast<const Request*>(user);
    if (purpose == CURLSOCKTYPE_IPCXN && request->receive_buffer > 0) {
        const int size = static_cast<int>(request->receive_buffer);
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
    }
    return CURL_SOCKOPT_OK;
}

bool proxy_in_play(const Request& request) {
    return !request.proxy.url.empty() && !bypasses(request.proxy.bypass, host_of(request.url));
}

// The proxy and the server's login of a request; true when the request's own host goes through the
// proxy. Set after every reset: an empty proxy also keeps libcurl from reading the *_proxy variables.
bool set_route(CURL* c, const Request& request) {
    const Proxy& proxy = request.proxy;
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.url.c_str());
    if (!proxy.url.empty()) {
        // libcurl checks the bypass list again for every host a redirect leads to.
        curl_easy_setopt(c, CURLOPT_NOPROXY, proxy.bypass.c_str());
        if (!proxy.user.empty()) {
            curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
            curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
        }
        curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
        // An https proxy's certificate is checked as strictly as a server's.
        curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
        if (!request.ca_file.empty())
            curl_easy_setopt(c, CURLOPT_PROXY_CAINFO, request.ca_file.c_str());
    }
    const Login& login = request.login;
    if (!login.user.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, login.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, login.password.c_str());
    } else if (login.netrc) {
        curl_easy_setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
        if (!login.netrc_file.empty())
            curl_easy_setopt(c, CURLOPT_NETRC_FILE, login.netrc_file.c_str());
    }
    if (!login.empty())
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    return proxy_in_play(request);
}

void read_proxy_outcome(CURL* c, CURLcode code, Result& result) {
    long connect_code = 0;
    curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    result.proxy_status = connect_code;
    long socks = CURLPX_OK;
    curl_easy_getinfo(c, CURLINFO_PROXY_ERROR, &socks);
    // Only a proxy answers 407, to a plain request or to the tunnel's CONNECT.
    result.proxy_login_refused = result.response.status == 407 || connect_code == 407 ||
                                 socks == CURLPX_USER_REJECTED || socks == CURLPX_NO_AUTH;
    const bool tunnel_refused = connect_code >= 300;
    result.proxy_failed = result.proxy_login_refused || tunnel_refused ||
                          code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_PROXY ||
                          (code == CURLE_COULDNT_CONNECT && connect_code == 0);
}

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

struct Session::Impl {
    CURL* curl = nullptr; // taken at the first request: a waiting connection to its server, or new
    std::string key;      // what the last request's connection depends on
    bool keep = false;
};

Session::Session() : _impl(std::make_unique<Impl>()) {
    global_init();
}

Session::~Session() {
    if (!_impl->curl)
        return;
    if (_impl->keep)
        detail::ConnectionPool::put(_impl->curl, _impl->key);
    else
        curl_easy_cleanup(_impl->curl);
}

void Session::keep_connection() {
    _impl->keep = true;
}

ConnectionReuse::ConnectionReuse() {
    detail::ConnectionPool::hold();
}

ConnectionReuse::~ConnectionReuse() {
    detail::ConnectionPool::release();
}

Result Session::perform(const Request& request) {
    Result result;
    result.host = host_of(request.url);
    _impl->key = detail::ConnectionPool::key_of(request);
    if (!_impl->curl) {
        _impl->curl = detail::ConnectionPool::take(_impl->key);
        if (!_impl->curl && (_impl->curl = curl_easy_init()))
            detail::SharedTls::join(_impl->curl);
    }
    CURL* c = _impl->curl;
    if (!c) {
        result.error = "Could not start an HTTP request";
        return result;
    }
    // A reset keeps the live connection, so the next request to the same server reuses it.
    curl_easy_reset(c);
    Call call;
    call.request = &request;
    call.curl = c;
    call.stall = StallWatch(request.stall_timeout);
    char error[CURL_ERROR_SIZE] = {};
    const char* protocols = request.https_only ? "https" : "http,https";

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 20L);
    // Certificates are always verified; these are libcurl's defaults, stated so nobody turns them off.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    std::optional<detail::SharedTls::SystemStore> system_store;
    if (request.ca_file.empty())
        system_store.emplace(c);
    else
        curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
#ifdef _WIN32
    // Verify against the system's certificate store: no bundle file ships with the program. With
    // an extra trust anchor file libcurl checks the chain against that file itself.
    curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    detail::SystemTrustCheck trust;
    if (request.ca_file.empty())
        trust.attach(c);
#endif
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, request.fail_on_error_status ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
    if (request.http_1_1)
        curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (request.buffer_size > 0)
        curl_easy_setopt(
            c, CURLOPT_BUFFERSIZE,
            static_cast<long>(std::clamp<std::size_t>(request.buffer_size, 1024, CURL_MAX_READ_SIZE)));
    if (request.timeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    if (request.connect_timeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    if (request.stall_timeout.count() > 0) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(
            c, CURLOPT_LOW_SPEED_TIME,
            static_cast<long>(std::max<long long>(1, (request.stall_timeout.count() + 999) / 1000)));
    }
    switch (request.method) {
    case Request::Method::Head:
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        break;
    case Request::Method::Post:
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        break;
    case Request::Method::Get:
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        break;
    }
    if (request.post_body) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.post_body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.post_body->size()));
    }
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const std::string& h : request.headers) {
        curl_slist* next = curl_slist_append(headers.get(), h.c_str());
        if (next) {
            headers.release();
            headers.reset(next);
        }
    }
    if (headers)
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    const bool via_proxy = set_route(c, request);
    if (request.receive_buffer > 0) {
        curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, on_socket);
        curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, const_cast<Request*>(&request));
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &call);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &call);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &call);

    CURLcode code = curl_easy_perform(c);
    // The options point into this frame; none may outlive it.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
#ifdef _WIN32
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, nullptr);
    if (!trust.failure().empty()) {
        // A refused certificate is a certificate failure, not an abort by the caller.
        code = CURLE_PEER_FAILED_VERIFICATION;
        std::snprintf(error, sizeof error, "%s", trust.failure().c_str());
    }
#endif
    if (call.failure)
        std::rethrow_exception(call.failure);
    if (!call.response_reported && code == CURLE_OK)
        call.report_response(); // a body-less answer: HEAD, 204, an empty body
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    call.response.status = status;
    result.response = std::move(call.response);
    result.ok = code == CURLE_OK;
    result.aborted = call.aborted && !call.stalled;
    result.stalled = call.stalled;
    result.kind = result.stalled   ? ErrorKind::TimedOut
                  : result.aborted ? ErrorKind::Aborted
                                   : error_kind_of(static_cast<int>(code));
    result.protocol_refused = result.kind == ErrorKind::ProtocolRefused;
    if (result.response.has("retry-after")) {
        curl_off_t seconds = 0;
        curl_easy_getinfo(c, CURLINFO_RETRY_AFTER, &seconds);
        // libcurl says 0 for a value it cannot read and a negative count for a date gone by.
        if (seconds > 0)
            result.retry_after_s = static_cast<std::int64_t>(seconds);
    }
    if (via_proxy)
        read_proxy_outcome(c, code, result);
    if (!result.ok) {
        if (call.stalled)
            result.error = stall_text(request.stall_timeout);
        else
            result.error = ascii_trim(error[0] ? std::string(error) : std::string(curl_easy_strerror(code)));
    }
    return result;
}

ErrorKind error_kind_of(int curl_code) {
    switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_OK:
        return ErrorKind::None;
    case CURLE_COULDNT_RESOLVE_HOST:
        return ErrorKind::HostNotFound;
    case CURLE_COULDNT_CONNECT:
        return ErrorKind::ConnectFailed;
    case CURLE_OPERATION_TIMEDOUT:
        return ErrorKind::TimedOut;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return ErrorKind::ConnectionLost;
    case CURLE_URL_MALFORMAT:
        return ErrorKind::BadUrl;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ErrorKind::ProtocolRefused;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
        return ErrorKind::CertificateRefused;
    case CURLE_SSL_CONNECT_ERROR:
        return ErrorKind::TlsFailed;
    case CURLE_TOO_MANY_REDIRECTS:
        return ErrorKind::TooManyRedirects;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
        return ErrorKind::Aborted;
    default:
        return ErrorKind::Other;
    }
}

Result perform(const Request& request) {
    Session session;
    return session.perform(request);
}

namespace {

std::string percent_decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
            hex_digit_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The parts of "scheme://[userinfo@]authority[/rest]": the userinfo, and the URL without it.
struct Authority {
    std::string scheme; // lower case
    bool has_login = false;
    std::string userinfo; // as written, still encoded
    std::string host_port;
    std::string without_login;
};

std::optional<Authority> split_authority(const std::string& url) {
    const auto sep = url.find("://");
    if (sep == std::string::npos || sep == 0)
        return std::nullopt;
    Authority a;
    a.scheme = ascii_lower(url.substr(0, sep));
    const std::size_t start = sep + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    std::string authority = url.substr(start, end - start);
    const auto at = authority.rfind('@');
    if (at != std::string::npos) {
        a.has_login = true;
        a.userinfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
    }
    a.host_port = authority;
    a.without_login = url.substr(0, start) + authority + url.substr(end);
    return a;
}

} // namespace

UrlLogin split_url_login(const std::string& url) {
    UrlLogin out{url, {}, {}};
    const auto a = split_authority(url);
    if (!a || (a->scheme != "http" && a->scheme != "https") || !a->has_login)
        return out;
    const auto colon = a->userinfo.find(':');
    out.user = percent_decoded(a->userinfo.substr(0, colon));
    if (colon != std::string::npos)
        out.password = percent_decoded(a->userinfo.substr(colon + 1));
    out.url = a->without_login;
    return out;
}

std::optional<Proxy> parse_proxy(const std::string& text) {
    std::string t = ascii_trim(text);
    if (t.empty() || t.find_first_of(" \t\r\n") != std::string::npos)
        return std::nullopt;
    if (t.find("://") == std::string::npos)
        t = "http://" + t;
    auto a = split_authority(t);
    if (!a)
        return std::nullopt;
    static const char* const schemes[] = {"http", "https", "socks5h", "socks5", "socks4a", "socks4"};
    if (std::none_of(std::begin(schemes), std::end(schemes), [&](const char* s) { return a->scheme == s; }))
        return std::nullopt;
    // Nothing but an optional "/" after the host: a proxy address has no path.
    const std::size_t start = t.find("://") + 3;
    const std::size_t end = std::min(t.find_first_of("/?#", start), t.size());
    if (t.substr(end) != "" && t.substr(end) != "/")
        return std::nullopt;
    std::string host = a->host_port;
    std::string port;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        port = host.substr(close + 1);
        host = host.substr(0, close + 1);
        if (!port.empty() && port.front() != ':')
            return std::nullopt;
        if (!port.empty())
            port = port.substr(1);
    } else if (const auto colon = host.rfind(':'); colon != std::string::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    if (host.empty() || (host.front() != '[' && host.find_first_of("@:/") != std::string::npos))
        return std::nullopt;
    if (!port.empty() &&
        (port.size() > 5 ||
         !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
         std::stoi(port) < 1 || std::stoi(port) > 65535))
        return std::nullopt;
    Proxy p;
    p.url = a->scheme + "://" + host + (port.empty() ? "" : ":" + port);
    if (!a->userinfo.empty()) {
        const auto colon = a->userinfo.find(':');
        p.user = percent_decoded(a->userinfo.substr(0, colon));
        if (colon != std::string::npos)
            p.password = percent_decoded(a->userinfo.substr(colon + 1));
    }
    return p;
}

bool bypasses(const std::string& bypass, const std::string& host) {
    const std::string h = ascii_lower(host);
    std::size_t start = 0;
    while (start <= bypass.size()) {
        const std::size_t end = std::min(bypass.find(',', start), bypass.size());
        std::string entry = ascii_lower(ascii_trim(bypass.substr(start, end - start)));
        start = end + 1;
        if (entry == "*")
            return true;
        while (!entry.empty() && entry.front() == '.')
            entry.erase(entry.begin());
        if (entry.empty() || h.empty())
            continue;
        if (h == entry ||
            (h.size() > entry.size() && h.compare(h.size() - entry.size(), entry.size(), entry) == 0 &&
             h[h.size() - entry.size() - 1] == '.'))
            return true;
    }
    return false;
}

namespace {

// The parts of a URL libcurl reads (any scheme: a socks5h proxy's address has a host too); empty
// texts when it reads none.
std::vector<std::string> url_parts(const std::string& url,
                                   std::initializer_list<std::pair<CURLUPart, unsigned>> parts) {
    global_init();
    std::vector<std::string> out(parts.size());
    CURLU* u = curl_url();
    if (!u)
        return out;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        std::size_t i = 0;
        for (const auto& [part, flags] : parts) {
            char* text = nullptr;
            if (curl_url_get(u, part, &text, flags) == CURLUE_OK && text) {
                out[i] = text;
                curl_free(text);
            }
            ++i;
        }
    }
    curl_url_cleanup(u);
    return out;
}

} // namespace

std::string host_of(const std::string& url) {
    return url_parts(url, {{CURLUPART_HOST, 0}})[0];
}

std::string origin_of(const std::string& url) {
    const auto p =
        url_parts(url, {{CURLUPART_SCHEME, 0}, {CURLUPART_HOST, 0}, {CURLUPART_PORT, CURLU_DEFAULT_PORT}});
    if (p[0].empty() || p[1].empty())
        return {};
    return ascii_lower(p[0] + "://" + p[1] + ":" + p[2]);
}

} // namespace qlr_http
