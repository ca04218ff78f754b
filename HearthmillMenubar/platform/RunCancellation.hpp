#pragma once

#include <mutex>

namespace hearthmill::platform {

// Shared between the main thread (Cancel, shutdown) and the worker running a
// background command; the lock is held only around the single read or write.
class RunCancellation {
  public:
    void request() {
        std::lock_guard guard(lock_);
        requested_ = true;
    }

    bool requested() const {
        std::lock_guard guard(lock_);
        return requested_;
    }

  private:
    mutable std::mutex lock_;
    bool requested_ = false;
};

} // namespace hearthmill::platform
