#pragma once

#include <string>
#include <vector>

#include "core/SupportFacts.hpp"

namespace hearthmill::platform {

// This machine's and session's support facts: the first os-release file that
// can be read (/etc/os-release, then /usr/lib/os-release), uname's system and
// release, and this process's environment. The tray host is left unknown for
// the tray to tell.
SupportFacts systemSupportFacts(const std::vector<std::string>& osReleasePaths = {
                                    "/etc/os-release", "/usr/lib/os-release"});

} // namespace hearthmill::platform
