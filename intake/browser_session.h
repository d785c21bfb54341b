#pragma once
// What the browser sent beside a URL, read from the host's private hand-off file. The header
// values are the user's secrets (the cookies above all): they stay in memory, and are never
// printed, logged, put into downloads.json or into a file name.
#include <QMetaType>
#include <string>
#include <utility>
#include <vector>

struct BrowserSession {
    // As the browser would send them to the URL: only Cookie, Referer and User-Agent, each a
    // single line.
    std::vector<std::pair<std::string, std::string>> headers;
    // The browser's suggested file name: a bare name without folders, or empty.
    std::string suggested_filename;

    bool empty() const { return headers.empty() && suggested_filename.empty(); }
};
Q_DECLARE_METATYPE(BrowserSession)
