/*
 * Has glibc return free heap memory; without glibc it does nothing.
 */
#include "platform/MemoryRelease.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace hearthmill::platform {

void releaseFreedMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

} // namespace hearthmill::platform
