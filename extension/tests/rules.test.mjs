// The take-over rules, one table of browser download items against settings.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
    answer_took_it, cookie_header, decide, handoff_message, normalize_settings, origin_referrer, samesite_cookies,
} from "../rules.js";

const file = (extra = {}) => ({
    url: "https://files.example.org/a/report.pdf",
    finalUrl: "https://cdn.example.net/report.pdf",
    referrer: "https://www.example.org/page",
    filename: "report.pdf",
    totalBytes: 5 * 1024 * 1024,
    fileSize: 5 * 1024 * 1024,
    incognito: false,
    ...extra,
});

const cases = [
    // [name, item, settings, context, expected reason]
    ["an ordinary file", file(), {}, {}, "taken"],
    ["switched off", file(), { enabled: false }, {}, "disabled"],
    ["blob: link", file({ url: "blob:https://www.example.org/1b2c", finalUrl: "blob:https://www.example.org/1b2c" }), {}, {}, "scheme"],
    ["data: link", file({ url: "data:text/plain,hi", finalUrl: "data:text/plain,hi" }), {}, {}, "scheme"],
    ["file: link", file({ url: "file:///etc/hosts", finalUrl: "" }), {}, {}, "scheme"],
    ["the browser's own page", file({ url: "chrome://settings/", finalUrl: "" }), {}, {}, "scheme"],
    ["no final URL falls back to the URL", file({ finalUrl: "" }), {}, {}, "taken"],
    ["made by an extension", file({ byExtensionId: "abc" }), {}, {}, "extension"],
    ["private window", file({ incognito: true }), {}, {}, "incognito"],
    ["answer to a POST (final URL)", file(), {}, { post_urls: new Set(["https://cdn.example.net/report.pdf"]) }, "post"],
    ["answer to a POST (first URL)", file(), {}, { post_urls: new Set(["https://files.example.org/a/report.pdf"]) }, "post"],
    ["modifier key held", file(), {}, { bypass: true }, "bypass"],
    ["site left alone by its file host", file(), { skip_sites: "example.net" }, {}, "site"],
    ["site left alone by the page", file(), { skip_sites: "https://www.example.org/" }, {}, "site"],
    ["a subdomain of a site left alone", file(), { skip_sites: "*.example.org" }, {}, "site"],
    ["a site that only ends alike", file(), { skip_sites: "ample.org, mple.net" }, {}, "taken"],
    ["type listed", file(), { file_types: "zip, .PDF" }, {}, "taken"],
    ["type not listed", file(), { file_types: "zip iso" }, {}, "type"],
    ["type from the URL when no file name", file({ filename: "" }), { file_types: "pdf" }, {}, "taken"],
    ["no extension while types are listed", file({ filename: "README", finalUrl: "https://h/README" }), { file_types: "pdf" }, {}, "type"],
    ["smaller than the minimum", file({ totalBytes: 1000, fileSize: 1000 }), { min_size_kb: 1 }, {}, "size"],
    ["exactly the minimum", file({ totalBytes: 1024, fileSize: 1024 }), { min_size_kb: 1 }, {}, "taken"],
    ["size unknown with a minimum", file({ totalBytes: -1, fileSize: -1 }), { min_size_kb: 100 }, {}, "taken"],
    ["bad stored settings fall back to defaults", file(), { enabled: "no", min_size_kb: -5, bypass_key: "hyper" }, {}, "taken"],
];

test("which downloads QLR takes", () => {
    for (const [name, item, settings, context, reason] of cases) {
        const verdict = decide(item, settings, context);
        assert.equal(verdict.reason, reason, name);
        assert.equal(verdict.take, reason === "taken", name);
    }
});

test("stored settings are read with defaults", () => {
    assert.deepEqual(normalize_settings(undefined), normalize_settings({}));
    const s = normalize_settings({ enabled: false, min_size_kb: "250", bypass_key: "shift", file_types: 7 });
    assert.equal(s.enabled, false);
    assert.equal(s.min_size_kb, 250);
    assert.equal(s.bypass_key, "shift");
    assert.equal(s.file_types, "");
});

test("the cookie header lists longer paths first", () => {
    const header = cookie_header([
        { name: "site", value: "1", path: "/" },
        { name: "deep", value: "2", path: "/a/b" },
        { name: "", value: "bare", path: "/a" },
    ]);
    assert.equal(header, "deep=2; bare; site=1");
    assert.equal(cookie_header([]), "");
});

test("the native message carries only what is known", () => {
    assert.deepEqual(handoff_message("https://h/f"), { url: "https://h/f" });
    assert.deepEqual(
        handoff_message("https://h/f", { referrer: "https://h/", cookies: "a=1", user_agent: "UA", filename: "dir/f.zip" }),
        { url: "https://h/f", referrer: "https://h/", cookies: "a=1", user_agent: "UA", filename: "f.zip" });
});

test("only delivered and started mean QLR has the download", () => {
    const table = [
        [{ result: "delivered" }, true],
        [{ result: "started" }, true],
        [{ result: "failed", error: "x" }, false],
        [{ result: "status", running: true }, false],
        [{}, false],
        [null, false],
        [undefined, false],
    ];
    for (const [answer, took] of table)
        assert.equal(answer_took_it(answer), took, JSON.stringify(answer));
});

// The SameSite rules for when the browser's own Cookie header cannot be read.
const jar = [
    { name: "strict", value: "1", sameSite: "strict" },
    { name: "lax", value: "1", sameSite: "lax" },
    { name: "plain", value: "1", sameSite: "unspecified" },
    { name: "none", value: "1", sameSite: "no_restriction" },
];
const samesite_cases = [
    // [name, url, initiator, top level, cookies sent]
    ["same site", "https://files.example.org/f", "https://files.example.org/page", false, ["strict", "lax", "plain", "none"]],
    ["another site at the top level", "https://files.example.org/f", "https://evil.example.net/", true, ["lax", "plain", "none"]],
    ["another site in a frame", "https://files.example.org/f", "https://evil.example.net/", false, ["none"]],
    ["another scheme is another site", "https://files.example.org/f", "http://files.example.org/", false, ["none"]],
    ["a subdomain counts as another site here", "https://files.example.org/f", "https://www.example.org/", true, ["lax", "plain", "none"]],
    ["no initiator known", "https://files.example.org/f", "", false, ["none"]],
];
for (const [name, url, initiator, top_level, expected] of samesite_cases) {
    test(`samesite: ${name}`, () => {
        assert.deepEqual(samesite_cookies(jar, url, initiator, { top_level }).map((c) => c.name), expected);
    });
}

test("context menu referrer is the page's origin", () => {
    assert.equal(origin_referrer("https://www.example.org/a/b?token=secret#x"), "https://www.example.org/");
    assert.equal(origin_referrer("http://127.0.0.1:8080/p"), "http://127.0.0.1:8080/");
    assert.equal(origin_referrer("about:blank"), "");
    assert.equal(origin_referrer(""), "");
});
