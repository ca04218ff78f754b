#pragma once

namespace hearthmill {

// Unicode general categories, from a table generated from the character
// database: letters (L*) and numbers (N*), and combining marks (M*).
bool isUnicodeLetterOrNumber(char32_t c);
bool isUnicodeMark(char32_t c);

// White space and line breaks: separators (Z*), the ASCII controls TAB to CR,
// and NEXT LINE (U+0085).
bool isUnicodeWhiteSpace(char32_t c);

} // namespace hearthmill
