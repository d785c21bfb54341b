#pragma once
// Pure text rules of veskel_host: the log's time stamp, the list form of a command, the Windows
// command-line quoting, UTF-8 checking and the masking of URL passwords. No I/O, so tests call them.
#include <cstdint>
#include <string>
#include <vector>

struct LocalTime {
    int year, month, day, hour, minute, second;
    int microsecond;
};

// "YYYY-MM-DD HH:MM:SS.ffffff", the point and the six digits left out when microsecond is 0.
std::string format_timestamp(const LocalTime& t);

// One argument of the "Executing command: " line, quoted like a Python text literal.
// Bytes that are not UTF-8 appear as \udcXX, as Python shows undecodable file names.
std::string quote_list_item(const std::string& utf8);
// "[item, item]"; each element is already in its final form (quoted text or a JSON value's text).
std::string format_list(const std::vector<std::string>& items);

// The command line the Microsoft C runtime splits back into exactly these arguments.
std::string join_windows_command_line(const std::vector<std::string>& args);

// Empty when the bytes are valid UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF);
// otherwise a description of the first bad byte.
std::string utf8_error(const std::string& bytes);

// Replaces the password of every URL's user information with *** (user:***@host), so that a log
// line never holds it. Finds URLs by "://" anywhere in the text, both as it stands and with its
// JSON string escapes read back (":\/\/", "\u0040" for "@", ...), in time linear in its length.
std::string mask_url_passwords(const std::string& text);

// The longest message text one log line holds; a longer one is cut (at a character boundary)
// and says how much was left out, so that a huge URL cannot grow the log by megabytes a run.
inline constexpr std::size_t MAX_LOG_TEXT_BYTES = 4096;
std::string cut_log_text(const std::string& text, std::size_t max = MAX_LOG_TEXT_BYTES);
