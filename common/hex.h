#pragma once
// Plain C++17, header-only: hexadecimal digits both ways, for \uXXXX and %XX escapes, random names
// and the like.
#include <string>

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

// The digit of the lowest four bits of `value`, lower-case unless `upper`.
constexpr char hex_digit(unsigned value, bool upper = false) {
    return "0123456789abcdef0123456789ABCDEF"[(value & 15u) + (upper ? 16u : 0u)];
}

// The byte as two digits, the high one first.
inline void append_hex_byte(std::string& out, unsigned char byte, bool upper = false) {
    out += hex_digit(byte >> 4, upper);
    out += hex_digit(byte, upper);
}
