#include "app/instance_probe.h"

#include "common/loopback_send.h"

ProbeResult probe_and_send(int port, const std::string& message, bool send, int timeout_ms,
                           std::string& error) {
    loopback::SendOptions options;
    options.own_listener_only = send;
    options.verdict_timeout_ms = PROBE_VERDICT_TIMEOUT_MS;
    switch (loopback::connect_and_send(port, send ? message : std::string(), timeout_ms, error, options)) {
    case loopback::SendResult::Refused:
        return ProbeResult::Refused;
    case loopback::SendResult::Sent:
        return ProbeResult::Sent;
    case loopback::SendResult::Rejected:
        return ProbeResult::Rejected;
    case loopback::SendResult::NotOurs:
        return ProbeResult::NotOurs;
    case loopback::SendResult::Unconfirmed:
    case loopback::SendResult::Failed:
        break;
    }
    return ProbeResult::Failed;
}
