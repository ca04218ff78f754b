#pragma once

// An event loop without Qt, for the runs that need no desktop (--print-menu):
// posted tasks, timers and directory events on the thread that calls run(),
// workers on threads of their own (or in place, see Workers). Starting Qt
// costs many times the work of such a run.

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controller/EventLoop.hpp"

namespace hearthmill {

namespace platform {
class DirectoryWatchSet;
}

class PlainEventLoop final : public EventLoop {
  public:
    // Where runOnWorker runs a task. `inPlaceUntilRun`: one given before
    // run() is first called runs at once on the calling thread, and what
    // comes due meanwhile runs once it has returned; later ones get threads.
    // --print-menu starts its launch poll so, sparing a thread's start and
    // end (about 0.1 ms of a 2 ms run).
    enum class Workers { threads, inPlaceUntilRun };

    explicit PlainEventLoop(Workers workers = Workers::threads);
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
    // A wake-up for a post or quit from `from`, under mutex_.
    void wakeUnlessOn(std::thread::id from);
    void fireDueTimers();
    Posted runPosted();
    int pollTimeoutMs() const;
    void waitForWork(int timeoutMs);

    const Workers workers_;
    std::atomic<bool> running_{false};
    std::mutex mutex_;
    std::deque<Task> posted_;
    bool quitting_ = false;
    // The thread that runs the loop (until run(), the one that made it);
    // under mutex_.
    std::thread::id loopThread_ = std::this_thread::get_id();
    std::atomic<bool> signalled_{false};
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::vector<std::shared_ptr<Timer>> timers_;
    std::shared_ptr<platform::DirectoryWatchSet> watches_;
};

} // namespace hearthmill
