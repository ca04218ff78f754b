#include "Utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace hearthmill {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

constexpr bool isContinuation(std::uint8_t b) {
    return (b & 0xC0) == 0x80;
}

// Length of the valid sequence starting at `i`, or the length of its maximal
// invalid subpart negated (at least 1 byte is always consumed).
std::ptrdiff_t sequenceAt(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0; // overlong
        } else if (lead == 0xED) {
            high = 0x9F; // surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90; // overlong
        } else if (lead == 0xF4) {
            high = 0x8F; // beyond U+10FFFF
        }
    } else {
        return -1;
    }
    std::size_t n = 1;
    while (n < length && i + n < s.size()) {
        const std::uint8_t b = byte(i + n);
        const bool ok = n == 1 ? (b >= low && b <= high) : isContinuation(b);
        if (!ok) {
            break;
        }
        ++n;
    }
    if (n == length) {
        return static_cast<std::ptrdiff_t>(n);
    }
    return -static_cast<std::ptrdiff_t>(n);
}

} // namespace

std::string repairUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    std::size_t validStart = 0;
    while (i < bytes.size()) {
        const std::ptrdiff_t n = sequenceAt(bytes, i);
        if (n > 0) {
            i += static_cast<std::size_t>(n);
            continue;
        }
        out.append(bytes.substr(validStart, i - validStart));
        out.append(replacement);
        i += static_cast<std::size_t>(-n);
        validStart = i;
    }
    out.append(bytes.substr(validStart));
    return out;
}

} // namespace hearthmill
