#pragma once

#include <optional>
#include <string>

#include "core/CliLocator.hpp"
#include "core/Variant.hpp"
#include "platform/HomeDirectory.hpp"

namespace hearthmill::platform {

// The locator's environment over the real disk, for the given home and
// override path.
CliLocator::Environment realLocatorEnvironment(std::string home,
                                               std::optional<std::string> explicitPath);

// The same for this process: its home, HEARTHMILL_CLI_PATH (whatever its
// value, when set), PNPM_HOME and PATH.
CliLocator::Environment realLocatorEnvironment();

// The resolved path "@" the modification time in seconds since 1970, so a
// reinstalled, updated or relinked CLI reads differently. None without a path
// or when the file's attributes cannot be read.
std::optional<std::string> cliFileStamp(const std::optional<std::string>& path);

// The variant from this process's environment and the build's settings.
Variant detectVariant();

} // namespace hearthmill::platform
