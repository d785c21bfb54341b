#include "http/system_trust.h"

#include "http/http_client.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winsock2.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <cstdio>
#include <memory>

namespace qlr_http::detail {

namespace {

const char* const PROBLEM = "SSL certificate problem: ";

// The URL's host as Windows compares it with the certificate: no brackets around an IPv6 address.
std::wstring host_of(CURL* easy) {
    const char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    std::string text = url ? qlr_http::host_of(url) : std::string();
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string hex(unsigned long code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", code);
    return text;
}

std::string chain_problem(DWORD status) {
    if (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN))
        return "the certificate does not chain to a trusted root";
    if (status & CERT_TRUST_IS_NOT_TIME_VALID)
        return "the certificate has expired or is not valid yet";
    if (status & CERT_TRUST_IS_REVOKED)
        return "the certificate has been revoked";
    if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
        return "the certificate is not meant for servers";
    return "the certificate chain is not valid (" + hex(status) + ")";
}

std::string verify(CURL* easy) {
    const char* scheme = nullptr;
    curl_easy_getinfo(easy, CURLINFO_SCHEME, &scheme);
    if (!scheme || _stricmp(scheme, "https") != 0)
        return {};
    curl_tlssessioninfo* session = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || !session ||
        session->backend != CURLSSLBACKEND_SCHANNEL || !session->internals)
        return std::string(PROBLEM) + "no TLS session to check";

    PCCERT_CONTEXT leaf = nullptr;
    if (QueryContextAttributesW(static_cast<CtxtHandle*>(session->internals), SECPKG_ATTR_REMOTE_CERT_CONTEXT,
                                &leaf) != SEC_E_OK ||
        !leaf)
        return std::string(PROBLEM) + "the server sent no certificate";
    std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)> leaf_guard(
        leaf, &CertFreeCertificateContext);

    // The server's intermediate certificates come with the leaf's own store.
    LPSTR server_use[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA chain_para{};
    chain_para.cbSize = sizeof chain_para;
    chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
    chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = server_use;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(nullptr, leaf, nullptr, leaf->hCertStore, &chain_para, 0, nullptr, &chain))
        return std::string(PROBLEM) + "no certificate chain could be built (" + hex(GetLastError()) + ")";
    std::unique_ptr<const CERT_CHAIN_CONTEXT, decltype(&CertFreeCertificateChain)> chain_guard(
        chain, &CertFreeCertificateChain);
    // wine's policy check below passes chains that end in an unknown root, so the chain's own
    // verdict is read first; these are failures on Windows as well.
    const DWORD fatal = CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_REVOKED |
                        CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_NOT_VALID_FOR_USAGE |
                        CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_CYCLIC | CERT_TRUST_IS_PARTIAL_CHAIN;
    if (chain->TrustStatus.dwErrorStatus & fatal)
        return PROBLEM + chain_problem(chain->TrustStatus.dwErrorStatus);

    std::wstring host = host_of(easy);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = host.data();
    CERT_CHAIN_POLICY_PARA policy_para{};
    policy_para.cbSize = sizeof policy_para;
    policy_para.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (host.empty() ||
        !CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy_para, &status))
        return std::string(PROBLEM) + "the certificate could not be checked";
    switch (static_cast<unsigned long>(status.dwError)) {
    case 0:
        return {};
    case static_cast<unsigned long>(CERT_E_CN_NO_MATCH):
        return std::string(PROBLEM) + "the certificate is not valid for this host";
    case static_cast<unsigned long>(CERT_E_UNTRUSTEDROOT):
    case static_cast<unsigned long>(CERT_E_CHAINING):
        return PROBLEM + chain_problem(CERT_TRUST_IS_UNTRUSTED_ROOT);
    case static_cast<unsigned long>(CERT_E_EXPIRED):
        return PROBLEM + chain_problem(CERT_TRUST_IS_NOT_TIME_VALID);
    default:
        return std::string(PROBLEM) + "the certificate was refused (" + hex(status.dwError) + ")";
    }
}

} // namespace

void SystemTrustCheck::attach(CURL* easy) {
    _easy = easy;
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &SystemTrustCheck::on_prerequest);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
}

// Runs once a connection is up (new or reused) and before anything is sent on it.
int SystemTrustCheck::on_prerequest(void* user, char*, char*, int, int) {
    auto* check = static_cast<SystemTrustCheck*>(user);
    check->_failure = verify(check->_easy);
    return check->_failure.empty() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

} // namespace qlr_http::detail
