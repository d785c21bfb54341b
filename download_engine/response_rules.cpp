/*
 * Builds range requests and classifies their answers from status and headers alone, without
 * touching the body. ask_range sets the headers, and judge_range checks the answer using
 * parse_content_range and encoded. When a request with If-Range brings the whole file,
 * names_another_file compares it with the saved validators. Nothing here keeps state between
 * calls.
 */
#include "download_engine/response_rules.h"

#include "common/ascii_text.h"

#include <cstdio>

namespace download_engine {

// "W/" marks a weak ETag, which promises only equivalent content; joining saved and new bytes
// needs identical ones.
bool strong_etag(const std::string& etag) {
    return !etag.empty() && etag.rfind("W/", 0) != 0;
}

bool ask_range(qlr_http::Request& r, std::int64_t first, std::int64_t last, const Validators& saved,
               bool validate) {
    r.http_1_1 = true; // each range on its own connection, and the range answer HTTP/1.1 defines
    // A negative `last` leaves the range open, as in "bytes=500-".
    r.headers.push_back("Range: bytes=" + std::to_string(first) + "-" +
                        (last >= 0 ? std::to_string(last) : std::string()));
    r.headers.push_back("Accept-Encoding: identity");
    const bool if_range = validate && (strong_etag(saved.etag) || !saved.last_modified.empty());
    if (if_range)
        r.headers.push_back("If-Range: " + (strong_etag(saved.etag) ? saved.etag : saved.last_modified));
    return if_range;
}

bool parse_content_range(const std::string& value, std::int64_t& first, std::int64_t& last,
                         std::int64_t& total) {
    long long f = 0, l = 0, t = -1;
    char star = 0;
    if (std::sscanf(value.c_str(), "bytes %lld-%lld/%lld", &f, &l, &t) == 3) {
        first = f, last = l, total = t;
        return true;
    }
    if (std::sscanf(value.c_str(), "bytes %lld-%lld/%c", &f, &l, &star) == 3 && star == '*') {
        first = f, last = l, total = -1;
        return true;
    }
    return false;
}

std::int64_t unsatisfied_total(const std::string& value) {
    long long total = -1;
    char end = 0;
    // Exactly one conversion is wanted: a second means that text follows the number.
    if (std::sscanf(value.c_str(), "bytes */%lld%c", &total, &end) != 1 || total < 0)
        return -1;
    return total;
}

bool encoded(const qlr_http::Response& r) {
    const std::string coding = ascii_lower(ascii_trim(r.get("content-encoding")));
    return !coding.empty() && coding != "identity";
}

RangeAnswer judge_range(const qlr_http::Response& r, std::int64_t first, std::int64_t last,
                        std::int64_t size) {
    if (r.status == 200)
        return RangeAnswer::WholeFile;
    std::int64_t f = 0, l = 0, total = -1;
    if (r.status != 206 || !parse_content_range(r.get("content-range"), f, l, total) || f != first ||
        (last >= 0 && l != last) || encoded(r))
        return RangeAnswer::Unplaced;
    // Reached only once the range itself is right. A total given as "*" cannot contradict the
    // expected size and passes.
    if (total >= 0 && size >= 0 && total != size)
        return RangeAnswer::OtherSize;
    return RangeAnswer::Matches;
}

// Two ETags settle the matter alone. Without them, differing dates prove another file, but equal
// dates still leave the length to compare. A missing length proves nothing.
bool names_another_file(const qlr_http::Response& r, const Validators& saved) {
    const std::string etag = r.get("etag"), date = r.get("last-modified");
    if (!etag.empty() && !saved.etag.empty())
        return etag != saved.etag;
    if (!date.empty() && !saved.last_modified.empty() && date != saved.last_modified)
        return true;
    return r.content_length >= 0 && r.content_length != saved.size;
}

std::vector<std::string> usable_headers(const std::vector<std::string>& headers) {
    std::vector<std::string> out;
    for (const std::string& h : headers) {
        const auto colon = h.find(':');
        // A line break inside a value would start a new header line, so such entries are dropped
        // whole.
        if (colon == std::string::npos || colon == 0 || h.find_first_of("\r\n") != std::string::npos)
            continue;
        // Header names ignore case, so "RANGE" must be caught as well; a second Range could
        // contradict the one ask_range adds.
        const std::string name = ascii_lower(h.substr(0, colon));
        if (name == "range" || name == "if-range" || name == "accept-encoding" || name == "host" ||
            name == "content-length")
            continue;
        out.push_back(h);
    }
    return out;
}

} // namespace download_engine
