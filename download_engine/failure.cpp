#include "download_engine/failure.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <ctime>

namespace download_engine {

const char* failure_kind_key(FailureKind kind) {
    switch (kind) {
    case FailureKind::HttpStatus:
        return "http_status";
    case FailureKind::HostNotFound:
        return "host_not_found";
    case FailureKind::ConnectFailed:
        return "connect_failed";
    case FailureKind::TimedOut:
        return "timed_out";
    case FailureKind::ConnectionDropped:
        return "connection_dropped";
    case FailureKind::ShortBody:
        return "short_body";
    case FailureKind::TlsError:
        return "tls_error";
    case FailureKind::BadUrl:
        return "bad_url";
    case FailureKind::DiskFull:
        return "disk_full";
    case FailureKind::DiskError:
        return "disk_error";
    case FailureKind::FileChanged:
        return "file_changed";
    case FailureKind::RangeRefused:
        return "range_refused";
    case FailureKind::UserCancelled:
        return "user_cancelled";
    case FailureKind::ProxyLogin:
        return "proxy_login";
    case FailureKind::ProxyFailed:
        return "proxy_failed";
    case FailureKind::Other:
        break;
    }
    return "other";
}

Classified classify(const Attempt& a) {
    if (a.proxy_login)
        return {Action::Fail, FailureKind::ProxyLogin};
    if (a.proxy_failed)
        return {a.first_contact ? Action::Fail : Action::Retry, FailureKind::ProxyFailed};
    if (a.stalled)
        return {Action::Retry, FailureKind::TimedOut};
    if (a.curl_code != CURLE_OK) {
        switch (a.curl_code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return {a.first_contact ? Action::Fail : Action::Retry, FailureKind::HostNotFound};
        case CURLE_COULDNT_CONNECT:
            return {a.first_contact ? Action::Fail : Action::Retry, FailureKind::ConnectFailed};
        case CURLE_OPERATION_TIMEDOUT:
            return {Action::Retry, FailureKind::TimedOut};
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return {Action::Retry, FailureKind::ConnectionDropped};
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return {Action::Fail, FailureKind::BadUrl};
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
            return {Action::Fail, FailureKind::TlsError};
        case CURLE_SSL_CONNECT_ERROR:
            return {Action::Retry, FailureKind::TlsError};
        case CURLE_TOO_MANY_REDIRECTS:
            return {Action::Fail, FailureKind::Other};
        default:
            return {Action::Retry, FailureKind::Other};
        }
    }
    const long s = a.status;
    if (s == 429 || s == 503)
        return {a.others_running ? Action::FewerConnections : Action::Retry, FailureKind::HttpStatus};
    if (s == 408 || s >= 500)
        return {Action::Retry, FailureKind::HttpStatus};
    if (s >= 400)
        return {Action::Fail, FailureKind::HttpStatus};
    if (a.short_body)
        return {Action::Retry, FailureKind::ShortBody};
    return {Action::Retry, FailureKind::Other};
}

std::int64_t backoff_ms(int tries, std::int64_t retry_after_ms, std::int64_t unit_ms) {
    if (retry_after_ms >= 0)
        return retry_after_ms; // the server's own word, in real time
    const int shift = std::clamp(tries - 1, 0, 5);
    return std::min<std::int64_t>(std::int64_t(1) << shift, 30) * unit_ms;
}

namespace {

// "Sun, 06 Nov 1994 08:49:37 GMT", the one date form servers send today.
std::int64_t parse_http_date(const std::string& text) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int day = 0, year = 0, h = 0, m = 0, s = 0;
    char month[4] = {};
    const auto comma = text.find(',');
    const std::string rest = comma == std::string::npos ? text : text.substr(comma + 1);
    if (std::sscanf(rest.c_str(), " %d %3s %d %d:%d:%d", &day, month, &year, &h, &m, &s) != 6)
        return -1;
    int mon = -1;
    for (int i = 0; i < 12; ++i)
        if (std::string(month) == months[i])
            mon = i;
    if (mon < 0 || day < 1 || day > 31 || year < 1970)
        return -1;
    // Days since the epoch by the civil calendar, so no time-zone function is involved.
    const int y = year - (mon < 2 ? 1 : 0);
    const int era = y / 400;
    const int yoe = y - era * 400;
    const int mp = (mon + 10) % 12; // months counted from March
    const int doy = (153 * mp + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    return days * 86400 + h * 3600 + m * 60 + s;
}

} // namespace

std::int64_t parse_retry_after(const std::string& value, std::int64_t now_unix) {
    std::string v = value;
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back())))
        v.pop_back();
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front())))
        v.erase(v.begin());
    if (v.empty())
        return -1;
    std::int64_t seconds = -1;
    if (std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        seconds = v.size() > 6 ? 1000000 : std::stoll(v);
    } else {
        const std::int64_t at = parse_http_date(v);
        if (at < 0)
            return -1;
        seconds = std::max<std::int64_t>(0, at - now_unix);
    }
    return seconds > 60 ? -1 : seconds * 1000;
}

} // namespace download_engine
