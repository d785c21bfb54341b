#include "host/host_text.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

struct CodeRange {
    char32_t first, last;
};

// Code points above U+007F in the Unicode categories Other and Separator.
constexpr CodeRange NONPRINTABLE_RANGES[] = {
#include "host/nonprintable_table.inc"
};

bool is_printable(char32_t cp) {
    if (cp < 0x80)
        return cp >= 0x20 && cp != 0x7f;
    auto it = std::upper_bound(std::begin(NONPRINTABLE_RANGES), std::end(NONPRINTABLE_RANGES), cp,
                               [](char32_t c, const CodeRange& r) { return c < r.first; });
    if (it == std::begin(NONPRINTABLE_RANGES))
        return true;
    --it;
    return cp > it->last;
}

// Decodes one code point at bytes[i]; returns its length, or 0 for an invalid sequence.
size_t decode_utf8(const std::string& bytes, size_t i, char32_t& cp) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char c = b(i);
    const size_t left = bytes.size() - i;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2;
        cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3;
        cp = c & 0x0f;
        if (c == 0xe0)
            lo = 0xa0;
        if (c == 0xed)
            hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4;
        cp = c & 0x07;
        if (c == 0xf0)
            lo = 0x90;
        if (c == 0xf4)
            hi = 0x8f;
    } else {
        return 0;
    }
    for (size_t k = 1; k < len; ++k) {
        if (k >= left)
            return 0;
        const unsigned char t = b(i + k);
        if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xbf))
            return 0;
        cp = (cp << 6) | (t & 0x3f);
    }
    return len;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

void append_hex_escape(std::string& out, char32_t cp) {
    char buf[16];
    if (cp <= 0xff)
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
    else if (cp <= 0xffff)
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
    else
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
    out += buf;
}

bool is_authority_end(unsigned char c) {
    return c <= 0x20 || c == 0x7f || c == '/' || c == '?' || c == '#' || c == '"' || c == '<' || c == '>' ||
           c == '`' || c == '{' || c == '}' || c == '|' || c == '^' || c == '[' || c == ']';
}

} // namespace

std::string format_timestamp(const LocalTime& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    std::string s = buf;
    if (t.microsecond != 0) {
        std::snprintf(buf, sizeof buf, ".%06d", t.microsecond);
        s += buf;
    }
    return s;
}

std::string quote_list_item(const std::string& utf8) {
    const bool has_single = utf8.find('\'') != std::string::npos;
    const bool has_double = utf8.find('"') != std::string::npos;
    const char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, quote);
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp;
        const size_t len = decode_utf8(utf8, i, cp);
        if (len == 0) {
            // Python keeps such a byte as the lone surrogate U+DC80..U+DCFF.
            append_hex_escape(out, 0xdc00 + static_cast<unsigned char>(utf8[i]));
            ++i;
            continue;
        }
        i += len;
        if (cp == static_cast<char32_t>(quote) || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (is_printable(cp)) {
            append_utf8(out, cp);
        } else {
            append_hex_escape(out, cp);
        }
    }
    out += quote;
    return out;
}

std::string format_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ", ";
        out += items[i];
    }
    return out + "]";
}

std::string join_windows_command_line(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& arg : args) {
        if (!out.empty())
            out += ' ';
        const bool need_quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
        if (need_quote)
            out += '"';
        size_t backslashes = 0;
        for (const char c : arg) {
            if (c == '\\') {
                ++backslashes;
            } else if (c == '"') {
                out.append(backslashes * 2 + 1, '\\');
                out += '"';
                backslashes = 0;
            } else {
                out.append(backslashes, '\\');
                backslashes = 0;
                out += c;
            }
        }
        out.append(backslashes, '\\');
        if (need_quote) {
            // The closing quote must not be taken as escaped by the backslashes before it.
            out.append(backslashes, '\\');
            out += '"';
        }
    }
    return out;
}

std::string utf8_error(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size();) {
        char32_t cp;
        const size_t len = decode_utf8(bytes, i, cp);
        if (len == 0) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "the message is not valid UTF-8: byte 0x%02x at position %zu",
                          static_cast<unsigned>(static_cast<unsigned char>(bytes[i])), i);
            return buf;
        }
        i += len;
    }
    return {};
}

std::string mask_url_passwords(const std::string& text) {
    std::string out;
    size_t copied = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t sep = text.find("://", pos);
        size_t sep_len = 3;
        const size_t escaped = text.find(":\\/\\/", pos);
        if (escaped < sep) {
            sep = escaped;
            sep_len = 5;
        }
        if (sep == std::string::npos)
            break;
        const size_t start = sep + sep_len;
        size_t end = start;
        while (end < text.size() && !is_authority_end(static_cast<unsigned char>(text[end])))
            ++end;
        // A JSON-escaped slash ends the authority just like a plain one.
        if (sep_len == 5) {
            const size_t esc = text.find("\\/", start);
            if (esc < end)
                end = esc;
        }
        const size_t at = text.rfind('@', end == start ? start : end - 1);
        if (at != std::string::npos && at >= start && at < end) {
            const size_t colon = text.find(':', start);
            if (colon < at && colon + 1 < at) {
                out.append(text, copied, colon + 1 - copied);
                out += "***";
                copied = at;
            }
        }
        pos = end > start ? end : start;
    }
    out.append(text, copied, std::string::npos);
    return out;
}
