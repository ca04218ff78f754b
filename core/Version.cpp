/*
 * Reads three-part version numbers and orders them. Text is split at its dots and each piece must
 * be a pure digit run; one bad piece leaves the whole version without parts.
 */
#include "core/Version.hpp"

#include <limits>

namespace hearthmill {

namespace {

std::optional<std::int64_t> digitRun(std::string_view piece) {
    if (piece.empty()) {
        return std::nullopt;
    }
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (const char c : piece) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const std::int64_t digit = c - '0';
        // Tests before multiplying, because signed overflow is undefined. With value
        // 922337203685477580 a digit 7 still fits, giving exactly the maximum, while 8 is refused.
        if (value > (max - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::optional<std::array<std::int64_t, 3>> versionParts(std::string_view text) {
    std::array<std::int64_t, 3> parts{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = text.find('.', start);
        const bool last = i == 2;
        // Exactly three pieces: the third must run to the end.
        if (last != (dot == std::string_view::npos)) {
            return std::nullopt;
        }
        const auto piece = text.substr(start, last ? std::string_view::npos : dot - start);
        const auto value = digitRun(piece);
        if (!value) {
            return std::nullopt;
        }
        parts[i] = *value;
        // After the third piece dot is npos and this wraps to 0, but the loop ends before start is
        // used again.
        start = dot + 1;
    }
    return parts;
}

bool newer(std::string_view a, std::string_view than) {
    const auto pa = versionParts(a);
    const auto pb = versionParts(than);
    // Arrays compare numerically from the major part on, so 1.10.0 is newer than 1.9.9.
    return pa && pb && *pb < *pa;
}

} // namespace hearthmill
