#include "download_engine/file_naming.h"

#include "common/ascii_text.h"
#include "common/hex.h"
#include "common/utf8.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace download_engine {

namespace {

bool only_dots(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c == '.'; });
}

#ifdef _WIN32
// Windows opens the device, not a file, for these names, with or without an extension; it counts
// the superscript digits (UTF-8 C2 B9, C2 B2, C2 B3) as digits there.
bool is_windows_device_name(const std::string& name) {
    static const std::array<const char*, 30> devices = {
        "CON",         "PRN",         "AUX",         "NUL",         "COM0",        "COM1",
        "COM2",        "COM3",        "COM4",        "COM5",        "COM6",        "COM7",
        "COM8",        "COM9",        "LPT0",        "LPT1",        "LPT2",        "LPT3",
        "LPT4",        "LPT5",        "LPT6",        "LPT7",        "LPT8",        "LPT9",
        "COM\xc2\xb9", "COM\xc2\xb2", "COM\xc2\xb3", "LPT\xc2\xb9", "LPT\xc2\xb2", "LPT\xc2\xb3"};
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.'))
        stem.pop_back();
    for (char& c : stem)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return std::find(devices.begin(), devices.end(), stem) != devices.end();
}
#endif

bool unsafe(char32_t cp) {
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F))
        return true;
    switch (cp) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
    case 0x200E: // left-to-right and right-to-left marks
    case 0x200F:
    case 0xFEFF: // byte-order mark
        return true;
    default:
        // Embeddings, overrides and isolates can show "exe.pdf" for a name ending in ".exe".
        return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
    }
}

bool utf8_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The longest prefix of `s` of at most `max_bytes` bytes that ends on a character boundary.
std::string utf8_prefix(const std::string& s, std::size_t max_bytes) {
    if (s.size() <= max_bytes)
        return s;
    std::size_t end = max_bytes;
    while (end > 0 && utf8_continuation(s[end]))
        --end;
    return s.substr(0, end);
}

