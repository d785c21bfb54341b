#include "host/native_host.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <vector>

#include "common/app_constants.h"
#include "common/json_rules.h"
#include "common/loopback_send.h"
#include "host/browser_handoff.h"
#include "host/host_text.h"
#include "host/platform.h"
#include "intake/handoff_message.h"

using json = nlohmann::ordered_json;

namespace {

// A JSON value as a compact text with ", " and ": " separators and only printable ASCII, the form
// the hand-off message uses; also the text form of a "url" that is not a string.
std::string json_text(const json& v) {
    switch (v.type()) {
    case json::value_t::string:
        return escape_handoff_string(v.get_ref<const std::string&>());
    case json::value_t::array: {
        std::string out = "[";
        bool first = true;
        for (const auto& item : v) {
            if (!first)
                out += ", ";
            first = false;
            out += json_text(item);
        }
        return out + "]";
    }
    case json::value_t::object: {
        std::string out = "{";
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += ", ";
            first = false;
            out += escape_handoff_string(it.key()) + ": " + json_text(it.value());
        }
        return out + "}";
    }
    default:
        return v.dump();
    }
}

std::string parse_error_text(const std::exception& e) {
    // Drop nlohmann's "[json.exception.parse_error.101] " tag; the rest describes the fault.
    std::string what = e.what();
    if (!what.empty() && what[0] == '[') {
        const size_t close = what.find("] ");
        if (close != std::string::npos)
            what.erase(0, close + 2);
    }
    // Its "; last read: '...'" quotes the message itself, cookies and all.
    const size_t quoted = what.find("; last read: ");
    if (quoted != std::string::npos)
        what.erase(quoted);
    return what;
}

// Past this size the log starts afresh, the previous one kept beside it.
constexpr long long MAX_LOG_FILE_BYTES = 1 << 20;

} // namespace

std::string get_log_path() {
    const std::string root = platform::data_root();
    if (root.empty())
        throw std::runtime_error("no application data folder");
    const std::string dir = platform::join_path(root, APP_DATA_FOLDER_NAME);
    if (!platform::make_private_dir(dir))
        throw std::runtime_error("cannot create " + dir);
    return platform::join_path(dir, "native_host_log.txt");
}

void write_log(const std::string& message) {
    try {
        // Masked whole, then cut: a cut could otherwise hide the end that the masking looks for.
        const std::string line = "[" + format_timestamp(platform::local_now()) + "] " +
                                 cut_log_text(mask_url_passwords(message)) + "\r\n";
        const std::string path = get_log_path();
        if (platform::file_size(path) >= MAX_LOG_FILE_BYTES)
            platform::replace_file(path, platform::join_path(platform::parent_dir(path), OLD_LOG_FILE_NAME));
        platform::append_to_file(path, line);
    } catch (...) {
        // The log is best effort: a lost line must never stop the hand-off.
    }
}

json read_message_from_chrome() {
    write_log("Attempting to read message from Chrome.");
    const std::string raw_length = platform::read_stdin(4);
    if (raw_length.empty()) {
        write_log("No message length received. Exiting.");
        throw NoMessage{};
    }
    if (raw_length.size() < 4)
        throw std::runtime_error("the input ended inside the message length, after " +
                                 std::to_string(raw_length.size()) + " of its 4 bytes");
    std::int32_t text_length;
    static_assert(sizeof text_length == 4);
    std::memcpy(&text_length, raw_length.data(), 4);
    write_log("Message length: " + std::to_string(text_length));
    // The browser sends nothing near this; a larger or negative length is never read.
    if (text_length < 0 || text_length > MAX_FRAME_BYTES)
        throw std::runtime_error("the message length " + std::to_string(text_length) + " is outside 0 to " +
                                 std::to_string(MAX_FRAME_BYTES) + " bytes");

    std::string bytes;
    if (text_length > 0)
        bytes = platform::read_stdin(text_length);
    const std::string bad = utf8_error(bytes);
    if (!bad.empty())
        throw std::runtime_error(bad);
    write_log("Received message: " + mask_session_secrets(bytes));

    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        throw std::runtime_error("the message begins with a byte-order mark");
    // Printing and copying a parsed value recurse once per level.
    if (json_nests_deeper_than(bytes, MAX_JSON_NESTING))
        throw std::runtime_error("the message nests deeper than " + std::to_string(MAX_JSON_NESTING) +
                                 " levels");
    try {
        return json::parse(bytes);
    } catch (const json::exception& e) {
        throw std::runtime_error(parse_error_text(e));
    }
}

Delivery try_send_to_running_instance(const json& url, const std::string& handoff_name) {
    // A NUL would cut the URL short on the other side; the launch path refuses it as well.
    if (url.is_string() && url.get_ref<const std::string&>().find('\0') != std::string::npos)
        return Delivery::NotDelivered;
    const std::string message = url.is_string()
                                    ? make_handoff_message(url.get_ref<const std::string&>(), handoff_name)
                                    : "{\"url\": " + json_text(url) + "}";
    std::string error; // a delivery failure is no failure of the run: QLR is started instead
    loopback::SendOptions options;
    options.own_listener_only = true;
    options.verdict_timeout_ms = VERDICT_TIMEOUT_MS;
    switch (loopback::connect_and_send(APP_PORT, message, SEND_TIMEOUT_MS, error, options)) {
    case loopback::SendResult::Sent:
        write_log("URL sent to already-running instance via socket.");
        return Delivery::Delivered;
    case loopback::SendResult::Rejected:
        write_log("The running QLR did not take the URL.");
        return Delivery::Refused;
    case loopback::SendResult::Unconfirmed:
        write_log("The running QLR did not say whether it took the URL.");
        return Delivery::Refused;
    case loopback::SendResult::NotOurs:
        write_log("The program on the hand-off port belongs to another user.");
        return Delivery::NotDelivered;
    case loopback::SendResult::Refused:
    case loopback::SendResult::Failed:
        break;
    }
    return Delivery::NotDelivered;
}

