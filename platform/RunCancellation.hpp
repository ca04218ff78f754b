#pragma once

#include <mutex>

#include "platform/RunStop.hpp"

namespace hearthmill::platform {

// Shared between the main thread (Cancel, shutdown) and the worker running a
// background command; the lock is held only around the single read or write.
// A request also makes wakeDescriptor() readable, so the worker can sleep in
// poll() until something happens instead of looking at intervals.
class RunCancellation {
  public:
    void request() {
        {
            std::lock_guard guard(lock_);
            requested_ = true;
        }
        // After the flag: whoever wakes on the descriptor finds it set.
        wake_.request();
    }

    bool requested() const {
        std::lock_guard guard(lock_);
        return requested_;
    }

    // Readable from the first request on; -1 when the kernel gave none (then
    // the worker checks at intervals).
    int wakeDescriptor() const { return wake_.descriptor(); }

  private:
    mutable std::mutex lock_;
    bool requested_ = false;
    RunStop wake_;
};

} // namespace hearthmill::platform
