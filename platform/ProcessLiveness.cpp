#include "platform/ProcessLiveness.hpp"

#include <cerrno>
#include <csignal>

namespace hearthmill::platform {

bool processIsRunning(std::int32_t pid) {
    // kill(0, ...) and kill(-n, ...) address process groups, kill(-1, ...)
    // every process we may signal: none of them answers for one pid.
    if (pid < 1) {
        return false;
    }
    if (::kill(pid, 0) == 0) {
        return true;
    }
    return errno == EPERM;
}

} // namespace hearthmill::platform
