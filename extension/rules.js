// Which downloads QLR takes over. Pure functions over plain values, so the node tests and the
// service worker run the very same rules.

// The extension API: Firefox's promise-returning `browser`, else Chromium's `chrome` (whose calls
// return promises under Manifest V3 too). Undefined outside a browser, where only the rules run.
export const ext = globalThis.browser ?? globalThis.chrome;

export const DEFAULT_SETTINGS = Object.freeze({
    enabled: true,
    // Downloads whose size the browser knows and that are smaller than this stay in the browser.
    min_size_kb: 0,
    // File name extensions to take ("zip, iso, exe"); empty takes every type.
    file_types: "",
    // Sites whose downloads stay in the browser; a site also covers its subdomains.
    skip_sites: "",
    // Held while clicking, it lets that one download through to the browser: "alt", "shift",
    // "ctrl" or "none".
    bypass_key: "alt",
});

export const BYPASS_KEYS = ["alt", "shift", "ctrl", "none"];

// Settings as stored, with defaults for what is missing or of the wrong type.
export function normalize_settings(stored) {
    const s = { ...DEFAULT_SETTINGS };
    if (!stored || typeof stored !== "object")
        return s;
    if (typeof stored.enabled === "boolean")
        s.enabled = stored.enabled;
    const min = Number(stored.min_size_kb);
    if (Number.isFinite(min) && min >= 0)
        s.min_size_kb = min;
    if (typeof stored.file_types === "string")
        s.file_types = stored.file_types;
    if (typeof stored.skip_sites === "string")
        s.skip_sites = stored.skip_sites;
    if (BYPASS_KEYS.includes(stored.bypass_key))
        s.bypass_key = stored.bypass_key;
    return s;
}

// "zip, .ISO;exe" -> ["zip", "iso", "exe"]: commas, semicolons, spaces and line breaks separate.
export function parse_types(text) {
    return String(text || "")
        .split(/[\s,;]+/)
        .map((t) => t.trim().replace(/^\*?\./, "").toLowerCase())
        .filter((t) => t.length > 0);
}

