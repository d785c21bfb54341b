#pragma once
// The one run of veskel_host: read one native message from the browser, hand its URL to the
// running QLR over the loopback channel, or start QLR with it. Every step goes to the log.
#include <string>

#include <nlohmann/json.hpp>

#include "common/app_constants.h"

// Both the connect and the write of the hand-off are bounded by this.
inline constexpr int SEND_TIMEOUT_MS = 500;

// Full path of native_host_log.txt; creates its folder. Throws when no data folder is known.
std::string get_log_path();
// Appends one time-stamped line; never fails (a line that cannot be written is lost).
void write_log(const std::string& message);
// The parsed value of the one frame on standard input; throws on a short length, bad UTF-8 or bad
// JSON. Throws NoMessage when the input ended before the first byte.
struct NoMessage {};
nlohmann::ordered_json read_message_from_chrome();
// True when the message was handed to a listener on 127.0.0.1:APP_PORT.
// handoff_name, when not empty, goes into the message as its "handoff" member.
bool try_send_to_running_instance(const nlohmann::ordered_json& url, const std::string& handoff_name = {});
// The whole run; the exit status is always 0.
int run_native_host();
