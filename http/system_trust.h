#pragma once
#ifdef _WIN32
#include <curl/curl.h>

#include <string>

namespace qlr_http::detail {

// Checks the server certificate of every HTTPS connection against the Windows certificate store
// (a chain to a trusted root, meant for servers, valid for the URL's host) before a request is
// sent on it. Schannel checks the same on Windows itself, but wine's Schannel takes any
// certificate, so without this a program run under wine would trust every server.
class SystemTrustCheck {
public:
    // Installs the check on `easy`, which must not outlive this object's use by curl.
    void attach(CURL* easy);
    // Why the check refused the connection ("SSL certificate problem: ..."); empty when it did not.
    const std::string& failure() const { return _failure; }

private:
    static int on_prerequest(void* user, char*, char*, int, int);
    CURL* _easy = nullptr;
    std::string _failure;
};

} // namespace qlr_http::detail
#endif