// Sites as host names: "https://Example.com/x", "*.example.com" and "example.com" all give
// "example.com".
export function parse_sites(text) {
    return String(text || "")
        .split(/[\s,;]+/)
        .map((t) => t.trim().toLowerCase())
        .filter((t) => t.length > 0)
        .map((t) => {
            const scheme = t.indexOf("://");
            if (scheme >= 0)
                t = t.slice(scheme + 3);
            t = t.split(/[/?#]/)[0];
            t = t.replace(/^\*\./, "").replace(/^\./, "");
            const at = t.lastIndexOf("@");
            if (at >= 0)
                t = t.slice(at + 1);
            return t.replace(/:\d+$/, "");
        })
        .filter((t) => t.length > 0);
}

export function host_of(url) {
    try {
        return new URL(url).hostname.toLowerCase();
    } catch {
        return "";
    }
}

// A host matches a site when it is that site or one of its subdomains.
export function host_matches(host, site) {
    return host === site || host.endsWith("." + site);
}

// The extension of the file the browser would save, else of the URL's last path segment.
export function file_type(filename, url) {
    let name = String(filename || "").split(/[\\/]/).pop();
    if (!name) {
        try {
            name = decodeURIComponent(new URL(url).pathname.split("/").pop() || "");
        } catch {
            name = "";
        }
    }
    const dot = name.lastIndexOf(".");
    return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

// The URL QLR would fetch: where the browser ended up after redirects.
export function download_url(item) {
    return item.finalUrl || item.url || "";
}

// Decides one browser download. item: the browser's download item (url, finalUrl, referrer,
// filename, fileSize, totalBytes, incognito, byExtensionId). context: { post_urls: Set of URLs
// the browser fetched with POST lately, bypass: true when the modifier key was held }.
// Returns { take, reason }: reason names the rule that decided.
export function decide(item, settings, context = {}) {
    const s = normalize_settings(settings);
    if (!s.enabled)
        return { take: false, reason: "disabled" };
    const url = download_url(item);
    // blob:, data:, file:, filesystem: and the browser's own pages mean nothing to another
    // program; only the browser can fetch them.
    if (!/^https?:\/\//i.test(url))
        return { take: false, reason: "scheme" };
    // Downloads made by an extension (this one's own fall-backs included) are the browser's.
    if (item.byExtensionId)
        return { take: false, reason: "extension" };
    // A private window's cookies must not leave it.
    if (item.incognito)
        return { take: false, reason: "incognito" };
    // The answer to a form's POST cannot be fetched again with a plain GET.
    const post_urls = context.post_urls || new Set();
    if (post_urls.has(url) || (item.url && post_urls.has(item.url)))
        return { take: false, reason: "post" };
    if (context.bypass)
        return { take: false, reason: "bypass" };
    const sites = parse_sites(s.skip_sites);
    const hosts = [host_of(url), host_of(item.url || ""), host_of(item.referrer || "")].filter(Boolean);
    if (sites.some((site) => hosts.some((h) => host_matches(h, site))))
        return { take: false, reason: "site" };
    const types = parse_types(s.file_types);
    if (types.length > 0 && !types.includes(file_type(item.filename, url)))
        return { take: false, reason: "type" };
    const size = item.totalBytes > 0 ? item.totalBytes : item.fileSize > 0 ? item.fileSize : -1;
    if (size >= 0 && s.min_size_kb > 0 && size < s.min_size_kb * 1024)
        return { take: false, reason: "size" };
    return { take: true, reason: "taken" };
}

// The Cookie header the browser would send: longer paths first, otherwise in the order given.
export function cookie_header(cookies) {
    return [...(cookies || [])]
        .filter((c) => c && typeof c.name === "string")
        .sort((a, b) => (b.path || "").length - (a.path || "").length)
        .map((c) => (c.name ? `${c.name}=${c.value}` : c.value))
        .join("; ");
}

// Whether two URLs are of the same site as far as the extension can tell: the same scheme and
// host. (Browsers count subdomains of one registrable domain as one site; without the public
// suffix list the extension takes the narrower view, which can only withhold more cookies.)
export function same_site(a, b) {
    try {
        const x = new URL(a), y = new URL(b);
        return x.protocol === y.protocol && x.hostname.toLowerCase() === y.hostname.toLowerCase();
    } catch {
        return false;
    }
}

// The cookies that the browser's SameSite rules let go with a request to `url` started from the
// page `initiator`: all of them from the same site; from another site only SameSite=None, and
// for a top-level navigation also Lax and those without the attribute (Lax by default). For when
// the browser's own Cookie header for the request could not be read.
export function samesite_cookies(cookies, url, initiator, { top_level = false } = {}) {
    const all = [...(cookies || [])];
    if (initiator && same_site(url, initiator))
        return all;
    return all.filter((c) => c && (c.sameSite === "no_restriction" ||
        (top_level && (c.sameSite === "lax" || c.sameSite === "unspecified" || c.sameSite === undefined))));
}

// The origin of a page as a Referer value ("https://example.com/"), as browsers send it to other
// sites; empty when it has none.
export function origin_referrer(page_url) {
    try {
        const u = new URL(page_url);
        return /^https?:$/.test(u.protocol) ? u.origin + "/" : "";
    } catch {
        return "";
    }
}

// The native message for one URL.
export function handoff_message(url, { referrer = "", cookies = "", user_agent = "", filename = "" } = {}) {
    const message = { url };
    if (referrer)
        message.referrer = referrer;
    if (cookies)
        message.cookies = cookies;
    if (user_agent)
        message.user_agent = user_agent;
    const base = String(filename || "").split(/[\\/]/).pop();
    if (base)
        message.filename = base;
    return message;
}

// The host's answer: delivered (a running QLR took the URL), started (QLR was started with it),
// anything else is a failure and the browser keeps the download.
export function answer_took_it(answer) {
    return !!answer && (answer.result === "delivered" || answer.result === "started");
}
