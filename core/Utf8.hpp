#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace hearthmill {

// Text from bytes another program wrote: valid UTF-8 passes through unchanged;
// each maximal invalid subpart becomes one U+FFFD, so a bad byte never costs
// the rest of the text.
std::string repairUtf8(std::string_view bytes);
// The same, handing back the bytes' own storage when they are valid as they
// stand: a large output is not copied.
std::string repairUtf8InPlace(std::string bytes);

// Whether bytes are valid UTF-8 as they stand.
bool isValidUtf8(std::string_view bytes);

// Decodes one code point at `pos` and advances past it; nullopt, with `pos`
// unchanged, for bytes that are not well-formed UTF-8.
std::optional<char32_t> nextCodePoint(std::string_view s, std::size_t& pos);

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t c);

} // namespace hearthmill
