#include "platform/SystemLog.hpp"

#include <syslog.h>

#include <string>

namespace hearthmill::platform {

void writeSystemLog(std::string_view message) {
    const std::string text(message);
    // "%s": the message is never a format string.
    syslog(LOG_USER | LOG_NOTICE, "Hearthmill: %s", text.c_str());
}

} // namespace hearthmill::platform
