#pragma once
#include <ctime>
#include <functional>
#include <string>

// How a download's file name is chosen: pure rules, shared by the worker, the engine and qlr-get.
// Names are UTF-8.
namespace download_engine {

// The answer to "the target exists already": one type for the engine, the worker and qlr-get.
enum class OverwriteAction { Ask, Overwrite, Rename, Cancel };

// The longest name the engine writes, in bytes: 255 (the usual file-system limit) less room for
// " (99)" and the saved state's suffix with its temporary ".new".
inline constexpr std::size_t MAX_NAME_BYTES = 255 - 5 - 9 - 4;

// A name fit for the disk: characters that are unsafe in file names (controls, / \ : * ? " < > |,
// direction overrides that disguise an extension, broken UTF-8) are dropped, white space is
// trimmed, leading dots (a hidden file) and trailing dots and spaces go (Windows drops those
// anyway), and a name ending like the engine's own files (.qlrpart, .qlrstate) has its last dot
// turned into "_"; a name left empty or made
// only of dots, and (on Windows) a device name, becomes "downloaded_file_" + `now` in Unix
// seconds; a name longer than MAX_NAME_BYTES is cut on a character boundary keeping its
// extension. Applying it to its own result changes nothing.
std::string clean_name(const std::string& raw, std::time_t now = std::time(nullptr));

// The name a URL is saved under when the server suggests none: the last segment of its path
// (no query, no fragment), percent-decoded, then cleaned. A non-empty base name wins.
std::string sanitize_filename(const std::string& base_filename, const std::string& url,
                              std::time_t now = std::time(nullptr));

// The file name a Content-Disposition header suggests ("filename*" before "filename", RFC 6266),
// without any folder part and not yet cleaned; empty when it names none.
std::string name_from_content_disposition(const std::string& header);

// %XX sequences turned into their bytes; anything else kept.
std::string percent_decode(const std::string& text);

// The URL as it can be sent: spaces, non-ASCII characters and the few others a request line may
// not hold are percent-encoded in its path, query and fragment; the rest (and any %XX already
// there) is kept.
std::string encode_url(const std::string& url);

// Cuts a name to at most `max_bytes` bytes of UTF-8 on a character boundary, keeping its
// extension when that is short.
std::string cut_name(const std::string& name, std::size_t max_bytes);

// Splits a name into base and extension for renaming: the extension runs from the last "." to the
// end, unless every dot stands at the start of the name (".profile" has none).
void split_extension(const std::string& name, std::string& base, std::string& ext);

// base + " (" + i + ")" + ext for the smallest i >= 1 whose name `taken` rejects.
std::string next_free_name(const std::string& name, const std::function<bool(const std::string&)>& taken);

// The one target-resolution rule: the name a download is written under, given whether a name is
// on disk, whether one is held by another running download, and the answer for an existing
// target (asked through `ask` when `action` is Ask). Rename picks the first free "base (i).ext";
// Overwrite keeps the name; a name held by another download moves on to a free one either way.
// Returns an empty name when the answer is Cancel.
struct TargetChoice {
    std::string name;
    bool existed = false; // the target was on disk: the user agreed to replace it
};
TargetChoice resolve_target(const std::string& name, OverwriteAction action,
                            const std::function<OverwriteAction(const std::string&)>& ask,
                            const std::function<bool(const std::string&)>& on_disk,
                            const std::function<bool(const std::string&)>& held);

// Whether the rule treats this as a reserved name (only dots; Windows device names on Windows).
bool is_reserved_name(const std::string& name);

} // namespace download_engine
