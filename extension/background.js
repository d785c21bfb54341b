// The service worker (Chromium) or background script (Firefox): takes the browser's downloads
// over to QLR through the native host veskel_host. Every listener is registered here at the top
// level, so a worker that the browser has put to sleep wakes for the first download after a start.
import {
    answer_took_it, cookie_header, decide, download_url, ext, handoff_message, normalize_settings, origin_referrer,
    samesite_cookies,
} from "./rules.js";

export const HOST_NAME = "com.quillary.qlr";
// The host answers within seconds (a 0.5 s send, or the start of QLR); past this the browser
// keeps the download, so a stuck host never holds a download back for long.
const ANSWER_TIMEOUT_MS = 20000;
// How long a POST to a URL, or a held modifier key, counts for the download that follows it.
const POST_MEMORY_MS = 60000;
const BYPASS_MEMORY_MS = 5000;
const MENU_ID = "qlr-download";

const is_chromium = typeof ext.downloads.onDeterminingFilename !== "undefined";

// URLs fetched with POST lately; the modifier keys of the last click on a link, and its time.
const post_seen = new Map();
// The Cookie header the browser itself sent with its latest requests, by URL ("" when it sent
// none): what a download's own request carried is what QLR may send.
const cookies_sent = new Map();
const COOKIES_SENT_MEMORY_MS = 60000;
const COOKIES_SENT_MAX = 500;
let bypass_at = 0;
let bypass_keys = {};

function recent_posts() {
    const now = Date.now();
    for (const [url, at] of post_seen)
        if (now - at > POST_MEMORY_MS)
            post_seen.delete(url);
    return new Set(post_seen.keys());
}

async function load_settings() {
    return normalize_settings(await ext.storage.local.get(null));
}

// One message to the host, one answer back. Never throws: a missing host, a crash or silence
// all come back as { result: "failed", error }.
export async function ask_host(message) {
    let timer;
    const timeout = new Promise((resolve) => {
        timer = setTimeout(() => resolve({ result: "failed", error: "the host did not answer in time" }),
            ANSWER_TIMEOUT_MS);
    });
    const call = ext.runtime.sendNativeMessage(HOST_NAME, message).then(
        (answer) => (answer && typeof answer === "object" ? answer : { result: "failed", error: "no answer" }),
        (e) => ({ result: "failed", error: String((e && e.message) || e) }));
    try {
        return await Promise.race([call, timeout]);
    } finally {
        clearTimeout(timer);
    }
}

function remember_cookies_sent(url, header) {
    const now = Date.now();
    cookies_sent.delete(url); // the latest request of a URL goes last
    cookies_sent.set(url, { header, at: now });
    for (const [key, entry] of cookies_sent) {
        if (cookies_sent.size <= COOKIES_SENT_MAX && now - entry.at <= COOKIES_SENT_MEMORY_MS)
            break;
        cookies_sent.delete(key);
    }
}

function cookies_sent_to(url) {
    const entry = cookies_sent.get(url);
    return entry && Date.now() - entry.at <= COOKIES_SENT_MEMORY_MS ? entry.header : undefined;
}

// What travels with a URL: the page it came from, the cookies the browser sent with the request
// (where that cannot be read, those its SameSite rules allow from the initiating page), the
// browser's user agent and the file name it suggests.
async function session_for(url, referrer, filename, { initiator = referrer, top_level = false } = {}) {
    let cookies = cookies_sent_to(url);
    if (cookies === undefined) {
        try {
            cookies = cookie_header(samesite_cookies(await ext.cookies.getAll({ url }), url, initiator, { top_level }));
        } catch {
            cookies = ""; // without the cookies the download may still work; QLR tries it
        }
    }
    return handoff_message(url, { referrer, cookies, user_agent: navigator.userAgent, filename });
}

// Whether QLR takes this download; a held modifier key lets only this one through.
async function verdict_for(item) {
    const settings = await load_settings();
    const bypass = bypass_keys[settings.bypass_key] === true && Date.now() - bypass_at < BYPASS_MEMORY_MS;
    const verdict = decide(item, settings, { post_urls: recent_posts(), bypass });
    if (verdict.reason === "bypass")
        bypass_at = 0;
    return verdict;
}

// Hands one browser download to QLR; true when QLR has it and the browser's copy must go.
async function send_download(item) {
    const url = download_url(item);
    const answer = await ask_host(await session_for(url, item.referrer || "", item.filename || ""));
    if (!answer_took_it(answer))
        console.warn("QLR did not take the download, the browser keeps it:", answer.error || answer.result);
    return answer_took_it(answer);
}

