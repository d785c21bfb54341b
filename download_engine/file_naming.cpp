#include "download_engine/file_naming.h"

#include "common/utf8.h"
#include "download_engine/unicode_text.h"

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

std::string sanitize_filename(const std::string& base_filename, const std::string& url, std::time_t now) {
    std::string raw = base_filename;
    if (raw.empty()) {
        const auto slash = url.rfind('/');
        raw = slash == std::string::npos ? url : url.substr(slash + 1);
        const auto query = raw.find('?');
        if (query != std::string::npos)
            raw.resize(query);
    }
    std::string name;
    // Bytes that are no UTF-8 are dropped one by one, like any other character that is not kept.
    for (std::size_t pos = 0; pos < raw.size();) {
        char32_t cp = 0;
        const std::size_t length = utf8::decode(raw, pos, cp);
        if (length == 0) {
            ++pos;
            continue;
        }
        if (unicode::is_letter_or_number(cp) || cp == U'.' || cp == U'_' || cp == U'-')
            name.append(raw, pos, length);
        pos += length;
    }
#ifdef _WIN32
    // Windows drops trailing dots from a name it creates, so the file would not be found under
    // the name the rule gave.
    while (!name.empty() && name.back() == '.')
        name.pop_back();
#endif
    if (is_reserved_name(name))
        name = "downloaded_file_" + std::to_string(static_cast<long long>(now));
    return name;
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

} // namespace download_engine
