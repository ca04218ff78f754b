#pragma once

#include <string>

namespace hearthmill::platform {

// A random (version 4) UUID in canonical upper-case form, 36 characters.
std::string randomUuidText();

} // namespace hearthmill::platform
