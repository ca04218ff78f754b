#pragma once

#include <string>
#include <string_view>

namespace hearthmill {

// "0 seconds", "1 minute", "2 hours", "1 day".
std::string durationText(double seconds);

// "just now", "5m ago", "2h ago", "3d ago"; "at an unknown time" for a
// negative or non-finite age.
std::string menuAge(double seconds);

// Replaces what follows the last `separator` in `text` with `age`, or appends
// separator and age when there is none, so a refreshed age never repeats.
std::string wordedAge(std::string_view text, std::string_view separator, std::string_view age);

} // namespace hearthmill
