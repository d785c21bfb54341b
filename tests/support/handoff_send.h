#pragma once
// A hand-off message sent the way QLR's own senders send it: written whole, the writing half
// ended, then the listener's close awaited (a normal close: taken; a reset: refused).
#include "common/loopback_send.h"

#include <QByteArray>
#include <string>

inline loopback::SendResult send_handoff(quint16 port, const QByteArray& bytes, int wait_ms = 5000) {
    std::string error;
    loopback::SendOptions options;
    options.verdict_timeout_ms = wait_ms;
    return loopback::connect_and_send(port, bytes.toStdString(), wait_ms, error, options);
}
