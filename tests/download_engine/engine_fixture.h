#pragma once
// The fixture server of the engine tests: one handler per server behaviour the engine must cope
// with, and a record of the requests it saw.
#include "support/http_fixture.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

// Deterministic bytes, so every file is checkable without keeping a copy.
inline std::string test_bytes(std::size_t n, unsigned seed = 7) {
    std::mt19937 gen(seed + static_cast<unsigned>(n));
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen() & 0xff);
    return s;
}

inline QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool write_bytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A saved state for `url` in the engine's form, naming `name`, every byte of a 1000-byte file done:
// version 1 as an earlier QLR wrote it (with the answer to "replace?"), version 2 bound to a
// working file that is not there. What a hostile server or another hand would plant.
inline std::string planted_state(int version, const std::string& url, const std::string& name) {
    nlohmann::ordered_json j;
    j["version"] = version;
    j["url"] = url;
    j["final_url"] = url;
    j["name"] = name;
    if (version == 1)
        j["replace"] = true;
    else
        j["file_id"] = "2049:4242";
    j["size"] = 1000;
    j["ranged"] = true;
    j["etag"] = "";
    j["last_modified"] = "";
    j["headers"] = nlohmann::ordered_json::array();
    j["ranges"] = "1000;0-1000+1000";
    return j.dump(1);
}

// A bare server's whole answer (for a RawHttpServer) that delivers `body` as a download named `name`.
inline std::string attachment_reply(const std::string& request_head, const std::string& name,
                                    const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\"" + name +
           "\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           (request_head.rfind("HEAD ", 0) == 0 ? std::string() : body);
}

class EngineFixture {
public:
    struct Seen {
        std::string method, path, range, accept_encoding, if_range, cookie, referer, user_agent;
        std::size_t order = 0; // its place among the requests to every path
    };

    // A server fault for the paths /f/NAME (set with fault() before the requests): the body is
    // `size` bytes of test_bytes(size, version), so a new version is a changed file.
    struct Fault {
        std::size_t size = 800;
        unsigned version = 7;
        std::string accept_ranges = "bytes";
        std::string etag;              // sent, and checked against If-Range (a mismatch sends 200)
        std::string disposition;       // Content-Disposition
        int head_status = 0;           // HEAD answered with this status and no body
        std::int64_t head_length = -1; // HEAD announces this length instead
        bool chunked = false;          // a GET without Content-Length
        std::int64_t stream_cut = -1;  // a GET without Range ends after this many bytes
        std::int64_t drop_after = -1;  // each answer drops its connection after this many bytes...
        bool drop_once = false;        // ...only the first answer for each start offset
        int max_connections = 0;       // more answers at once than this get 503
        int refuse_first = 0;          // the first requests get 429 with Retry-After
        std::string retry_after = "1";
        std::string cookie;            // answers 403 unless the request carries this Cookie...
        std::string referer;           // ...this Referer...
        std::string user_agent;        // ...and this User-Agent
        int delay_ms = 0;              // pause before each 64 KiB block...
        bool delay_first_only = false; // ...only in answers that start at byte 0
        bool ignore_ranges = false;    // Accept-Ranges as set, but every GET gets 200 and the whole body
        std::int64_t stall_after = -1; // each answer sends this many bytes, then nothing until the end
        std::int64_t other_from = -1;  // the body's bytes from here on are those of the next version
        int range_status = 0;          // a GET with a Range is answered with this status, no body
    };

