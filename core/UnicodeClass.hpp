#pragma once

namespace hearthmill {

// Unicode general categories, from a table generated from the character
// database: letters (L*) and numbers (N*), and combining marks (M*).
bool isUnicodeLetterOrNumber(char32_t c);
bool isUnicodeMark(char32_t c);

} // namespace hearthmill