async function drop_browser_copy(id) {
    try {
        await ext.downloads.cancel(id);
    } catch {
        // Already finished or gone.
    }
    // Finished already (Firefox cannot hold a download back, and a small one is done before the
    // host answers): its file would be a second copy of what QLR fetches. A download that was
    // finishing while it was cancelled still reads "in_progress" for a moment, so wait for it to
    // settle (a few seconds at most) before looking for its file.
    for (let tries = 0; tries < 50; ++tries) {
        let item;
        try {
            [item] = await ext.downloads.search({ id });
        } catch {
            break;
        }
        if (!item || item.state === "interrupted")
            break;
        if (item.state === "complete") {
            try {
                if (item.exists)
                    await ext.downloads.removeFile(id);
            } catch {
                // Removed already.
            }
            break;
        }
        await new Promise((settled) => setTimeout(settled, 100));
    }
    try {
        await ext.downloads.erase({ id });
    } catch {
        // Nothing to erase.
    }
}

if (is_chromium) {
    // Chromium holds the download until every listener has answered through suggest(); the
    // listener answers each event exactly once, and answers "go on" whenever QLR did not take it.
    ext.downloads.onDeterminingFilename.addListener((item, suggest) => {
        let answered = false;
        const answer = () => {
            if (answered)
                return;
            answered = true;
            try {
                suggest();
            } catch {
                // The download is gone already.
            }
        };
        verdict_for(item)
            .then((verdict) => (verdict.take ? send_download(item) : false))
            .then(async (taken) => {
                if (taken)
                    await drop_browser_copy(item.id);
            })
            .catch((e) => console.warn("QLR hand-off failed:", e))
            .finally(answer);
        return true; // suggest() comes later
    });
} else {
    // Firefox has no filename hook: pause the new download while the host answers, then drop it
    // when QLR took it, or let it go on.
    ext.downloads.onCreated.addListener(async (item) => {
        if (item.state !== "in_progress" || !(await verdict_for(item)).take)
            return;
        try {
            await ext.downloads.pause(item.id);
        } catch {
            // Too late to pause; it still goes on in the browser unless QLR takes it.
        }
        const taken = await send_download(item).catch((e) => {
            console.warn("QLR hand-off failed:", e);
            return false;
        });
        if (taken) {
            await drop_browser_copy(item.id);
            return;
        }
        try {
            await ext.downloads.resume(item.id);
        } catch {
            // The server cannot resume: start it again in the browser, marked as the extension's
            // own so it is left alone.
            await drop_browser_copy(item.id);
            await ext.downloads.download({ url: item.url });
        }
    });
}

// The browser's own Cookie header of each request (Chromium shows it only with "extraHeaders";
// Firefox shows it as it is and knows no such option).
const send_headers_options = ["requestHeaders"];
if (ext.webRequest.OnSendHeadersOptions && ext.webRequest.OnSendHeadersOptions.EXTRA_HEADERS)
    send_headers_options.push("extraHeaders");
ext.webRequest.onSendHeaders.addListener(
    (details) => {
        const cookie = (details.requestHeaders || []).find((h) => h.name.toLowerCase() === "cookie");
        remember_cookies_sent(details.url, cookie ? cookie.value || "" : "");
    },
    { urls: ["http://*/*", "https://*/*"], types: ["main_frame", "sub_frame", "other"] },
    send_headers_options);

// Form answers (POST) stay in the browser: a GET of the same URL would not give the same file.
ext.webRequest.onBeforeRequest.addListener(
    (details) => {
        if (details.method === "POST")
            post_seen.set(details.url, Date.now());
    },
    { urls: ["http://*/*", "https://*/*"], types: ["main_frame", "sub_frame"] });

// The content script reports every click made with a modifier key held; the one chosen in the
// options lets the download that follows through to the browser.
ext.runtime.onMessage.addListener((message, sender, reply) => {
    if (message && message.type === "modifier-click") {
        bypass_keys = message.keys && typeof message.keys === "object" ? message.keys : {};
        bypass_at = Date.now();
        reply({ ok: true });
        return false;
    }
    if (message && message.type === "host-status") {
        ask_host({ query: "status" }).then(reply);
        return true;
    }
    return false;
});

// "Download with QLR" on links and media; when QLR cannot take it, the browser downloads it.
ext.contextMenus.onClicked.addListener(async (info) => {
    if (info.menuItemId !== MENU_ID)
        return;
    const url = info.linkUrl || info.srcUrl || "";
    if (!/^https?:\/\//i.test(url)) {
        if (url)
            await ext.downloads.download({ url });
        return;
    }
    // The page's origin as referrer, as the browser sends it to another site; the link is followed
    // from the document it is in, at the top level unless that is a frame.
    const page = info.frameUrl || info.pageUrl || "";
    const answer = await ask_host(
        await session_for(url, origin_referrer(page), "", { initiator: page, top_level: !info.frameUrl }));
    if (!answer_took_it(answer))
        await ext.downloads.download({ url });
});

ext.runtime.onInstalled.addListener(() => {
    ext.contextMenus.removeAll(() => {
        ext.contextMenus.create({
            id: MENU_ID,
            title: "Download with QLR",
            contexts: ["link", "image", "video", "audio"],
        });
    });
});
