#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/ClientLog.hpp"
#include "core/PlatformError.hpp"
#include "core/SupportFacts.hpp"

namespace hearthmill::platform {

// The client log's one file operation on the real disk: creates the folder
// (0700) when missing, takes "write.lock" without waiting, rotates to ".1" and
// ".2" when the file would pass maxBytes, and appends the bytes to a 0600 file.
// Neither file is opened through a symbolic link.
std::optional<PlatformError> appendLogBytes(const std::filesystem::path& directory,
                                            std::string_view fileName, std::string_view bytes,
                                            std::int64_t maxBytes);

// $XDG_STATE_HOME/Hearthmill/logs/<appEnv>, with XDG's default of
// <home>/.local/state when the variable is unset, empty or relative (a home
// that is not absolute counts as "/"). An
// environment name that is not one plain path component is written as
// "unrecognized", so it cannot steer the log elsewhere.
std::filesystem::path clientLogDirectory(std::string_view appEnv, const char* xdgStateHome,
                                         const char* home);
// The same from this process's environment and homeDirectory().
std::filesystem::path clientLogDirectory(std::string_view appEnv);

// The append above, the support facts' text as the OS version, and a fresh
// run id.
ClientLogOperations realClientLogOperations(const SupportFacts& facts);
// The same with this machine's facts, the tray host unknown.
ClientLogOperations realClientLogOperations();

} // namespace hearthmill::platform
