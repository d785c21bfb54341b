#include "intake/handoff_parse.h"

#include "common/json_rules.h"
#include "common/utf8.h"
#include "intake/handoff_message.h"

#include <nlohmann/json.hpp>

std::optional<HandoffRequest> parse_handoff_message(const QByteArray& bytes) {
    // The JSON reader would skip a byte-order mark silently and stop at a NUL byte as if the input
    // ended there; neither may pass. A NUL is never valid JSON text, inside a string or out.
    if (bytes.startsWith("\xEF\xBB\xBF") || bytes.contains('\0') ||
        !utf8::is_valid(std::string_view(bytes.constData(), std::size_t(bytes.size()))))
        return std::nullopt;
    const nlohmann::json value = nlohmann::json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
    if (!value.is_object())
        return std::nullopt; // a parse failure is a "discarded" value, which is no object either
    const auto url = value.find("url");
    if (url == value.end()) {
        // A second start without a URL, or an installer; instances that predate them ignore an
        // object without "url".
        const auto member_true = [&value](const char* name) {
            const auto it = value.find(name);
            return it != value.end() && json_truthy(*it);
        };
        HandoffRequest request;
        request.quit = member_true("quit");
        request.show = !request.quit && member_true("show");
        if (!request.quit && !request.show)
            return std::nullopt;
        return request;
    }
    if (!url->is_string())
        return std::nullopt;
    // An escaped NUL (\u0000) would cut the URL short further on, in the engine and in file names.
    if (url->get_ref<const std::string&>().find('\0') != std::string::npos)
        return std::nullopt;
    HandoffRequest request;
    request.url = QString::fromStdString(url->get<std::string>());
    const auto video = value.find("video");
    request.video = video != value.end() && json_truthy(*video);
    const auto handoff = value.find(HANDOFF_MEMBER);
    if (handoff != value.end() && handoff->is_string())
        request.handoff_file = QString::fromStdString(handoff->get<std::string>());
    return request;
}