namespace {

// Whether a QLR listens: an empty connection, which the listener ignores.
json status_answer() {
    write_log("Status request.");
    json answer = make_answer("status");
    std::string error;
    loopback::SendOptions options;
    options.own_listener_only = true;
    answer["running"] =
        port_owned_by_qlr() && loopback::connect_and_send(APP_PORT, std::string(), SEND_TIMEOUT_MS, error,
                                                          options) == loopback::SendResult::Sent;
    return answer;
}

// QLR in the parent of the host's folder (the build tree, Windows); installed on Linux, the host
// is in PREFIX/lib/quillary-qlr and QLR in PREFIX/bin.
std::string find_main_app(const std::string& own_dir) {
#ifdef _WIN32
    return platform::join_path(platform::parent_dir(own_dir), "QLR.exe");
#else
    const std::string beside = platform::join_path(platform::parent_dir(own_dir), "QLR");
    const std::string installed_dir = std::string("/") + INSTALLED_HOST_DIR;
    if (platform::path_exists(beside) || own_dir.size() < installed_dir.size() ||
        own_dir.compare(own_dir.size() - installed_dir.size(), installed_dir.size(), installed_dir) != 0)
        return beside;
    return own_dir.substr(0, own_dir.size() - installed_dir.size()) + "/bin/QLR";
#endif
}

// The steps of one message; the result is the answer for the browser.
json run_steps(std::string& handoff_name) {
    const json message = read_message_from_chrome();
    if (!message.is_object())
        throw std::runtime_error("the message is a JSON " + std::string(message.type_name()) +
                                 ", not an object");
    if (is_status_query(message))
        return status_answer();
    const auto found = message.find("url");
    const json url = found == message.end() ? json() : *found;
    if (url.is_null())
        write_log("URL received: None");
    else if (url.is_string())
        write_log("URL received: " + url.get<std::string>());
    else
        write_log("URL received: " + json_text(url));

    const bool has_url = json_truthy(url);
    const SessionMembers session = session_members(message);
    if (has_url && url.is_string() && !session.empty())
        handoff_name = write_handoff_file(url.get<std::string>(), session);
    // Another program on the port would swallow the URL; a QLR started for it takes it instead
    // (and tells the user about the port), or hands it to a QLR that is still starting.
    const bool to_qlr = port_owned_by_qlr();
    if (has_url && !to_qlr)
        write_log("No running QLR owns the hand-off port.");
    if (has_url && to_qlr) {
        switch (try_send_to_running_instance(url, handoff_name)) {
        case Delivery::Delivered:
            return make_answer("delivered");
        case Delivery::Refused:
            // QLR runs but has not got it: the browser keeps its own download.
            return make_answer("failed", "QLR did not take the URL");
        case Delivery::NotDelivered:
            break;
        }
    }

    const std::string main_app_path = find_main_app(platform::parent_dir(platform::own_executable_path()));
    write_log("Main application path: " + main_app_path);
    if (!platform::path_exists(main_app_path)) {
        write_log("Error: Main application not found at " + main_app_path);
        return make_answer("failed", "QLR not found at " + main_app_path);
    }

    // The URL goes to QLR in the hand-off file, named by the one argument: a command line is
    // readable by every local user, and signed URLs carry their tokens.
    if (has_url) {
        if (!url.is_string())
            throw std::runtime_error("the URL must be a string, not a JSON " + std::string(url.type_name()));
        // QLR would get a shorter URL than the one taken.
        if (url.get_ref<const std::string&>().find('\0') != std::string::npos)
            throw std::runtime_error("embedded null byte in the URL");
        if (handoff_name.empty())
            handoff_name = write_handoff_file(url.get<std::string>(), SessionMembers{});
    }
    std::vector<std::string> args{main_app_path};
    if (has_url)
        args.push_back(HANDOFF_OPTION + handoff_name);
    std::vector<std::string> shown;
    for (const std::string& arg : args)
        shown.push_back(quote_list_item(arg));
    write_log("Executing command: " + format_list(shown));
    const std::string failure = platform::start_detached(args);
    if (!failure.empty())
        throw std::runtime_error(failure);
    write_log("Successfully launched main application.");
    // Without a URL QLR was started, but nothing was handed to it.
    return has_url ? make_answer("started") : make_answer("failed", "the message holds no URL");
}

} // namespace

int run_native_host() {
    // Exactly one answer per message read: whatever the steps give, or the failure that ended them.
    std::string handoff_name;
    json answer;
    try {
        platform::prepare_process();
        write_log("Native host started.");
        answer = run_steps(handoff_name);
    } catch (const NoMessage&) {
        return 0;
    } catch (const std::exception& e) {
        write_log(std::string("An error occurred: ") + e.what());
        answer = make_answer("failed", e.what());
    } catch (...) {
        write_log("An error occurred: unknown failure");
        answer = make_answer("failed", "unknown failure");
    }
    // QLR reads the hand-off file only when it got the URL; otherwise the secrets must not stay.
    if (answer.value("result", "") == "failed" && !handoff_name.empty())
        remove_handoff_file(handoff_name);
    platform::write_stdout(answer_frame(answer));
    return 0;
}
