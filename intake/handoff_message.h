#pragma once
// Header-only so that veskel_host (no Qt) writes the very same bytes as QLR.
#include <cstdint>
#include <string>

#include "common/utf8.h"

namespace handoff_detail {

inline void append_u_escape(std::string& out, std::uint32_t unit) {
    static const char HEX[] = "0123456789abcdef";
    out += "\\u";
    out += HEX[(unit >> 12) & 0xF];
    out += HEX[(unit >> 8) & 0xF];
    out += HEX[(unit >> 4) & 0xF];
    out += HEX[unit & 0xF];
}

// The code point at text[i], advancing i past it; an invalid or truncated sequence yields U+FFFD
// for its first byte, so a broken input still gives a well-formed message.
inline std::uint32_t next_code_point(const std::string& text, std::size_t& i) {
    char32_t cp;
    const std::size_t length = utf8::decode(text, i, cp);
    if (length == 0) {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return cp;
}

} // namespace handoff_detail

// The URL as a JSON string in the senders' form: printable ASCII only, everything else as a short
// escape or \uXXXX (lower-case hex, surrogate pairs beyond U+FFFF), "/" left alone.
inline std::string escape_handoff_string(const std::string& url_utf8) {
    std::string out;
    out.reserve(url_utf8.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < url_utf8.size()) {
        const std::uint32_t cp = handoff_detail::next_code_point(url_utf8, i);
        switch (cp) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (cp >= 32 && cp <= 126) {
                out += static_cast<char>(cp);
            } else if (cp > 0xFFFF) {
                const std::uint32_t v = cp - 0x10000;
                handoff_detail::append_u_escape(out, 0xD800 + (v >> 10));
                handoff_detail::append_u_escape(out, 0xDC00 + (v & 0x3FF));
            } else {
                handoff_detail::append_u_escape(out, cp);
            }
        }
    }
    out += '"';
    return out;
}

// {"url": "..."} with one space after the colon and every non-ASCII character as \uXXXX.
inline std::string make_handoff_message(const std::string& url_utf8) {
    return "{\"url\": " + escape_handoff_string(url_utf8) + "}";
}

// What a second start without a URL sends: bring the window to the front. It has no "url", so a
// running instance that does not know it ignores it.
inline std::string make_show_message() {
    return "{\"show\": true}";
}
