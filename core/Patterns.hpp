#pragma once

// The anchored character-class patterns of the wire formats, as small loops:
// std::regex is far slower and throws.

#include <cstddef>
#include <string_view>

namespace hearthmill::patterns {

constexpr bool isLower(char c) {
    return c >= 'a' && c <= 'z';
}
constexpr bool isUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
constexpr bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
constexpr bool isLetter(char c) {
    return isLower(c) || isUpper(c);
}
constexpr bool isAlnum(char c) {
    return isLetter(c) || isDigit(c);
}

// A whole text of [min, max] characters, the first satisfying `first` and
// the rest `rest`.
template <class First, class Rest>
constexpr bool matches(std::string_view s, std::size_t min, std::size_t max, First first,
                       Rest rest) {
    if (s.size() < min || s.size() > max) {
        return false;
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i == 0 ? !first(s[i]) : !rest(s[i])) {
            return false;
        }
    }
    return true;
}

// ^[A-Za-z0-9_-]{1,32}$ : codes the CLI reports.
constexpr bool isCliCode(std::string_view s) {
    auto ok = [](char c) { return isAlnum(c) || c == '_' || c == '-'; };
    return matches(s, 1, 32, ok, ok);
}

// ^[a-z][A-Za-z]{0,31}$ : refresh stage names.
constexpr bool isStageName(std::string_view s) {
    return matches(s, 1, 32, isLower, isLetter);
}

// ^[a-z][a-z-]{0,39}$ : service routes.
constexpr bool isRoute(std::string_view s) {
    return matches(s, 1, 40, isLower, [](char c) { return isLower(c) || c == '-'; });
}

// ^[A-Za-z0-9-]{1,64}$ : service request ids.
constexpr bool isRequestId(std::string_view s) {
    auto ok = [](char c) { return isAlnum(c) || c == '-'; };
    return matches(s, 1, 64, ok, ok);
}

// ^[A-Za-z0-9.+_-]{1,80}$ : app and CLI version texts.
constexpr bool isVersionText(std::string_view s) {
    auto ok = [](char c) { return isAlnum(c) || c == '.' || c == '+' || c == '_' || c == '-'; };
    return matches(s, 1, 80, ok, ok);
}

} // namespace hearthmill::patterns
