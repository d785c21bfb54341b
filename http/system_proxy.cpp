/*
 * Decides which proxy, if any, a request to a URL goes through. program_proxy takes the choice set
 * for the whole program first, and without one asks system_proxy, which tries the environment
 * variables, then the Windows settings or, on other systems, the registered desktop lookup. The
 * first source with an answer ends the search, and a Proxy with an empty url is an answer too: go
 * directly. The program's choice and the lookup are process-wide and share one mutex, held here
 * just long enough to read or replace them.
 */
#include "http/system_proxy.h"

#include "common/ascii_text.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winhttp.h>
#endif

namespace qlr_http {

namespace {

std::mutex& lookup_mutex() {
    static std::mutex m;
    return m;
}
ProxyLookup& desktop_lookup() {
    static ProxyLookup lookup;
    return lookup;
}

// Empty for a text without "://". In proxy_from_environment such a URL matches neither scheme, so
// just the all_proxy names are read.
std::string scheme_of(const std::string& url) {
    const auto sep = url.find("://");
    return sep == std::string::npos ? std::string() : ascii_lower(url.substr(0, sep));
}

std::vector<std::string> split_any(const std::string& text, const char* separators) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        // The cap at text.size() matters at the last piece: npos + 1 would wrap to 0 and the loop
        // would start over. Separators in a row give no empty entries, so "a; b" split at "; " is
        // "a" and "b".
        const std::size_t end = std::min(text.find_first_of(separators, start), text.size());
        if (end > start)
            out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// A Windows bypass entry: "*" wildcards, case-insensitive, against the whole host.
bool wildcard_match(const std::string& pattern, const std::string& text) {
    // `star` is the place of the last "*" in the pattern, `mark` the end of the text it has taken
    // so far. "*.corp" against "a.b.corp" first pairs the dot after "a", fails at "b", and goes on
    // from there until the second dot fits.
    std::size_t p = 0, t = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == text[t] || pattern[p] == '?')) {
            ++p, ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string::npos) {
            // A mismatch after a star: the star takes one more character and the pattern resumes
            // right behind it.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // Stars left at the end match nothing at all, so "corp*" fits "corp".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool windows_bypassed(const std::string& bypass, const std::string& host) {
    const std::string h = ascii_lower(host);
    for (std::string entry : split_any(bypass, "; ,\t\r\n")) {
        entry = ascii_lower(entry);
        if (entry == "<local>") {
            // A plain name of the local network: no dot at all.
            if (!h.empty() && h.find_first_of(".:") == std::string::npos)
                return true;
            continue;
        }
        // "http://*.corp" names the scheme as well; the host part decides here.
        if (const auto sep = entry.find("://"); sep != std::string::npos)
            entry = entry.substr(sep + 3);
        if (wildcard_match(entry, h))
            return true;
    }
    return false;
}

#ifdef _WIN32
// Two calls: the first measures, the second fills. The length is passed explicitly, so no
// terminator is counted; empty text returns early because the API fails on a length of 0.
std::wstring widen(const std::string& s) {
    if (s.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(const wchar_t* w) {
    if (!w || !*w)
        return {};
    const int length = static_cast<int>(wcslen(w));
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, length, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, length, s.data(), n, nullptr, nullptr);
    return s;
}

// Frees the strings WinHTTP hands over.
struct GlobalText {
    // Must not be copied: both copies would free the same string.
    wchar_t* text = nullptr;
    ~GlobalText() {
        if (text)
            GlobalFree(text);
    }
};

// The user's Internet settings: the script (given or found by auto-detect) decides first; when it
// cannot be fetched or run, the fixed proxy of the same settings.
Proxy windows_proxy(const std::string& url) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&ie))
        return {};
    // Owned from here on, so every return below frees all three.
    GlobalText auto_url{ie.lpszAutoConfigUrl}, fixed{ie.lpszProxy}, fixed_bypass{ie.lpszProxyBypass};
    if (ie.fAutoDetect || auto_url.text) {
        HINTERNET session = WinHttpOpen(L"QLR", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                        WINHTTP_NO_PROXY_BYPASS, 0);
        if (session) {
            WINHTTP_AUTOPROXY_OPTIONS options{};
            if (auto_url.text) {
                options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
                options.lpszAutoConfigUrl = auto_url.text;
            }
            if (ie.fAutoDetect) {
                options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
                options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
            }
            options.fAutoLogonIfChallenged = TRUE;
            WINHTTP_PROXY_INFO info{};
            const std::wstring wide_url = widen(url);
            const bool answered = WinHttpGetProxyForUrl(session, wide_url.c_str(), &options, &info);
            // `info` starts zeroed, so these hold null when the lookup failed and filled nothing
            // in.
            GlobalText list{info.lpszProxy}, bypass{info.lpszProxyBypass};
            WinHttpCloseHandle(session);
            // An answer is final even when it names no proxy: the request then goes directly, and
            // the fixed proxy is not consulted.
            if (answered) {
                if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && list.text)
                    return proxy_from_windows_list(narrow(list.text), narrow(bypass.text), url);
                return {};
            }
        }
    }
    if (fixed.text)
        return proxy_from_windows_list(narrow(fixed.text), narrow(fixed_bypass.text), url);
    return {};
}
#endif

} // namespace

