#include "app/instance_probe.h"

#include "common/loopback_send.h"

ProbeResult probe_and_send(int port, const std::string& message, bool send, int timeout_ms,
                           std::string& error) {
    switch (loopback::connect_and_send(port, send ? message : std::string(), timeout_ms, error)) {
    case loopback::SendResult::Refused:
        return ProbeResult::Refused;
    case loopback::SendResult::Sent:
        return ProbeResult::Sent;
    case loopback::SendResult::Failed:
        break;
    }
    return ProbeResult::Failed;
}
