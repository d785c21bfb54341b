#pragma once
// The one strict UTF-8 rule of QLR and veskel_host: no overlong forms, no surrogates, nothing past
// U+10FFFF. Plain C++17, header-only, so both programs include it.
#include <cstddef>
#include <string_view>

namespace utf8 {

// Decodes the sequence that starts at text[i] into cp; returns its length, or 0 when the bytes
// there are no valid sequence (including one cut short by the end of the text).
inline std::size_t decode(std::string_view text, std::size_t i, char32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (length > text.size() - i)
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char c = byte(i + k);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF))
            return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    return length;
}

// Where the first byte that is not valid UTF-8 stands, or npos when the whole text is valid.
inline std::size_t first_invalid(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        const std::size_t length = decode(text, i, cp);
        if (length == 0)
            return i;
        i += length;
    }
    return std::string_view::npos;
}

inline bool is_valid(std::string_view text) {
    return first_invalid(text) == std::string_view::npos;
}

} // namespace utf8
