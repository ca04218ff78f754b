#pragma once

#include <atomic>

namespace hearthmill::platform {

// Asks a foreground run to end early, from another thread (the app quitting
// while `hearthmill menu` runs). Once requested it stays requested, and its
// descriptor stays readable, so a runner waiting in poll() wakes at once.
class RunStop {
  public:
    RunStop();
    ~RunStop();
    RunStop(const RunStop&) = delete;
    RunStop& operator=(const RunStop&) = delete;

    void request();
    bool requested() const { return requested_.load(); }
    // -1 when the kernel gave none; a runner then checks requested() often.
    int descriptor() const { return fd_; }

  private:
    std::atomic<bool> requested_{false};
    int fd_ = -1;
};

} // namespace hearthmill::platform
