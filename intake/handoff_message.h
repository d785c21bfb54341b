#pragma once
// Header-only so that veskel_host (no Qt) writes the very same bytes as QLR.
#include <cstdint>
#include <string>

#include "common/hex.h"
#include "common/instance_record.h"
#include "common/utf8.h"

namespace handoff_detail {

inline void append_u_escape(std::string& out, std::uint32_t unit) {
    out += "\\u";
    append_hex_byte(out, static_cast<unsigned char>(unit >> 8));
    append_hex_byte(out, static_cast<unsigned char>(unit));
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

// What the browser sent beside the URL (cookies, referrer, user agent, suggested file name) never
// crosses the socket: the host writes it into a private file in HANDOFF_FOLDER under the data
// folder, and the message names that file in one more member, which older instances ignore.
// The file is JSON: {"url": the same URL, "headers": {"Cookie": ..., "Referer": ...,
// "User-Agent": ...}, "filename": the browser's suggested name}; QLR reads it, deletes it, and
// uses it only when its URL is the message's.
inline constexpr const char* HANDOFF_FOLDER = "handoff";
inline constexpr const char* HANDOFF_MEMBER = "handoff";
// The same name on QLR's command line when the host starts it: QLR URL --handoff=NAME.
inline constexpr const char* HANDOFF_OPTION = "--handoff=";
// Hand-off file names are 32 random lower-case hex digits and ".json", nothing else, so a name
// from outside can never point anywhere but into the hand-off folder.
inline constexpr std::size_t HANDOFF_NAME_HEX = 32;

inline bool is_handoff_file_name(const std::string& name) {
    if (name.size() != HANDOFF_NAME_HEX + 5 || name.compare(HANDOFF_NAME_HEX, 5, ".json") != 0)
        return false;
    for (std::size_t i = 0; i < HANDOFF_NAME_HEX; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// {"url": "...", "handoff": "NAME"}: the senders' form with the hand-off member after the URL.
inline std::string make_handoff_message(const std::string& url_utf8, const std::string& handoff_name) {
    if (handoff_name.empty())
        return make_handoff_message(url_utf8);
    return "{\"url\": " + escape_handoff_string(url_utf8) + ", \"" + HANDOFF_MEMBER +
           "\": " + escape_handoff_string(handoff_name) + "}";
}

// What a second start without a URL sends: bring the window to the front. It has no "url", so a
// running instance that does not know it ignores it.
inline std::string make_show_message() {
    return "{\"show\": true}";
}

// What an installer or uninstaller sends before it replaces QLR's files: quit now, the way the
// tray's Quit does, without asking. Like "show" it has no "url".
inline std::string make_quit_message() {
    return "{\"quit\": true}";
}
