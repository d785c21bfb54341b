/*
 * Turns the outcome of one request into a decision and a wait. Transfer::failed_try fills an
 * Attempt and takes the failure kind from classify; Retries::after then acts on the action and
 * asks backoff_ms how long to pause. The functions here keep no state: the count of tries lives in
 * Retries.
 */
#include "download_engine/retries.h"

namespace download_engine {

Classified classify(const Attempt& a) {
    using E = qlr_http::ErrorKind;
    // Tested before proxy_failed, which would allow a retry once first contact is over.
    if (a.proxy_login)
        return {Action::Fail, FailureKind::ProxyLogin};
    if (a.proxy_failed)
        return {a.first_contact ? Action::Fail : Action::Retry, FailureKind::ProxyFailed};
    // Every error except None returns from this switch, so the status is judged only for a request
    // that had no transport error.
    switch (a.error) {
    case E::None:
        break;
    case E::HostNotFound:
        return {a.first_contact ? Action::Fail : Action::Retry, FailureKind::HostNotFound};
    case E::ConnectFailed:
        return {a.first_contact ? Action::Fail : Action::Retry, FailureKind::ConnectFailed};
    case E::TimedOut:
        return {Action::Retry, FailureKind::TimedOut};
    case E::ConnectionLost:
        return {Action::Retry, FailureKind::ConnectionLost};
    case E::BadUrl:
        return {Action::Fail, FailureKind::BadUrl};
    case E::ProtocolRefused:
        return {Action::Fail, a.https_only ? FailureKind::InsecureRedirect : FailureKind::BadUrl};
    case E::CertificateRefused:
        return {Action::Fail, FailureKind::Tls};
    case E::TlsFailed:
        return {Action::Retry, FailureKind::Tls};
    case E::TooManyRedirects:
        return {Action::Fail, FailureKind::Other};
    case E::Aborted:
    case E::Other:
        return {Action::Retry, FailureKind::Other};
    }
    const long s = a.status;
    // Must come before the s >= 500 test, which would otherwise catch 503 and never ask for fewer
    // connections.
    if (s == 429 || s == 503)
        return {a.others_running ? Action::FewerConnections : Action::Retry, FailureKind::HttpStatus};
    if (s == 408 || s >= 500)
        return {Action::Retry, FailureKind::HttpStatus};
    if (s >= 400)
        return {Action::Fail, FailureKind::HttpStatus};
    if (a.short_body)
        return {Action::Retry, FailureKind::ConnectionLost};
    return {Action::Retry, FailureKind::Other};
}

std::int64_t backoff_ms(int tries, std::int64_t retry_after_ms) {
    if (retry_after_ms >= 0)
        return retry_after_ms; // the server's own word
    // The clamp keeps the shift valid for any count: tries 1 gives 1 s, tries 4 gives 8 s, and
    // from tries 6 on 32 is cut to 30 s.
    const int shift = std::clamp(tries - 1, 0, 5);
    return std::min<std::int64_t>(std::int64_t(1) << shift, 30) * 1000;
}

std::int64_t retry_after_ms(std::int64_t seconds) {
    // 0 stays 0, an immediate retry, while 61 becomes -1 and leaves the wait to backoff_ms.
    return seconds >= 0 && seconds <= 60 ? seconds * 1000 : -1;
}

} // namespace download_engine