    // Paths: /bytes/N ranges honoured; /slow/N the same, 8 KiB every few ms; /none, /Bytes
    // (Accept-Ranges "none", "Bytes"; httplib adds "bytes" to any HEAD answer without one); /nolength
    // (chunked); /failpart (range from offset 300 gets 500); /ignore (200 and the whole body to a range);
    // /wrongrange (another range's bytes); /grown (800 bytes at HEAD, 1600 later); /shortpart, /shortstream
    // (body ends early); /stallpart, /stallstream (stop sending), /stallpartlate, /stallstreamlate (stop
    // after 50 bytes); /nohead (405 to HEAD); /redirect (302 to /bytes/800); /empty (0 bytes);
    // /otherresume (a stream that answers its resumption with other bytes).
    EngineFixture() {
        auto& s = http.server();
        // Requests are noted as they arrive, before any answer, so a client that has its answer
        // always finds its request here. Ranges are answered by the handlers, not by httplib.
        s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            {
                std::lock_guard lock(mutex);
                seen.push_back({req.method, req.path, req.get_header_value("Range"),
                                req.get_header_value("Accept-Encoding"), req.get_header_value("If-Range"),
                                req.get_header_value("Cookie"), req.get_header_value("Referer"),
                                req.get_header_value("User-Agent"), seen.size()});
            }
            const_cast<httplib::Request&>(req).ranges.clear();
            return httplib::Server::HandlerResponse::Unhandled;
        });
        s.Get(R"(/bytes/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            serve(req, res, test_bytes(std::stoul(req.matches[1])), "bytes");
        });
        s.Get(R"(/slow/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            serve(req, res, test_bytes(std::stoul(req.matches[1])), "bytes", true, false, 3);
        });
        s.Get("/none", [this](const auto& req, auto& res) { serve(req, res, test_bytes(1000), "none"); });
        s.Get("/Bytes", [this](const auto& req, auto& res) { serve(req, res, test_bytes(1000), "Bytes"); });
        s.Get("/empty", [this](const auto& req, auto& res) { serve(req, res, std::string(), "bytes"); });
        s.Get("/nolength", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
                    const std::string body = test_bytes(5000);
                    if (offset < body.size())
                        sink.write(body.data() + offset, std::min<size_t>(1000, body.size() - offset));
                    else
                        sink.done();
                    return true;
                });
        });
        s.Get("/failpart", [this](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Range").rfind("bytes=300-", 0) == 0) {
                res.status = 500;
                res.set_content("broken", "text/plain");
                return;
            }
            serve(req, res, test_bytes(800), "bytes");
        });
        s.Get("/ignore",
              [this](const auto& req, auto& res) { serve(req, res, test_bytes(800), "bytes", false); });
        s.Get("/wrongrange", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string body = test_bytes(800);
            if (!req.has_header("Range"))
                return serve(req, res, body, "bytes");
            res.status = 206;
            res.set_header("Accept-Ranges", "bytes");
            res.set_header("Content-Range", "bytes 0-99/800");
            res.set_content(body.substr(0, 100), "application/octet-stream");
        });
        // The file grew between the HEAD and the GETs: ranges name another total.
        s.Get("/grown", [this](const httplib::Request& req, httplib::Response& res) {
            if (req.method == "HEAD")
                return serve(req, res, test_bytes(800), "bytes");
            serve(req, res, test_bytes(1600), "bytes");
        });
        s.Get("/shortpart",
              [this](const auto& req, auto& res) { serve(req, res, test_bytes(800), "bytes", true, true); });
        s.Get("/shortstream",
              [this](const auto& req, auto& res) { serve(req, res, test_bytes(1000), "none", true, true); });
        s.Get("/stallpart", [this](const auto& req, auto& res) { stall(req, res, "bytes", 0); });
        s.Get("/stallpartlate", [this](const auto& req, auto& res) { stall(req, res, "bytes", 50); });
        s.Get("/stallstream", [this](const auto& req, auto& res) { stall(req, res, "none", 0); });
        s.Get("/stallstreamlate", [this](const auto& req, auto& res) { stall(req, res, "none", 50); });
        s.Get("/nohead", [this](const httplib::Request& req, httplib::Response& res) {
            if (req.method == "HEAD") {
                res.status = 405;
                return;
            }
            serve(req, res, test_bytes(800), "bytes");
        });
        // A stream that drops its first answer half way and answers a resumed request with a 206
        // of other bytes (from 1000) than the ones asked for.
        s.Get("/otherresume", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string body = test_bytes(4000);
            if (req.method == "HEAD" || req.has_header("Range")) {
                if (req.method != "HEAD") {
                    res.status = 206;
                    res.set_header("Content-Range", "bytes 1000-3999/4000");
                }
                return serve(req, res, req.method == "HEAD" ? body : body.substr(1000), "Bytes", false);
            }
            bool first = false;
            {
                std::lock_guard lock(mutex);
                first = !other_resume_dropped;
                other_resume_dropped = true;
            }
            serve(req, res, body, "Bytes", false, first);
        });
        s.Get("/redirect",
              [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/bytes/800"); });
        s.Get(R"(/f/([^/]+)(/[^?]*)?)",
              [this](const httplib::Request& req, httplib::Response& res) { serve_fault(req, res); });
        http.start();
    }

    void fault(const std::string& name, const Fault& f) {
        std::lock_guard lock(mutex);
        faults[name] = f;
        drops_done[name].clear();
        refused[name] = 0;
    }
    // Body bytes the server has sent for a path, all answers together.
    long long sent(const std::string& path) {
        std::lock_guard lock(mutex);
        return sent_bytes[path];
    }
    // Answers to /f/NAME still being sent (a client that closes its connection ends its answer).
    int open_answers(const std::string& name) {
        std::lock_guard lock(mutex);
        return active[name];
    }
    void reset_sent(const std::string& path) {
        std::lock_guard lock(mutex);
        sent_bytes[path] = 0;
    }

    // The server threads log into `seen`: stop them before the members go.
    ~EngineFixture() { http.stop(); }

    std::string url(const std::string& path) const { return http.url_std(path); }

    std::vector<Seen> requests(const std::string& path) {
        std::lock_guard lock(mutex);
        std::vector<Seen> out;
        for (const auto& r : seen)
            if (r.path == path)
                out.push_back(r);
        return out;
    }
    std::vector<std::string> ranges(const std::string& path) {
        std::vector<std::string> out;
        for (const auto& r : requests(path))
            if (r.method == "GET")
                out.push_back(r.range);
        std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
            return first_offset(a) < first_offset(b);
        });
        return out;
    }

    HttpFixture http;

