#pragma once

namespace hearthmill::platform {

// Hands the pages that freed allocations leave behind back to the system.
// After a large payload has been decoded and the one before it let go, the
// parser's transient tree would otherwise stay resident until the next
// refresh reuses it. Costs a few milliseconds on a large heap; a no-op
// where the C library cannot do it.
void releaseFreedMemory();

} // namespace hearthmill::platform
