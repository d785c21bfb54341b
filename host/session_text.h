#pragma once
// The text rules of the extension's side of veskel_host: the session members of its message
// (referrer, cookies, user agent, suggested file name), the hand-off file's text that carries
// them to QLR (written by browser_handoff.h), the masking that keeps the cookies out of the log,
// and the one answer the host sends back. No I/O, so tests call them.
//
// The answer is one native-messaging frame on standard output (a 32-bit length in the machine's
// byte order, then UTF-8 JSON), exactly one per message read:
//   {"result": "delivered"}              a running QLR took the URL over the loopback channel
//   {"result": "started"}                QLR was started with the URL
//   {"result": "failed", "error": TEXT}  QLR has nothing; the browser keeps its own download
//   {"result": "status", "running": B}   the answer to {"query": "status"}, which hands nothing over
// Input that ends before the first byte is no message and gets no answer.
#include <string>

#include <nlohmann/json.hpp>

struct SessionMembers {
    std::string referrer, cookies, user_agent, filename;
    bool empty() const {
        return referrer.empty() && cookies.empty() && user_agent.empty() && filename.empty();
    }
};

// The string members "referrer", "cookies", "user_agent" and "filename"; others are ignored.
SessionMembers session_members(const nlohmann::ordered_json& message);
// The hand-off file's text for this URL and session (format in intake/handoff_message.h).
std::string handoff_file_text(const std::string& url, const SessionMembers& session);
// The message text with the value of every "cookies" member replaced by "***", for the log.
std::string mask_session_secrets(const std::string& message_text);

// {"query": "status"}: the popup asks whether the host is there and QLR runs.
bool is_status_query(const nlohmann::ordered_json& message);

nlohmann::ordered_json make_answer(const std::string& result, const std::string& error = {});
// The answer as one native-messaging frame.
std::string answer_frame(const nlohmann::ordered_json& answer);
