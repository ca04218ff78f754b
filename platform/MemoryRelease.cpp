#include "platform/MemoryRelease.hpp"

// The C library's own header says which library it is: without one included
// first, __GLIBC__ is not defined yet and the release compiles to nothing.
#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace hearthmill::platform {

bool releaseFreedMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
    return true;
#else
    return false;
#endif
}

} // namespace hearthmill::platform
