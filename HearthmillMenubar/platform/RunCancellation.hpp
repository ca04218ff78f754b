#pragma once

#include <mutex>

namespace hearthmill::platform {

// Shared between the main thread (Cancel, shutdown) and the worker running a
// background command; the lock is held only around the single read or write.
// A request also makes wakeDescriptor() readable, so the worker can sleep in
// poll() until something happens instead of looking at intervals.
class RunCancellation {
  public:
    RunCancellation();
    ~RunCancellation();
    RunCancellation(const RunCancellation&) = delete;
    RunCancellation& operator=(const RunCancellation&) = delete;

    void request();
    bool requested() const;

    // An eventfd that becomes readable at the first request and stays so;
    // -1 when none could be made (then the worker checks at intervals).
    int wakeDescriptor() const { return wake_; }

  private:
    mutable std::mutex lock_;
    bool requested_ = false;
    int wake_ = -1;
};

} // namespace hearthmill::platform
