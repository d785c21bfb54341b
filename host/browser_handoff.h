#pragma once
// The private hand-off file of veskel_host: written into the data folder for QLR to read and
// delete, removed again when nothing took the URL.
#include <string>

#include "host/session_text.h"

// Writes the hand-off file for the URL and returns its name; throws when it cannot be written.
std::string write_handoff_file(const std::string& url, const SessionMembers& session);
// Removes a hand-off file that QLR will never read; never fails.
void remove_handoff_file(const std::string& name);
