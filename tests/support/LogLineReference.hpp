#pragma once

// The log line as the JSON library writes the same object, with "/" escaped:
// the reference the hand-written line is checked against.

#include <optional>
#include <string>

#include "core/LogEvent.hpp"

namespace hearthmill::test_support {

inline std::optional<std::string> referenceLine(const LogEvent& e) {
    std::string compact;
    try {
        compact = e.toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    std::string out;
    for (char c : compact) {
        if (c == '/') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

} // namespace hearthmill::test_support
