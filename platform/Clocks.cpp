/*
 * Turns the system clock into an Instant and the kernel's boot clock, seconds plus nanoseconds,
 * into fractional seconds.
 */
#include "platform/Clocks.hpp"

#include <ctime>

namespace hearthmill::platform {

Instant wallClockNow() {
    return instantFromClock(std::chrono::system_clock::now());
}

double uptimeSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace hearthmill::platform
