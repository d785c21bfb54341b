#pragma once
// JSON rules that QLR and veskel_host must apply alike. Plain C++17, header-only; the value type
// is a template so that both nlohmann::json and nlohmann::ordered_json fit.
#include <string_view>

// Python's truthiness: null, false, zero, "", [] and {} are false; every other value is true, so
// the string "false" is true.
template <class Json> bool json_truthy(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return false;
    case Json::value_t::boolean:
        return value.template get<bool>();
    case Json::value_t::number_integer:
        return value.template get<long long>() != 0;
    case Json::value_t::number_unsigned:
        return value.template get<unsigned long long>() != 0;
    case Json::value_t::number_float:
        return value.template get<double>() != 0.0;
    case Json::value_t::string:
        return !value.template get_ref<const typename Json::string_t&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
        return !value.empty();
    default:
        return true;
    }
}

// The deepest nesting that files and messages may have. Deep enough for anything real; shallow
// enough that the recursive copy, compare and print of a parsed value cannot exhaust the stack.
inline constexpr int MAX_JSON_NESTING = 500;

// True when the text opens more than max_levels arrays and objects inside each other. A linear
// scan that skips strings; meant to run before the parser, whose result it does not replace (text
// that is no JSON at all is the parser's to refuse).
inline bool json_nests_deeper_than(std::string_view text, int max_levels) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_levels)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}
