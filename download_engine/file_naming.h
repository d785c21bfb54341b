#pragma once
#include <ctime>
#include <functional>
#include <string>

// How a download's file name is chosen: pure rules, shared by the worker, the engine and qlr-get.
// Names are UTF-8.
namespace download_engine {

// The name a URL (or a given base name, when not empty) is saved under: the text after the URL's
// last "/", cut before its first "?", keeping only Unicode letters and digits and "." "_" "-".
// On Windows trailing dots go, as Windows would drop them. An empty result, one made only of
// dots, and (on Windows) a reserved device name become "downloaded_file_" + `now` in Unix
// seconds. Applying it to its own result changes nothing.
std::string sanitize_filename(const std::string& base_filename, const std::string& url,
                              std::time_t now = std::time(nullptr));

// Splits a name into base and extension for renaming: the extension runs from the last "." to the
// end, unless every dot stands at the start of the name (".profile" has none).
void split_extension(const std::string& name, std::string& base, std::string& ext);

// base + " (" + i + ")" + ext for the smallest i >= 1 whose name `taken` rejects.
std::string next_free_name(const std::string& name, const std::function<bool(const std::string&)>& taken);

// Whether the rule treats this as a reserved name (only dots; Windows device names on Windows).
bool is_reserved_name(const std::string& name);

} // namespace download_engine
