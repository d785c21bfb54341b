#include "intake/handoff_parse.h"

#include "intake/handoff_message.h"

#include <nlohmann/json.hpp>

namespace {

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        qsizetype length;
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (i + length > n || p[i + 1] < low || p[i + 1] > high)
            return false;
        for (qsizetype k = 2; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

// Python-style truthiness: false, null, zero, "", [] and {} are false; everything else is true.
bool counts_as_true(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return false;
    case nlohmann::json::value_t::boolean:
        return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
        return value.get<std::int64_t>() != 0;
    case nlohmann::json::value_t::number_unsigned:
        return value.get<std::uint64_t>() != 0;
    case nlohmann::json::value_t::number_float:
        return value.get<double>() != 0.0;
    case nlohmann::json::value_t::string:
        return !value.get_ref<const std::string&>().empty();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
        return !value.empty();
    default:
        return true;
    }
}

} // namespace

std::optional<HandoffRequest> parse_handoff_message(const QByteArray& bytes) {
    // The JSON reader would skip a byte-order mark silently and stop at a NUL byte as if the input
    // ended there; neither may pass. A NUL is never valid JSON text, inside a string or out.
    if (bytes.startsWith("\xEF\xBB\xBF") || bytes.contains('\0') || !is_valid_utf8(bytes))
        return std::nullopt;
    const nlohmann::json value = nlohmann::json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
    if (!value.is_object())
        return std::nullopt; // a parse failure is a "discarded" value, which is no object either
    const auto url = value.find("url");
    if (url == value.end() || !url->is_string())
        return std::nullopt;
    HandoffRequest request;
    request.url = QString::fromStdString(url->get<std::string>());
    const auto video = value.find("video");
    request.video = video != value.end() && counts_as_true(*video);
    const auto handoff = value.find(HANDOFF_MEMBER);
    if (handoff != value.end() && handoff->is_string())
        request.handoff_file = QString::fromStdString(handoff->get<std::string>());
    return request;
}