// Nothing means the variables decide nothing and the caller asks its next source; a default Proxy
// means no_proxy covers the host, which ends the search with a direct connection. A value
// parse_proxy cannot read counts as unset.
std::optional<Proxy> proxy_from_environment(const std::string& url,
                                            const std::function<std::string(const char* name)>& variable) {
    const std::string scheme = scheme_of(url);
    std::string value;
    if (scheme == "http") {
        value = variable("http_proxy");
    } else if (scheme == "https") {
        value = variable("https_proxy");
        if (value.empty())
            value = variable("HTTPS_PROXY");
    }
    if (value.empty())
        value = variable("all_proxy");
    if (value.empty())
        value = variable("ALL_PROXY");
    if (ascii_trim(value).empty())
        return std::nullopt;
    auto proxy = parse_proxy(value);
    if (!proxy)
        return std::nullopt;
    proxy->bypass = variable("no_proxy");
    if (proxy->bypass.empty())
        proxy->bypass = variable("NO_PROXY");
    if (bypasses(proxy->bypass, host_of(url)))
        return Proxy{};
    return proxy;
}

// Reads both forms of the list: one address for all schemes ("p:8080") or one for each
// ("http=a:1;https=b:2"). The first entry of a kind wins, so "a:1;b:2" gives a:1.
Proxy proxy_from_windows_list(const std::string& list, const std::string& bypass, const std::string& url) {
    if (windows_bypassed(bypass, host_of(url)))
        return {};
    const std::string scheme = scheme_of(url);
    std::string any, for_scheme, socks;
    for (const std::string& entry : split_any(list, "; \t\r\n")) {
        const auto eq = entry.find('=');
        if (eq == std::string::npos) {
            if (any.empty())
                any = entry;
            continue;
        }
        const std::string kind = ascii_lower(entry.substr(0, eq));
        const std::string address = entry.substr(eq + 1);
        if (kind == scheme && for_scheme.empty())
            for_scheme = address;
        else if (kind == "socks" && socks.empty())
            socks = address;
    }
    std::string chosen = !for_scheme.empty() ? for_scheme : !any.empty() ? any : socks;
    if (chosen.empty() || ascii_lower(chosen) == "direct")
        return {};
    // Internet settings' SOCKS is version 4; a named entry is an HTTP proxy unless it says otherwise.
    if (chosen == socks && chosen.find("://") == std::string::npos)
        chosen = "socks4a://" + chosen;
    auto proxy = parse_proxy(chosen);
    return proxy ? *proxy : Proxy{};
}

// No value: follow the system. A value with an empty url: always directly.
std::optional<Proxy>& program_choice() {
    static std::optional<Proxy> choice;
    return choice;
}

void set_program_proxy(std::optional<Proxy> proxy) {
    std::lock_guard lock(lookup_mutex());
    program_choice() = std::move(proxy);
}

Proxy program_proxy(const std::string& url) {
    {
        // The lock ends with this block because system_proxy may take the same mutex, which is not
        // recursive; holding it across that call would deadlock.
        std::lock_guard lock(lookup_mutex());
        if (program_choice())
            return *program_choice();
    }
    return system_proxy(url);
}

void set_desktop_proxy_lookup(ProxyLookup lookup) {
    std::lock_guard lock(lookup_mutex());
    desktop_lookup() = std::move(lookup);
}

Proxy system_proxy(const std::string& url) {
    const auto from_variables = proxy_from_environment(url, [](const char* name) {
        const char* v = std::getenv(name);
        return v ? std::string(v) : std::string();
    });
    if (from_variables)
        return *from_variables;
#ifdef _WIN32
    return windows_proxy(url);
#else
    // Copied under the lock but called outside it, so a slow lookup holds up no other thread and
    // may itself call set_desktop_proxy_lookup.
    ProxyLookup lookup;
    {
        std::lock_guard lock(lookup_mutex());
        lookup = desktop_lookup();
    }
    if (lookup)
        if (auto found = lookup(url))
            return *found;
    return {};
#endif
}

} // namespace qlr_http
