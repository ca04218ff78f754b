#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace hearthmill {

// major.minor.patch, each a run of ASCII digits that fits 64 bits; anything
// else (two or four pieces, suffixes, empty pieces) has no parts.
std::optional<std::array<std::int64_t, 3>> versionParts(std::string_view text);

// True only when both have parts and a's come after b's. A version without
// parts is never newer, nor older.
bool newer(std::string_view a, std::string_view than);

} // namespace hearthmill
