#pragma once

#include <string>

#include "Time.hpp"

namespace hearthmill::platform {

// Asks a running CLI for a fresh snapshot: writes `now` (ISO 8601, whole
// seconds, UTC) to `path` with mode 0600, replacing it atomically, and only
// when its folder exists. The path comes from the CLI, so only absolute paths
// are written and a symbolic link there is replaced, never followed.
// Failures are ignored; returns whether the file was written.
bool writeOpenRequest(const std::string& path, Instant now);

// 2024-06-01T12:00:00Z
std::string iso8601Seconds(Instant t);

} // namespace hearthmill::platform
