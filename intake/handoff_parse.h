#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

// What one hand-off message asks for.
struct HandoffRequest {
    QString url;
    bool video = false; // the sender's "video" member counted as true
    // The host's "handoff" member: the name of its private hand-off file, or empty.
    QString handoff_file;
};

// Reads the bytes of one connection: valid UTF-8 without a byte-order mark, one JSON object with
// white space around it at most, and a string member "url" without U+0000. Anything else gives
// nothing.
std::optional<HandoffRequest> parse_handoff_message(const QByteArray& bytes);
