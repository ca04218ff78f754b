#include "core/AgeText.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace hearthmill {

namespace {

// Keeps casts of absurd values defined: ages beyond a few million years read
// as that many days anyway.
constexpr double clampLimit = 9.0e15;

std::int64_t clampedInteger(double value) {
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

// The last occurrence of a non-empty separator, compared in place:
// string_view::rfind calls memcmp at every position, which dominated the
// per-row age, and a separator is a few characters.
std::size_t lastOccurrence(std::string_view text, std::string_view separator) {
    if (separator.size() > text.size()) {
        return std::string_view::npos;
    }
    for (std::size_t i = text.size() - separator.size() + 1; i-- > 0;) {
        std::size_t k = 0;
        while (k < separator.size() && text[i + k] == separator[k]) {
            ++k;
        }
        if (k == separator.size()) {
            return i;
        }
    }
    return std::string_view::npos;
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
