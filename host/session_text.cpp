#include "host/session_text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using json = nlohmann::ordered_json;

namespace {

std::string string_member(const json& message, const char* name) {
    const auto it = message.find(name);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A JSON string token starting at text[i] (the opening quote): its decoded value as far as the
// key comparison needs it, and the index just past the closing quote (npos when unterminated).
std::string read_string_token(const std::string& text, std::size_t& i) {
    std::string value;
    ++i;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            ++i;
            return value;
        }
        if (c == '\\' && i + 1 < text.size()) {
            const char e = text[i + 1];
            if (e == 'u' && i + 5 < text.size()) {
                const unsigned long cp = std::strtoul(text.substr(i + 2, 4).c_str(), nullptr, 16);
                value += cp < 0x80 ? static_cast<char>(cp) : '?';
                i += 6;
            } else {
                value += e;
                i += 2;
            }
            continue;
        }
        value += c;
        ++i;
    }
    i = std::string::npos;
    return value;
}

} // namespace

SessionMembers session_members(const json& message) {
    SessionMembers s;
    if (!message.is_object())
        return s;
    s.referrer = string_member(message, "referrer");
    s.cookies = string_member(message, "cookies");
    s.user_agent = string_member(message, "user_agent");
    s.filename = string_member(message, "filename");
    return s;
}

std::string handoff_file_text(const std::string& url, const SessionMembers& session) {
    json headers = json::object();
    if (!session.cookies.empty())
        headers["Cookie"] = session.cookies;
    if (!session.referrer.empty())
        headers["Referer"] = session.referrer;
    if (!session.user_agent.empty())
        headers["User-Agent"] = session.user_agent;
    json file = {{"url", url}, {"headers", headers}};
    if (!session.filename.empty())
        file["filename"] = session.filename;
    // Invalid UTF-8 cannot reach here (the message was checked), but never let dump() throw on it.
    return file.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string mask_session_secrets(const std::string& text) {
    std::string out;
    std::size_t i = 0, copied = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            ++i;
            continue;
        }
        const std::string key = read_string_token(text, i);
        if (i == std::string::npos)
            break;
        if (key != "cookies")
            continue;
        std::size_t j = i;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\n' || text[j] == '\r'))
            ++j;
        if (j >= text.size() || text[j] != ':')
            continue;
        ++j;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\n' || text[j] == '\r'))
            ++j;
        if (j >= text.size() || text[j] != '"')
            continue;
        std::size_t end = j;
        read_string_token(text, end);
        // An unterminated value (a cut frame) is masked to the end of the text.
        out.append(text, copied, j - copied);
        out += "\"***\"";
        copied = end == std::string::npos ? text.size() : end;
        i = copied;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

bool is_status_query(const json& message) {
    const auto it = message.find("query");
    return message.is_object() && it != message.end() && it->is_string() && *it == "status" &&
           message.find("url") == message.end();
}

json make_answer(const std::string& result, const std::string& error) {
    json answer = {{"result", result}};
    if (!error.empty())
        answer["error"] = error;
    return answer;
}

std::string answer_frame(const json& answer) {
    const std::string text = answer.dump(-1, ' ', false, json::error_handler_t::replace);
    const std::int32_t length = static_cast<std::int32_t>(text.size());
    std::string frame(4, '\0');
    std::memcpy(frame.data(), &length, 4);
    return frame + text;
}
