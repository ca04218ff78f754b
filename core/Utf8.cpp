/*
 * Checks, repairs, decodes and encodes UTF-8 without keeping state between calls. Checking and
 * repairing both rest on sequenceAt, whose sign tells a valid sequence from a broken one and whose
 * size tells how far to step; repair also jumps over ASCII runs first. nextCodePoint decodes on
 * its own and judges the finished value instead of the byte ranges, and appendUtf8 is its inverse.
 */
#include "core/Utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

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
    // These bounds apply to the second byte only. E0 80 80 fails there, since 80 is below A0, and
    // gives -1, so each 80 is then judged as a lead of its own.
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
        // 80 to BF only continue a sequence, C0 and C1 could only begin overlong ones, and F5 and
        // up would pass U+10FFFF.
        return -1;
    }
    // E2 82 41 stops with n at 2 and gives -2: one replacement covers E2 82, and 41 is read
    // afresh. Text that ends mid-sequence takes the same way out.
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

// The end of the run of ASCII bytes starting at `i`, eight bytes at a time:
// CLI output is almost all ASCII, and this is most of what a large payload
// costs here.
std::size_t asciiRunEnd(std::string_view s, std::size_t i) {
    constexpr std::uint64_t highBits = 0x8080808080808080ULL;
    while (i + sizeof(std::uint64_t) <= s.size()) {
        std::uint64_t word = 0;
        // Copying allows a read at any alignment, and the mask is the same in each byte, so byte
        // order does not matter.
        std::memcpy(&word, s.data() + i, sizeof word);
        if ((word & highBits) != 0) {
            break;
        }
        i += sizeof word;
    }
    // Finds the exact end inside the word that stopped the loop above, or walks the last bytes too
    // few to fill one.
    while (i < s.size() && static_cast<std::uint8_t>(s[i]) < 0x80) {
        ++i;
    }
    return i;
}

// Where the first invalid sequence starts; the size when there is none.
std::size_t firstInvalid(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        i = asciiRunEnd(bytes, i);
        if (i == bytes.size()) {
            break;
        }
        const std::ptrdiff_t n = sequenceAt(bytes, i);
        if (n <= 0) {
            return i;
        }
        i += static_cast<std::size_t>(n);
    }
    return bytes.size();
}

} // namespace

std::string repairUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    std::size_t validStart = 0;
    while (i < bytes.size()) {
        i = asciiRunEnd(bytes, i);
        if (i == bytes.size()) {
            break;
        }
        const std::ptrdiff_t n = sequenceAt(bytes, i);
        if (n > 0) {
            i += static_cast<std::size_t>(n);
            continue;
        }
        // Valid text is copied in whole stretches. For 61 FF 62 this appends 61, then the
        // replacement, and validStart becomes 2, leaving 62 for the append after the loop.
        out.append(bytes.substr(validStart, i - validStart));
        out.append(replacement);
        i += static_cast<std::size_t>(-n);
        validStart = i;
    }
    out.append(bytes.substr(validStart));
    return out;
}

std::string repairUtf8InPlace(std::string bytes) {
    // Valid text is moved back out without a copy; the second pass is paid only when something
    // needs replacing.
    if (firstInvalid(bytes) == bytes.size()) {
        return bytes;
    }
    return repairUtf8(bytes);
}

bool isValidUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::ptrdiff_t n = sequenceAt(bytes, i);
        if (n < 0) {
            return false;
        }
        i += static_cast<std::size_t>(n);
    }
    return true;
}

// pos must be inside s. It advances only on success, so a caller that continues after nullopt has
// to step on itself.
std::optional<char32_t> nextCodePoint(std::string_view s, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
        min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
        min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
        min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (pos + length > s.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        // E2 82 AC grows from 2 to 82 to 20AC, six bits at a time.
        cp = (cp << 6) | (next & 0x3F);
    }
    // min catches overlong forms: C0 80 decodes to 0, below 80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    pos += length;
    return cp;
}

// c is not checked: D800 would come out as ED A0 80, which isValidUtf8 refuses.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace hearthmill
