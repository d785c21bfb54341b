#pragma once
#include "http/http_client.h"

#include <functional>
#include <optional>
#include <string>

// The proxy the system names for a URL, for downloads whose user chose "the system's proxy".
namespace qlr_http {

// The *_proxy variables first, on every system, by curl's rules (a user who set them means them);
// then the system's own settings: on Windows the user's Internet settings with their automatic
// configuration script (PAC) and auto-detect, through WinHTTP; elsewhere what the lookup given to
// set_desktop_proxy_lookup() reports (QLR: the desktop's settings as Qt sees them). Otherwise
// directly. May block while a PAC script is fetched and run: call it off the GUI thread.
Proxy system_proxy(const std::string& url);

// Installed once at start by a program that can read the desktop's settings; nothing means direct.
using ProxyLookup = std::function<std::optional<Proxy>(const std::string& url)>;
void set_desktop_proxy_lookup(ProxyLookup lookup);

// The way the program's own requests go (the update check, the ping): the proxy last given here
// (an empty url: directly), or the system's while none was given.
void set_program_proxy(std::optional<Proxy> proxy);
Proxy program_proxy(const std::string& url);

// The variables' answer for `url`: nothing when no variable names a proxy for its scheme (then the
// system's settings decide). http_proxy is read in lower case only, as curl does: HTTP_PROXY can
// be set by a CGI request's header. https_proxy, all_proxy and no_proxy in either case.
std::optional<Proxy> proxy_from_environment(const std::string& url,
                                            const std::function<std::string(const char* name)>& variable);

// A proxy list of the Windows Internet settings or of a PAC answer ("host:port",
// "http=a:80;https=b:443", "socks=c:1080", "DIRECT") and its bypass list ("<local>;*.corp;10.*")
// applied to `url`: the proxy it names for the URL's scheme, or directly.
Proxy proxy_from_windows_list(const std::string& list, const std::string& bypass, const std::string& url);

} // namespace qlr_http