private:
    static long long first_offset(const std::string& range) {
        const auto eq = range.find('=');
        return eq == std::string::npos ? -1 : std::stoll(range.substr(eq + 1));
    }

    // A "bytes=FIRST-[LAST]" request of a body of `size` bytes: a 206 with its Content-Range, and
    // the part to send. False, and nothing set, for any other Range value.
    static bool answer_range(const std::string& range, std::size_t size, httplib::Response& res,
                             std::size_t& first, std::size_t& length) {
        if (range.rfind("bytes=", 0) != 0)
            return false;
        const auto dash = range.find('-');
        first = std::stoull(range.substr(6, dash - 6));
        const std::string last_text = range.substr(dash + 1);
        const std::size_t last = last_text.empty() ? size - 1 : std::stoull(last_text);
        length = last - first + 1;
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                            std::to_string(size));
        return true;
    }

    // Answers with `body`, or with the asked range of it when honour_range is set; `short_body`
    // announces the full length but ends the connection halfway; `delay_ms` paces 8 KiB blocks.
    void serve(const httplib::Request& req, httplib::Response& res, const std::string& body,
               const std::string& accept_ranges, bool honour_range = true, bool short_body = false,
               int delay_ms = 0) {
        if (!accept_ranges.empty())
            res.set_header("Accept-Ranges", accept_ranges);
        std::size_t first = 0, length = body.size();
        const std::string range = req.get_header_value("Range");
        if (honour_range)
            answer_range(range, body.size(), res, first, length);
        if (!short_body && delay_ms == 0) {
            res.set_content(body.substr(first, length), "application/octet-stream");
            return;
        }
        res.set_content_provider(length, "application/octet-stream",
                                 [this, body, first, length, short_body, delay_ms](size_t offset, size_t,
                                                                                   httplib::DataSink& sink) {
                                     if (short_body && offset >= length / 2)
                                         return false; // drop the connection with the body incomplete
                                     const size_t n = std::min<size_t>(
                                         short_body ? length / 2 - offset : 8192, length - offset);
                                     if (delay_ms)
                                         http.wait_or_stop(std::chrono::milliseconds(delay_ms));
                                     sink.write(body.data() + first + offset, n);
                                     return !http.stopping();
                                 });
    }

    // Sends the headers and `sent` bytes of the body, then nothing until the fixture stops.
    void stall(const httplib::Request& req, httplib::Response& res, const std::string& accept_ranges,
               std::size_t sent) {
        const std::string body = test_bytes(800);
        if (!accept_ranges.empty())
            res.set_header("Accept-Ranges", accept_ranges);
        std::size_t first = 0, length = body.size();
        const std::string range = req.get_header_value("Range");
        if (range.rfind("bytes=", 0) == 0) {
            const auto dash = range.find('-');
            first = std::stoull(range.substr(6, dash - 6));
            length = std::stoull(range.substr(dash + 1)) - first + 1;
            res.status = 206;
            res.set_header("Content-Range", "bytes " + range.substr(6) + "/800");
        }
        res.set_content_provider(
            length, "application/octet-stream",
            [this, body, first, length, sent](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset == 0 && sent > 0) {
                    sink.write(body.data() + first, std::min(sent, length));
                    return true;
                }
                http.wait_or_stop(std::chrono::seconds(30));
                return false;
            });
    }

    void serve_fault(const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        Fault f;
        {
            std::lock_guard lock(mutex);
            if (!faults.count(name)) {
                res.status = 404;
                return;
            }
            f = faults[name];
        }
        if ((!f.cookie.empty() && req.get_header_value("Cookie") != f.cookie) ||
            (!f.referer.empty() && req.get_header_value("Referer") != f.referer) ||
            (!f.user_agent.empty() && req.get_header_value("User-Agent") != f.user_agent)) {
            res.status = 403;
            return;
        }
        if (f.refuse_first > 0) {
            std::lock_guard lock(mutex);
            if (refused[name] < f.refuse_first) {
                ++refused[name];
                res.status = 429;
                res.set_header("Retry-After", f.retry_after);
                return;
            }
        }
        std::string body = test_bytes(f.size, f.version);
        if (f.other_from >= 0 && static_cast<std::size_t>(f.other_from) < body.size())
            body.replace(f.other_from, std::string::npos,
                         test_bytes(f.size, f.version + 1).substr(f.other_from));
        if (!f.accept_ranges.empty())
            res.set_header("Accept-Ranges", f.accept_ranges);
        if (!f.etag.empty())
            res.set_header("ETag", f.etag);
        if (!f.disposition.empty())
            res.set_header("Content-Disposition", f.disposition);
        if (req.method == "HEAD") {
            if (f.head_status) {
                res.status = f.head_status;
                return;
            }
            if (f.head_length >= 0) {
                // httplib fills Content-Length from the body for HEAD; give it a body that long.
                res.set_content(std::string(static_cast<std::size_t>(f.head_length), ' '),
                                "application/octet-stream");
                return;
            }
            res.set_content(body, "application/octet-stream");
            return;
        }
        std::size_t first = 0, length = body.size();
        const std::string range = req.get_header_value("Range");
        if (f.range_status && !range.empty()) {
            res.status = f.range_status;
            return;
        }
        const std::string if_range = req.get_header_value("If-Range");
        const bool range_valid = if_range.empty() || if_range == f.etag;
        const bool ranged = !f.ignore_ranges && range_valid && f.accept_ranges == "bytes" &&
                            answer_range(range, body.size(), res, first, length);
        if (!ranged && f.stream_cut >= 0)
            length = std::min<std::size_t>(length, static_cast<std::size_t>(f.stream_cut));
        bool drop = f.drop_after >= 0;
        if (drop && f.drop_once) {
            std::lock_guard lock(mutex);
            drop = drops_done[name].insert(first).second;
        }
        {
            std::lock_guard lock(mutex);
            if (f.max_connections > 0 && active[name] >= f.max_connections) {
                res.status = 503;
                res.set_content("busy", "text/plain");
                return;
            }
            ++active[name];
        }
        const std::string path = req.path;
        const std::size_t cut =
            drop ? std::min<std::size_t>(length, static_cast<std::size_t>(f.drop_after)) : length;
        const int delay = f.delay_first_only && first != 0 ? 0 : f.delay_ms;
        const std::int64_t stall_after = f.stall_after;
        const auto provider = [this, body, first, length, cut, drop, path, delay,
                               stall_after](size_t offset, httplib::DataSink& sink) {
            if (offset >= cut && drop)
                return false; // the connection ends with the body incomplete
            if (stall_after >= 0 && offset >= static_cast<size_t>(stall_after)) {
                http.wait_or_stop(std::chrono::seconds(30));
                return false;
            }
            if (offset >= length) {
                sink.done();
                return true;
            }
            if (delay)
                http.wait_or_stop(std::chrono::milliseconds(delay));
            const size_t n =
                std::min<size_t>(stall_after >= 0 ? static_cast<size_t>(stall_after) - offset : 65536,
                                 std::min<size_t>(65536, cut - offset));
            if (n == 0)
                return false;
            sink.write(body.data() + first + offset, n);
            {
                std::lock_guard lock(mutex);
                sent_bytes[path] += static_cast<long long>(n);
            }
            return !http.stopping();
        };
        const auto release = [this, name](bool) {
            std::lock_guard lock(mutex);
            --active[name];
        };
        if (f.chunked || (f.stream_cut >= 0 && res.status != 206)) {
            res.set_chunked_content_provider("application/octet-stream", provider, release);
        } else {
            res.set_content_provider(
                length, "application/octet-stream",
                [provider](size_t offset, size_t, httplib::DataSink& sink) { return provider(offset, sink); },
                release);
        }
    }

    std::mutex mutex;
    std::vector<Seen> seen;
    std::map<std::string, Fault> faults;
    std::map<std::string, std::set<std::size_t>> drops_done;
    std::map<std::string, int> refused, active;
    std::map<std::string, long long> sent_bytes;
    bool other_resume_dropped = false;
};
