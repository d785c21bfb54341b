#pragma once
// The fixture server of the engine tests: one handler per server behaviour the engine must cope
// with, and a record of the requests it saw.
#include "support/http_fixture.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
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

class EngineFixture {
public:
    struct Seen {
        std::string method, path, range;
    };

    // Paths: /bytes/N ranges honoured; /slow/N the same, 8 KiB every few ms; /none, /Bytes
    // (Accept-Ranges "none", "Bytes"; httplib adds "bytes" to any HEAD answer without one); /nolength
    // (chunked); /failpart (range from offset 300 gets 500); /ignore (200 and the whole body to a range);
    // /wrongrange (another range's bytes); /grown (800 bytes at HEAD, 1600 later); /shortpart, /shortstream
    // (body ends early); /stallpart, /stallstream (stop sending), /stallpartlate, /stallstreamlate (stop
    // after 50 bytes); /nohead (405 to HEAD); /redirect (302 to /bytes/800); /empty (0 bytes);
    // /named/ANY (1000 bytes under any name, ranges honoured).
    EngineFixture() {
        auto& s = http.server();
        // Requests are noted as they arrive, before any answer, so a client that has its answer
        // always finds its request here. Ranges are answered by the handlers, not by httplib.
        s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            {
                std::lock_guard lock(mutex);
                seen.push_back({req.method, req.path, req.get_header_value("Range")});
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
        s.Get(R"(/named/.+)",
              [this](const auto& req, auto& res) { serve(req, res, test_bytes(1000), "bytes"); });
        s.Get("/redirect",
              [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/bytes/800"); });
        http.start();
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
    // Body bytes sent by the paced and the cut-short answers (/slow, /shortpart, /shortstream).
    std::atomic<std::int64_t> paced_bytes_sent{0};

private:
    static long long first_offset(const std::string& range) {
        const auto eq = range.find('=');
        return eq == std::string::npos ? -1 : std::stoll(range.substr(eq + 1));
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
        if (honour_range && range.rfind("bytes=", 0) == 0) {
            const auto dash = range.find('-');
            first = std::stoull(range.substr(6, dash - 6));
            const std::size_t last = std::stoull(range.substr(dash + 1));
            length = last - first + 1;
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                "/" + std::to_string(body.size()));
        }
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
                                     paced_bytes_sent += static_cast<std::int64_t>(n);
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

    std::mutex mutex;
    std::vector<Seen> seen;
};
