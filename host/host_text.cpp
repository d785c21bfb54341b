#include "host/host_text.h"

#include "common/hex.h"
#include "common/utf8.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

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
        const size_t len = utf8::decode(utf8, i, cp);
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
    const size_t bad = utf8::first_invalid(bytes);
    if (bad == std::string::npos)
        return {};
    char buf[96];
    std::snprintf(buf, sizeof buf, "the message is not valid UTF-8: byte 0x%02x at position %zu",
                  static_cast<unsigned>(static_cast<unsigned char>(bytes[bad])), bad);
    return buf;
}

namespace {

// Raw bytes [begin, end) of the text that hold a password.
struct Span {
    size_t begin, end;
};

// Notes every password of "scheme://user:password@host" in a sequence of n characters: at(i) is
// the i-th character, raw(i) where it begins in the text (raw(n) is the text's size). One pass:
// each character is looked at a bounded number of times, whatever the text holds.
template <class At, class Raw> void find_passwords(size_t n, At at, Raw raw, std::vector<Span>& out) {
    size_t i = 0;
    while (i + 3 <= n) {
        if (at(i) != ':' || at(i + 1) != '/' || at(i + 2) != '/') {
            ++i;
            continue;
        }
        const size_t start = i + 3;
        size_t end = start;
        size_t first_colon = std::string::npos, last_at = std::string::npos;
        for (; end < n && !is_authority_end(static_cast<unsigned char>(at(end))); ++end) {
            if (at(end) == ':' && first_colon == std::string::npos)
                first_colon = end;
            else if (at(end) == '@')
                last_at = end;
        }
        if (last_at != std::string::npos && first_colon != std::string::npos && first_colon + 1 < last_at)
            out.push_back({raw(first_colon + 1), raw(last_at)});
        i = end > start ? end : start;
    }
}

// The character that \e stands for in a JSON string, or 0 when e starts no short escape.
char json_short_escape(char e) {
    switch (e) {
    case '/':
    case '"':
    case '\\':
        return e;
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    default:
        return 0;
    }
}

// The text with its JSON string escapes undone (\/, \", \uXXXX, ...), as the characters a reader
// of the message takes them for, and where each of them begins in the text. A character beyond
// ASCII stands in as 0x80, which is part of an authority like any other letter.
void undo_json_escapes(const std::string& text, std::string& chars, std::vector<size_t>& raw) {
    chars.reserve(text.size());
    raw.reserve(text.size() + 1);
    for (size_t i = 0; i < text.size();) {
        raw.push_back(i);
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char e = text[i + 1];
            if (e == 'u' && i + 5 < text.size()) {
                int unit = 0;
                bool hex = true;
                for (size_t k = i + 2; k < i + 6 && hex; ++k) {
                    const int v = hex_digit_value(static_cast<unsigned char>(text[k]));
                    hex = v >= 0;
                    unit = unit * 16 + v;
                }
                if (hex) {
                    chars += unit < 0x80 ? static_cast<char>(unit) : '\x80';
                    i += 6;
                    continue;
                }
            }
            const char short_form = json_short_escape(e);
            if (short_form != 0) {
                chars += short_form;
                i += 2;
                continue;
            }
        }
        chars += text[i];
        ++i;
    }
    raw.push_back(text.size());
}

} // namespace

std::string mask_url_passwords(const std::string& text) {
    // The text as it stands, and as JSON-escaped text read back: a password hides behind an
    // escaped "@" or ":" in the raw message just as well as behind plain ones.
    std::vector<Span> plain, unescaped;
    find_passwords(
        text.size(), [&](size_t i) { return text[i]; }, [](size_t i) { return i; }, plain);
    std::string chars;
    std::vector<size_t> raw;
    undo_json_escapes(text, chars, raw);
    find_passwords(
        chars.size(), [&](size_t i) { return chars[i]; }, [&](size_t i) { return raw[i]; }, unescaped);

    std::vector<Span> spans(plain.size() + unescaped.size());
    std::merge(plain.begin(), plain.end(), unescaped.begin(), unescaped.end(), spans.begin(),
               [](const Span& a, const Span& b) { return a.begin < b.begin; });
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    for (size_t k = 0; k < spans.size();) {
        const size_t begin = spans[k].begin;
        size_t end = spans[k].end;
        for (++k; k < spans.size() && spans[k].begin <= end; ++k)
            end = std::max(end, spans[k].end);
        out.append(text, copied, begin - copied);
        out += "***";
        copied = end;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

std::string cut_log_text(const std::string& text, std::size_t max) {
    if (text.size() <= max)
        return text;
    std::size_t cut = max;
    // Back to the first byte of a character, so a line never ends in half of one.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut) + "... (" + std::to_string(text.size() - cut) + " more bytes)";
}
