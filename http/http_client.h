#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The one libcurl boundary of the program: every HTTP request of the transfer engine and of the
// update code goes through here, so the allowed protocols (http and https, redirects included),
// certificate checks (the system store on Windows), the user agent, the time-outs and the error
// texts are set in one place. Plain C++: a request is one options value, its outcome one result.
namespace qlr_http {

inline constexpr const char* DEFAULT_USER_AGENT = "QLR/2.4";

// The status line and headers of the response a request ended on (redirects followed).
struct Response {
    long status = 0;
    std::map<std::string, std::string> headers; // lower-case name -> value, trimmed
    std::string effective_url;                  // after redirects
    std::int64_t content_length = -1;           // -1: none announced

    bool has(const std::string& lower_name) const { return headers.count(lower_name) != 0; }
    std::string get(const std::string& lower_name) const {
        const auto it = headers.find(lower_name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// The way to the server: directly, or through a proxy. libcurl's own reading of the *_proxy
// variables is always off, so a request goes only where its caller decided (system_proxy() gives
// the system's choice).
struct Proxy {
    // "http://host:port", "https://host:port", "socks5h://host:port" (the proxy resolves names),
    // "socks5://host:port" (or socks4a, socks4); empty: directly. Never a login: see user.
    std::string url;
    std::string user; // the proxy's login; empty: none, or the one the url carries
    std::string password;
    // Hosts reached directly: comma-separated names, a leading dot for a whole domain, "*" for all.
    std::string bypass;

    bool operator==(const Proxy&) const = default;
};

// A proxy address as a user or a variable gives it ("proxy:3128", "socks5h://u:p@proxy:1080"): a
// scheme of http, https, socks5h, socks5, socks4a or socks4 (none means http) and a host with an optional
// port. The login it may carry moves to user and password, so `url` never holds a secret. Nothing when the
// text is no such address.
std::optional<Proxy> parse_proxy(const std::string& text);

// Whether `host` is reached directly under a bypass list (see Proxy::bypass).
bool bypasses(const std::string& bypass, const std::string& host);

// A server's login: the scheme the server asks for (Basic, Digest, ...; libcurl's CURLAUTH_ANY),
// sent only after it asked and only to the host of the request's own URL, never to a host a
// redirect leads to.
struct Login {
    std::string user; // empty: none, unless netrc finds one
    std::string password;
    bool netrc = false;     // without a user, the netrc file's entry for the host
    std::string netrc_file; // empty: ~/.netrc

    bool empty() const { return user.empty() && !netrc; }
    bool operator==(const Login&) const = default;
};

// A URL without the user name and password it may carry ("https://u:p@host/f" gives
// "https://host/f" and the login u/p, decoded). Other URLs come back as they are.
struct UrlLogin {
    std::string url;
    std::string user;
    std::string password;
};
UrlLogin split_url_login(const std::string& url);

struct Request {
    enum class Method { Get, Head, Post };
    std::string url;
    Method method = Method::Get;
    std::vector<std::string> headers; // "Name: value"; a User-Agent here replaces the default
    std::optional<std::string> post_body;
    std::string ca_file;                          // an extra trust anchor file; empty: the system's store
    bool https_only = false;                      // also for every redirect
    std::chrono::milliseconds timeout{0};         // the whole request; 0: no limit
    std::chrono::milliseconds connect_timeout{0}; // 0: libcurl's default
    std::chrono::milliseconds stall_timeout{0};   // no data for this long ends it; 0: never
    bool fail_on_error_status = true;             // a status of 400 or more is a failure
    bool http_1_1 = false;                        // one request per connection, as ranges want
    std::size_t buffer_size = 0;                  // bytes per read; 0: libcurl's default
    // The socket's receive buffer for a new connection (0: the system's, which grows as it likes).
    // A small one keeps a rate limit honest on the wire: the system would otherwise take in
    // megabytes ahead of a reader that waits.
    std::size_t receive_buffer = 0;
    std::string user_agent = DEFAULT_USER_AGENT;
    Proxy proxy;
    Login login;
    // Called once the headers of the final response are in, before its body; false ends the
    // request (aborted).
    std::function<bool(const Response&)> on_response;
    // Receives the body; false ends the request (aborted). None: the body is dropped.
    std::function<bool(const char* data, std::size_t size)> on_data;
    // Asked while the request waits and at every progress report; true ends it (aborted).
    std::function<bool()> should_abort;
    // Called at every progress report, also while no data comes (at least once a second).
    std::function<void()> on_tick;
};

// What ended a request that failed, in this boundary's own terms: libcurl's codes go no further.
enum class ErrorKind {
    None,               // it succeeded
    HostNotFound,       // the name did not resolve
    ConnectFailed,      // no connection could be made
    TimedOut,           // setting up, or a wait for data, took too long (a stall included)
    ConnectionLost,     // the connection broke, or ended before the body did
    BadUrl,             // not an address libcurl can read
    ProtocolRefused,    // a protocol not allowed, in the address or in a redirect
    CertificateRefused, // the server's certificate did not pass, or the trust store is unusable
    TlsFailed,          // the secure connection could not be set up; a new try may pass
    TooManyRedirects,
    Aborted, // ended by should_abort, on_response or on_data
    Other,
};

// The kind of a libcurl result code (a CURLcode).
ErrorKind error_kind_of(int curl_code);

struct Result {
    bool ok = false;
    bool aborted = false;          // ended by should_abort, on_response or on_data
    bool stalled = false;          // ended by stall_timeout
    bool protocol_refused = false; // the address or a redirect used a protocol not allowed
    ErrorKind kind = ErrorKind::None;
    // The final response's Retry-After in seconds from now, as libcurl read it (a number or an
    // HTTP date); -1 when it names no time ahead.
    std::int64_t retry_after_s = -1;
    // The proxy could not be used: not reached, or it turned the request away (proxy_status).
    bool proxy_failed = false;
    bool proxy_login_refused = false; // the proxy refused its login, or asked for one it was not given
    long proxy_status = 0;            // the HTTP proxy's status to the tunnel request (CONNECT)
    Response response;
    std::string host;  // the host name of the request's URL
    std::string error; // the failure's text when !ok
};

// One connection's worth of state: requests made through the same session reuse its connection
// while the server keeps it open. An ended session closes its connection, unless it was told to
// keep it. Not shared between threads.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Result perform(const Request& request);

    // When this session ends, its connection (while the server keeps it open) waits for a later
    // session of the process whose first request goes to the same server with the same trust,
    // receive buffer and proxy; that session then needs no new connection or handshake. For a
    // connection that ended its work normally: a batch of downloads from one server then runs
    // over the connections of the first ones, as a browser's would. Kept only while a
    // ConnectionReuse lives, and 30 s at most.
    void keep_connection();

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

// While one of these lives (the engine holds one for each download it runs), connections that
// ended sessions kept wait for later sessions; when the last one ends they are closed, so a
// program between downloads holds no idle connections.
class ConnectionReuse {
public:
    ConnectionReuse();
    ~ConnectionReuse();
    ConnectionReuse(const ConnectionReuse&) = delete;
    ConnectionReuse& operator=(const ConnectionReuse&) = delete;
};

// A request on a session of its own.
Result perform(const Request& request);

// The host part of an http(s) URL, or empty.
std::string host_of(const std::string& url);
// "scheme://host:port" of a URL (the port as given or the scheme's own), lower case; empty when it
// is none: what a browser's session belongs to.
std::string origin_of(const std::string& url);

} // namespace qlr_http
