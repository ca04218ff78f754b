/*
 * Pairs a lasting flag with an eventfd; request() sets the flag before writing, so a thread woken
 * by the descriptor already finds it set.
 */
#include "platform/RunStop.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace hearthmill::platform {

RunStop::RunStop() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

RunStop::~RunStop() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void RunStop::request() {
    requested_.store(true);
    if (fd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof one);
    }
}

} // namespace hearthmill::platform
