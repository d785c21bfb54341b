#pragma once
#include <string>

// The single-instance probe: a plain TCP connect to 127.0.0.1:port, made before any Qt object
// exists, so that a second start can hand over its URL and end without an application object.
enum class ProbeResult { Refused, Sent, Failed };

// Connects within timeout_ms. Refused: nobody listens. Connected: writes `message` in full when
// `send` (within another timeout_ms), closes, and gives Sent. Any other failure (time-out
// included) gives Failed with its text in `error`.
ProbeResult probe_and_send(int port, const std::string& message, bool send, int timeout_ms,
                           std::string& error);
