#pragma once

#include <string>
#include <string_view>

namespace hearthmill {

// Text from bytes another program wrote: valid UTF-8 passes through unchanged;
// each maximal invalid subpart becomes one U+FFFD, so a bad byte never costs
// the rest of the text.
std::string repairUtf8(std::string_view bytes);

} // namespace hearthmill
