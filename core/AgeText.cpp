#include "core/AgeText.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hearthmill {

namespace {

// Keeps casts of absurd values defined: ages beyond a few million years read
// as that many days anyway.
constexpr double clampLimit = 9.0e15;

std::int64_t clampedInteger(double value) {
    // NaN would slip past both range checks below, since its comparisons are false, and casting it
    // to an integer is undefined.
    if (std::isnan(value)) {
        return 0;
    }
    if (value > clampLimit) {
        return static_cast<std::int64_t>(clampLimit);
    }
    if (value < -clampLimit) {
        return -static_cast<std::int64_t>(clampLimit);
    }
    return static_cast<std::int64_t>(value);
}

std::string counted(std::int64_t count, const char* unit) {
    std::string out = std::to_string(count);
    out += ' ';
    out += unit;
    if (count != 1) {
        out += 's';
    }
    return out;
}

} // namespace

std::string durationText(double seconds) {
    // Rounding comes before the unit is chosen, so 59.6 becomes 60 and reads "1 minute", not "60
    // seconds".
    const std::int64_t s = clampedInteger(std::round(seconds));
    if (s <= 59) {
        return counted(s < 0 ? 0 : s, "second");
    }
    if (s <= 3599) {
        return counted(s / 60, "minute");
    }
    if (s <= 86399) {
        return counted(s / 3600, "hour");
    }
    return counted(s / 86400, "day");
}

std::string menuAge(double seconds) {
    const double ms = seconds * 1000.0;
    // Tests the product, not the input: a finite age that overflows when scaled is unknown too.
    if (!std::isfinite(ms) || ms < 0) {
        return "at an unknown time";
    }
    if (ms < 60000.0) {
        return "just now";
    }
    const std::int64_t minutes = clampedInteger(std::floor(ms / 60000.0));
    if (minutes < 60) {
        return std::to_string(minutes) + "m ago";
    }
    if (minutes >= 1440) {
        return std::to_string(minutes / 1440) + "d ago";
    }
    return std::to_string(minutes / 60) + "h ago";
}

namespace {

// The last occurrence of a non-empty separator. string_view::rfind calls
// memcmp at every position, which dominated the per-row age; instead memchr
// finds each place where the separator's least common byte (its first
// outside ASCII, else its first that is not a space) could sit.
std::size_t lastOccurrence(std::string_view text, std::string_view separator) {
    if (separator.size() > text.size()) {
        return std::string_view::npos;
    }
    std::size_t pivot = 0;
    for (std::size_t i = 0; i < separator.size(); ++i) {
        if (static_cast<unsigned char>(separator[i]) >= 0x80) {
            pivot = i;
            break;
        }
        if (separator[pivot] == ' ' && separator[i] != ' ') {
            pivot = i;
        }
    }
    const std::size_t lastStart = text.size() - separator.size();
    std::size_t found = std::string_view::npos;
    for (std::size_t at = 0; at <= lastStart;) {
        const void* hit =
            std::memchr(text.data() + at + pivot, separator[pivot], lastStart - at + 1);
        if (hit == nullptr) {
            break;
        }
        at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) - pivot;
        if (text.compare(at, separator.size(), separator) == 0) {
            found = at;
        }
        ++at;
    }
    return found;
}

} // namespace

std::string wordedAge(std::string_view text, std::string_view separator, std::string_view age) {
    const auto at = separator.empty() ? std::string_view::npos : lastOccurrence(text, separator);
    const std::string_view kept = at == std::string_view::npos ? text : text.substr(0, at);
    std::string out;
    out.reserve(kept.size() + separator.size() + age.size());
    out.append(kept).append(separator).append(age);
    return out;
}

} // namespace hearthmill
