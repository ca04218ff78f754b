#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace hearthmill {

// Signalled once by a worker when its blocking call has returned, so the
// main thread can wait for it at quit, for a bounded time.
class Completion {
  public:
    void signal() {
        {
            std::lock_guard guard(lock_);
            signalled_ = true;
        }
        done_.notify_all();
    }

    // Whether it was signalled within `seconds`.
    bool waitFor(double seconds) {
        std::unique_lock guard(lock_);
        return done_.wait_for(guard, std::chrono::duration<double>(seconds),
                              [&] { return signalled_; });
    }

  private:
    std::mutex lock_;
    std::condition_variable done_;
    bool signalled_ = false;
};

} // namespace hearthmill
