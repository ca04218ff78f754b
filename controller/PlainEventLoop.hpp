#pragma once

// An event loop without Qt, for the runs that need no desktop (--print-menu):
// posted tasks, timers and directory events on the thread that calls run(),
// workers on threads of their own. Starting Qt costs many times the work of
// such a run.

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controller/EventLoop.hpp"

namespace hearthmill {

namespace platform {
class DirectoryWatchSet;
}

class PlainEventLoop final : public EventLoop {
  public:
    PlainEventLoop();
    ~PlainEventLoop() override;
    PlainEventLoop(const PlainEventLoop&) = delete;
    PlainEventLoop& operator=(const PlainEventLoop&) = delete;

    void postToMain(Task task) override;
    void runOnWorker(Task task, WorkerPriority priority) override;
    std::unique_ptr<TimerHandle> startTimer(double seconds, bool repeating, Task tick) override;
    Instant now() override;
    double uptime() override;
    std::unique_ptr<DirectoryEvents> openDirectoryEvents(const std::string& path,
                                                         Task onEvent) override;

    // Runs what comes due until quit() is called; the calling thread is the
    // main thread.
    void run();
    // Thread-safe: run() returns after the task it is in.
    void quit();
    // The same from a signal handler (async-signal-safe).
    void quitFromSignal();

    struct Timer;

  private:
    enum class Posted { quit, more, idle };

    void wake();
    void fireDueTimers();
    Posted runPosted();
    int pollTimeoutMs() const;
    void waitForWork(int timeoutMs);

    std::mutex mutex_;
    std::deque<Task> posted_;
    bool quitting_ = false;
    std::atomic<bool> signalled_{false};
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::vector<std::shared_ptr<Timer>> timers_;
    std::shared_ptr<platform::DirectoryWatchSet> watches_;
};

} // namespace hearthmill