// ISO-8859-1 bytes as UTF-8.
std::string latin1_to_utf8(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The engine's own files in a download folder end in these (any case: Windows does not tell
// them apart); a name from a server must never be one, or a download could plant saved progress.
bool ends_with_ascii_nocase(const std::string& name, const std::string& suffix) {
    return name.size() >= suffix.size() && ascii_lower(name.substr(name.size() - suffix.size())) == suffix;
}
std::string without_reserved_suffix(std::string name) {
    for (const char* suffix : {".qlrpart", ".qlrstate", ".qlrstate.new"})
        if (ends_with_ascii_nocase(name, suffix)) {
            name[name.rfind('.')] = '_'; // "x.qlrstate" is saved as "x_qlrstate"
            break;
        }
    return name;
}

std::string last_segment(const std::string& name) {
    const auto slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

} // namespace

bool is_reserved_name(const std::string& name) {
    if (name.empty() || only_dots(name))
        return true;
#ifdef _WIN32
    if (is_windows_device_name(name))
        return true;
#endif
    return false;
}

std::string cut_name(const std::string& name, std::size_t max_bytes) {
    if (name.size() <= max_bytes)
        return name;
    std::string base, ext;
    split_extension(name, base, ext);
    // A long "extension" is part of the name, not a type to keep.
    if (ext.size() > 16 || ext.size() >= max_bytes)
        return utf8_prefix(name, max_bytes);
    return utf8_prefix(base, max_bytes - ext.size()) + ext;
}

std::string clean_name(const std::string& raw, std::time_t now) {
    std::string kept;
    for (std::size_t i = 0; i < raw.size();) {
        // Bytes that are no UTF-8 are dropped one by one, like any other character not kept.
        char32_t cp = 0;
        const std::size_t length = utf8::decode(raw, i, cp);
        if (length == 0) {
            ++i;
            continue;
        }
        if (!unsafe(cp))
            kept.append(raw, i, length);
        i += length;
    }
    std::string name = ascii_trim(kept, " \t");
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.pop_back();
    // Leading dots make a hidden file (".bashrc") that a user would neither see nor expect.
    name.erase(0, name.find_first_not_of(". "));
    // A name of dots alone had its dots taken as trailing ones: it falls back like ".." does.
    if (name.size() > MAX_NAME_BYTES) {
        name = cut_name(name, MAX_NAME_BYTES);
        while (!name.empty() && (name.back() == '.' || name.back() == ' '))
            name.pop_back();
    }
    name = without_reserved_suffix(name);
    if (is_reserved_name(name))
        name = "downloaded_file_" + std::to_string(static_cast<long long>(now));
    return name;
}

std::string percent_decode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_digit_value(text[i + 1]), lo = hex_digit_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string sanitize_filename(const std::string& base_filename, const std::string& url, std::time_t now) {
    if (!base_filename.empty())
        return clean_name(base_filename, now);
    std::string rest = url;
    const auto scheme = rest.find("://");
    if (scheme != std::string::npos) {
        rest = rest.substr(scheme + 3);
        const auto path = rest.find_first_of("/?#");
        rest = path == std::string::npos ? std::string() : rest.substr(path);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    const auto slash = rest.rfind('/');
    const std::string segment = slash == std::string::npos ? rest : rest.substr(slash + 1);
    return clean_name(percent_decode(segment), now);
}

std::string name_from_content_disposition(const std::string& header) {
    // Parameters after the disposition type: name=token or name="quoted string".
    std::string plain, extended;
    std::size_t i = header.find(';');
    while (i != std::string::npos && i < header.size()) {
        ++i;
        while (i < header.size() && (header[i] == ' ' || header[i] == '\t'))
            ++i;
        const auto eq = header.find('=', i);
        if (eq == std::string::npos)
            break;
        const std::string name = ascii_lower(ascii_trim(header.substr(i, eq - i), " \t"));
        std::size_t j = eq + 1;
        while (j < header.size() && (header[j] == ' ' || header[j] == '\t'))
            ++j;
        std::string value;
        if (j < header.size() && header[j] == '"') {
            for (++j; j < header.size() && header[j] != '"'; ++j) {
                if (header[j] == '\\' && j + 1 < header.size())
                    ++j;
                value += header[j];
            }
            i = header.find(';', j);
        } else {
            const auto end = header.find(';', j);
            value =
                ascii_trim(header.substr(j, end == std::string::npos ? std::string::npos : end - j), " \t");
            i = end;
        }
        if (name == "filename*") {
            // charset'language'percent-encoded bytes (RFC 8187)
            const auto q1 = value.find('\'');
            const auto q2 = q1 == std::string::npos ? q1 : value.find('\'', q1 + 1);
            if (q2 != std::string::npos) {
                const std::string charset = ascii_lower(value.substr(0, q1));
                const std::string bytes = percent_decode(value.substr(q2 + 1));
                if (charset == "utf-8")
                    extended = bytes;
                else if (charset == "iso-8859-1")
                    extended = latin1_to_utf8(bytes);
            }
        } else if (name == "filename") {
            plain = value;
        }
    }
    return last_segment(!extended.empty() ? extended : plain);
}

std::string encode_url(const std::string& url) {
    const auto scheme = url.find("://");
    std::size_t start = 0;
    if (scheme != std::string::npos) {
        const auto path = url.find_first_of("/?#", scheme + 3);
        start = path == std::string::npos ? url.size() : path;
    }
    std::string out = url.substr(0, start);
    for (std::size_t i = start; i < url.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        const bool keep = c > 0x20 && c < 0x7F && c != '"' && c != '<' && c != '>' && c != '\\' && c != '^' &&
                          c != '`' && c != '{' && c != '|' && c != '}';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            append_hex_byte(out, c, true);
        }
    }
    return out;
}

void split_extension(const std::string& name, std::string& base, std::string& ext) {
    const auto first_other = name.find_first_not_of('.');
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || first_other == std::string::npos || dot < first_other) {
        base = name;
        ext.clear();
        return;
    }
    base = name.substr(0, dot);
    ext = name.substr(dot);
}

std::string next_free_name(const std::string& name, const std::function<bool(const std::string&)>& taken) {
    std::string base, ext;
    split_extension(name, base, ext);
    for (long long i = 1;; ++i) {
        std::string candidate = base + " (" + std::to_string(i) + ")" + ext;
        if (!taken(candidate))
            return candidate;
    }
}

TargetChoice resolve_target(const std::string& name, OverwriteAction action,
                            const std::function<OverwriteAction(const std::string&)>& ask,
                            const std::function<bool(const std::string&)>& on_disk,
                            const std::function<bool(const std::string&)>& held) {
    TargetChoice choice;
    choice.name = name;
    const auto taken = [&](const std::string& n) { return on_disk(n) || held(n); };
    if (on_disk(name)) {
        if (action == OverwriteAction::Ask)
            action = ask ? ask(name) : OverwriteAction::Cancel;
        if (action == OverwriteAction::Cancel || action == OverwriteAction::Ask)
            return {};
        if (action == OverwriteAction::Rename)
            choice.name = next_free_name(name, taken);
        else
            choice.existed = true;
    }
    // Moving off a name another download holds never lands on someone else's file either.
    if (held(choice.name)) {
        choice.name = next_free_name(name, taken);
        choice.existed = false;
    }
    return choice;
}

} // namespace download_engine
