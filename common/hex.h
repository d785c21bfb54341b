#pragma once
// Plain C++17, header-only: one hexadecimal digit's value, for \uXXXX and %XX escapes alike.

// 0 to 15, or -1 when c is no hexadecimal digit.
constexpr int hex_digit_value(char32_t c) {
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a') + 10;
    if (c >= 'A' && c <= 'F')
        return int(c - 'A') + 10;
    return -1;
}
