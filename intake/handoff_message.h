#pragma once
// Header-only so that veskel_host (no Qt) writes the very same bytes as QLR.
#include <nlohmann/json.hpp>
#include <string>

// {"url": "..."} with one space after the colon and every non-ASCII character as \uXXXX.
std::string make_handoff_message(const std::string& url_utf8);
