#pragma once
// The one run of veskel_host: read one native message from the browser, hand its URL to the
// running QLR over the loopback channel, or start QLR with it. Every step goes to the log.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "common/app_constants.h"

// Both the connect and the write of the hand-off are bounded by this.
inline constexpr int SEND_TIMEOUT_MS = 500;
// How long QLR may take to say whether it took the URL.
inline constexpr int VERDICT_TIMEOUT_MS = 3000;
// The largest frame read from the browser; a longer one is refused unread.
inline constexpr std::int32_t MAX_FRAME_BYTES = 1 << 20;
// The log's previous part, once it has grown past its size.
inline constexpr const char* OLD_LOG_FILE_NAME = "native_host_log.old.txt";

// Full path of native_host_log.txt; creates its folder. Throws when no data folder is known.
std::string get_log_path();
// Appends one time-stamped line; never fails (a line that cannot be written is lost).
void write_log(const std::string& message);
// The parsed value of the one frame on standard input; throws on a short length, bad UTF-8 or bad
// JSON. Throws NoMessage when the input ended before the first byte.
struct NoMessage {};
nlohmann::ordered_json read_message_from_chrome();
enum class Delivery {
    Delivered,    // the running QLR took it
    Refused,      // a QLR listens but did not take it (or did not say so in time)
    NotDelivered, // nobody of this user's listens: QLR may be started for it
};
// Hands the URL to a listener of this user's on 127.0.0.1:APP_PORT and waits for its verdict.
// handoff_name, when not empty, goes into the message as its "handoff" member.
Delivery try_send_to_running_instance(const nlohmann::ordered_json& url, const std::string& handoff_name = {});
// The whole run; the exit status is always 0.
int run_native_host();
