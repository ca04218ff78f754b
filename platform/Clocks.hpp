#pragma once

#include "core/Time.hpp"

namespace hearthmill::platform {

// The wall clock, for ages and log times.
Instant wallClockNow();

// Seconds since boot, counting sleep; never goes backwards.
double uptimeSeconds();

} // namespace hearthmill::platform
