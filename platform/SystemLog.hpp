#pragma once

#include <string_view>

namespace hearthmill::platform {

// The system log (syslog), for the few messages that must not wait for the
// client log: login-item failures and an unreadable settings file.
void writeSystemLog(std::string_view message);

} // namespace hearthmill::platform
