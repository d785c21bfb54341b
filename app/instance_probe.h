#pragma once
#include <string>

// The single-instance probe: a plain TCP connect to 127.0.0.1:port, made before any Qt object
// exists, so that a second start can hand over its URL and end without an application object.
enum class ProbeResult {
    Refused,  // nobody listens
    Sent,     // the running QLR took the message (or, with nothing to send, the port was reached)
    Rejected, // the running QLR refused the message
    NotOurs,  // another user's program listens there; nothing was sent
    Failed,   // anything else, a time-out included
};

// How long a second start waits for the running QLR to take its message.
inline constexpr int PROBE_VERDICT_TIMEOUT_MS = 5000;

// Connects within timeout_ms. Refused: nobody listens. Connected: when `send`, hands `message`
// only to a listener of this user's, writes it in full (within another timeout_ms) and waits for
// the listener to take it, then closes. Any other failure (time-out included) gives Failed with
// its text in `error`.
ProbeResult probe_and_send(int port, const std::string& message, bool send, int timeout_ms,
                           std::string& error);
