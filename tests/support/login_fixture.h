/*
 * Two routes on one HTTP server end in answer(), which logs the request and then sends either the
 * challenge or the body. The login check runs before that, in the route's handler, so each log
 * entry already carries its verdict. Handlers run on the server's threads while a test reads the
 * log from its own, so _seen is only touched under _mutex; the login and the body are const and
 * need no lock.
 */
#pragma once
// A server on 127.0.0.1 whose files need a login: /basic/NAME asks for Basic, /digest/NAME for
// Digest (MD5, qop=auth), both for one user name and password. Without a right login the answer is
// 401 with the challenge; with it, `body` (ranges honoured). Every request is noted.
#include "support/http_fixture.h"

#include <QCryptographicHash>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class LoginFixture {
public:
    // A client that waits for the challenge leaves two entries: one with an empty scheme and
    // let_in false, then one with the scheme it chose.
    struct Seen {
        std::string path, scheme; // scheme: "", "Basic" or "Digest", as the request offered
        bool let_in = false;
        std::string range;
        int remote_port = 0;
    };

    LoginFixture(std::string user, std::string password, std::string body)
        : _user(std::move(user)), _password(std::move(password)), _body(std::move(body)) {
        // The routes are set before start(), so no request can meet a server without them.
        auto& s = http.server();
        s.Get(R"(/basic/.+)", [this](const httplib::Request& req, httplib::Response& res) {
            answer(req, res, basic_ok(req.get_header_value("Authorization")),
                   "Basic realm=\"fixture\", charset=\"UTF-8\"");
        });
        s.Get(R"(/digest/.+)", [this](const httplib::Request& req, httplib::Response& res) {
            // The method goes along because it is hashed into the answer, and httplib sends HEAD
            // requests to Get handlers too.
            answer(req, res, digest_ok(req.method, req.get_header_value("Authorization")),
                   "Digest realm=\"" + std::string(REALM) + "\", qop=\"auth\", nonce=\"" + NONCE +
                       "\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", algorithm=MD5");
        });
        http.start();
    }

    std::string url(const std::string& path) const { return http.url_std(path); }
    std::vector<Seen> seen() {
        std::lock_guard lock(_mutex);
        return _seen;
    }
    void clear() {
        std::lock_guard lock(_mutex);
        _seen.clear();
    }

    HttpFixture http;

private:
    static constexpr const char* REALM = "fixture@127.0.0.1";
    // One nonce for the fixture's whole life, so an answer never goes stale between requests.
    static constexpr const char* NONCE = "dcd98b7102dd2f0e8b11d0f600bfb0c093";

    static std::string md5(const std::string& text) {
        return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5)
            .toHex()
            .toStdString();
    }

    bool basic_ok(const std::string& authorization) const {
        // For user "a" and password "b" the whole header must be "Basic YTpi".
        const QByteArray expected = QByteArray::fromStdString(_user + ":" + _password).toBase64();
        return authorization == "Basic " + expected.toStdString();
    }

    // The parameters of a Digest answer: name="value" or name=value, comma-separated.
    static std::map<std::string, std::string> digest_fields(const std::string& text) {
        std::map<std::string, std::string> fields;
        std::size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && (text[i] == ' ' || text[i] == ','))
                ++i;
            const auto eq = text.find('=', i);
            if (eq == std::string::npos)
                break;
            const std::string name = text.substr(i, eq - i);
            std::string value;
            i = eq + 1;
            // A quoted value may hold commas, as in uri="/digest/a,b", so only the closing quote
            // ends it. Without one, the value runs to the end of the text and the loop stops.
            if (i < text.size() && text[i] == '"') {
                const auto close = text.find('"', i + 1);
                value = text.substr(i + 1, close - i - 1);
                i = close == std::string::npos ? text.size() : close + 1;
            } else {
                const auto comma = std::min(text.find(',', i), text.size());
                value = text.substr(i, comma - i);
                i = comma;
            }
            fields[name] = value;
        }
        return fields;
    }

    bool digest_ok(const std::string& method, const std::string& authorization) const {
        if (authorization.rfind("Digest ", 0) != 0)
            return false;
        auto f = digest_fields(authorization.substr(7));
        // operator[] gives an empty string for a field the client left out, so that ends as a
        // mismatch, not an exception.
        if (f["username"] != _user || f["realm"] != REALM || f["nonce"] != NONCE || f["qop"] != "auth")
            return false;
        const std::string ha1 = md5(_user + ":" + REALM + ":" + _password);
        const std::string ha2 = md5(method + ":" + f["uri"]);
        return f["response"] == md5(ha1 + ":" + NONCE + ":" + f["nc"] + ":" + f["cnonce"] + ":auth:" + ha2);
    }

    void answer(const httplib::Request& req, httplib::Response& res, bool ok, const std::string& challenge) {
        const std::string authorization = req.get_header_value("Authorization");
        {
            std::lock_guard lock(_mutex);
            // Noted before the response is filled, so a client that has its answer finds its entry
            // in seen(). With no space in the header, find() gives npos and the scheme is the
            // whole text, empty for no header.
            _seen.push_back({req.path, authorization.substr(0, authorization.find(' ')), ok,
                             req.get_header_value("Range"), req.remote_port});
        }
        if (!ok) {
            // httplib would cut the challenge's body to the Range and answer 416 instead.
            const_cast<httplib::Request&>(req).ranges.clear();
            res.status = 401;
            res.set_header("WWW-Authenticate", challenge);
            res.set_content("login needed", "text/plain");
            return;
        }
        res.set_header("Accept-Ranges", "bytes");
        // The status is left unset so that httplib picks 200 or, for a Range, 206.
        res.set_content(_body, "application/octet-stream");
    }

    const std::string _user, _password, _body;
    std::mutex _mutex;
    std::vector<Seen> _seen;
};
