#pragma once

// The Unicode fact the naming rule needs, in plain C++ so that the engine builds where Qt is not
// at hand (qlr-get.exe).
namespace download_engine::unicode {

// Whether the code point is a letter or a number (general categories L* and N*).
bool is_letter_or_number(char32_t cp);

} // namespace download_engine::unicode
