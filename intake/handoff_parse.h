#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

// What one hand-off message asks for: a URL to take, or only the window.
struct HandoffRequest {
    QString url;
    bool video = false; // the sender's "video" member counted as true
    // The host's "handoff" member: the name of its private hand-off file, or empty.
    QString handoff_file;
    bool show = false; // no "url", and "show" counted as true: bring the window to the front
    bool quit = false; // no "url", and "quit" counted as true: end the program
};

// Reads the bytes of one connection: valid UTF-8 without a byte-order mark, one JSON object with
// white space around it at most, and either a string member "url" without U+0000 or, without
// "url", a true "show" or "quit" member. Anything else gives nothing.
std::optional<HandoffRequest> parse_handoff_message(const QByteArray& bytes);
