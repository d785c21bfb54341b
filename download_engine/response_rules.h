#pragma once
#include "http/http_client.h"

#include <cstdint>
#include <string>
#include <vector>

// How the engine asks for byte ranges and judges what comes back: pure rules over a request's
// headers and a response, shared by the probe, the ranges, the stream and the samples of saved
// bytes.
namespace download_engine {

// What the saved bytes were fetched as: the file's size and validators.
struct Validators {
    std::int64_t size = -1;
    std::string etag;
    std::string last_modified;
};

bool strong_etag(const std::string& etag);

// Asks `r` for bytes [first, last] (last < 0: to the end) as they are stored (Accept-Encoding:
// identity), over HTTP/1.1 so each range has its own connection. With `validate`, an If-Range with
// the saved validator when there is one to trust (a strong ETag, else the date). Returns whether
// If-Range was sent.
bool ask_range(qlr_http::Request& r, std::int64_t first, std::int64_t last, const Validators& saved = {},
               bool validate = false);

// "bytes first-last/total" of a 206 (total -1 for "*"); false when it is not of that form.
bool parse_content_range(const std::string& value, std::int64_t& first, std::int64_t& last,
                         std::int64_t& total);

// The size N of a 416's "bytes */N"; -1 when it names none.
std::int64_t unsatisfied_total(const std::string& value);

// Whether an answer's body is not the bytes as stored (compressed, say): a range of a file is only
// of use as its stored bytes, whatever the server chose to send.
bool encoded(const qlr_http::Response& r);

// What an answer to a range request is.
enum class RangeAnswer {
    Matches,   // a 206 of exactly the bytes asked for, as stored, of a file of the size expected
    WholeFile, // a 200: the whole file instead of a range
    Unplaced,  // another status, another range, no range named, or not the bytes as stored
    OtherSize, // the range asked for, of a file of another size
};
// `last` < 0: to the end, any last byte; `size` < 0: any size.
RangeAnswer judge_range(const qlr_http::Response& r, std::int64_t first, std::int64_t last,
                        std::int64_t size);

// Whether a whole-file answer to an If-Range names another file than the saved one (rather than
// the same file from a server that ignores ranges).
bool names_another_file(const qlr_http::Response& r, const Validators& saved);

// Extra headers of the caller, without those the engine sets itself or that could split a request.
std::vector<std::string> usable_headers(const std::vector<std::string>& headers);

} // namespace download_engine
