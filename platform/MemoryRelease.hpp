#pragma once

namespace hearthmill::platform {

// Hands the pages that freed allocations leave behind back to the system.
// After a large payload has been decoded and the one before it let go, the
// parser's transient tree would otherwise stay resident until the next
// refresh reuses it. Costs a few milliseconds on a large heap. False where
// the C library cannot do it (nothing is done).
bool releaseFreedMemory();

} // namespace hearthmill::platform
