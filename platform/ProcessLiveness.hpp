#pragma once

#include <cstdint>

namespace hearthmill::platform {

// Whether a process with this id exists, also when it belongs to another
// user (signal 0 refused with EPERM). Ids below 1 name no single process.
bool processIsRunning(std::int32_t pid);

} // namespace hearthmill::platform
