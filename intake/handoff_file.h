#pragma once
// QLR's side of the private hand-off file that veskel_host writes beside a hand-off message
// (format in intake/handoff_message.h).
#include "intake/browser_session.h"

#include <QString>
#include <chrono>
#include <optional>

// The hand-off folder inside the data folder.
QString handoff_dir(const QString& app_data_path);

// Reads and deletes the hand-off file `name` in `dir`. Gives the session when the name is a
// hand-off file name, the file is a well-formed hand-off file and it was written for `url`;
// nothing otherwise (the file is deleted all the same). Headers other than Cookie, Referer and
// User-Agent, and values holding line breaks or NUL, are dropped.
std::optional<BrowserSession> take_handoff_file(const QString& dir, const QString& name, const QString& url);

// The URL a hand-off file was written for, read without taking the file: veskel_host starts QLR
// with the file's name alone, so that the URL with its tokens is not on a command line that every
// local user can read. Nothing when the name or the file is not a well-formed hand-off file.
std::optional<QString> handoff_file_url(const QString& dir, const QString& name);

// Hand-off files that nobody read (the URL went to an older instance, or QLR never came up) are
// deleted once they are this old.
inline constexpr std::chrono::minutes HANDOFF_FILE_MAX_AGE{10};
void remove_stale_handoff_files(const QString& dir, std::chrono::seconds max_age = HANDOFF_FILE_MAX_AGE);
