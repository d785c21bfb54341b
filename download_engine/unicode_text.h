#pragma once
#include <cstddef>
#include <string>

// The few Unicode facts the naming rule needs, in plain C++ so that the engine builds where Qt is
// not at hand (qlr-get.exe).
namespace download_engine::unicode {

// Whether the code point is a letter or a number (general categories L* and N*).
bool is_letter_or_number(char32_t cp);

// Reads the UTF-8 sequence at `pos` into `cp` and moves `pos` past it. Bytes that are not
// well-formed UTF-8 (stray continuation bytes, overlong forms, surrogates, values beyond
// U+10FFFF, cut-off sequences) give false, and `pos` moves on by one byte.
bool next_code_point(const std::string& text, std::size_t& pos, char32_t& cp);

} // namespace download_engine::unicode
