#pragma once

// The controller's only way to reach time, timers, threads and directory
// events. The app runs on the Qt loop; tests drive a manual loop whose clock
// moves only when told, so scheduling is checked without sleeping.

#include <functional>
#include <memory>
#include <string>

#include "core/Time.hpp"

namespace hearthmill {

using Task = std::function<void()>;

// A scheduled timer; destroying the handle or calling cancel() stops it.
class TimerHandle {
  public:
    virtual ~TimerHandle() = default;
    virtual void cancel() = 0;
    // Starts the timer again, its first tick a whole period from now, as a
    // new timer with the same period and tick would. False when this loop
    // cannot (or the handle was cancelled): start a new timer then.
    virtual bool restart() { return false; }
};

// Raw write events of one watched directory; destroying it stops them.
class DirectoryEvents {
  public:
    virtual ~DirectoryEvents() = default;
    // False once the directory itself went away: a new one at the path is
    // not heard without a new watch.
    virtual bool active() const { return true; }
};

enum class WorkerPriority { utility, userInitiated };

class EventLoop {
  public:
    virtual ~EventLoop() = default;

    // Thread-safe: runs `task` on the main thread, after what is already
    // queued, also while the status menu is open.
    virtual void postToMain(Task task) = 0;

    // Runs `task` off the main thread; it may block for as long as it needs.
    virtual void runOnWorker(Task task, WorkerPriority priority) = 0;

    // Main thread only. The first tick comes `seconds` from now; a repeating
    // timer keeps that period.
    virtual std::unique_ptr<TimerHandle> startTimer(double seconds, bool repeating, Task tick) = 0;

    virtual Instant now() = 0;
    // Seconds of system uptime; never goes backwards.
    virtual double uptime() = 0;

    // Main thread only. `onEvent` runs on the main thread for each write
    // event in the directory; nullptr when the path cannot be watched.
    virtual std::unique_ptr<DirectoryEvents> openDirectoryEvents(const std::string& path,
                                                                 Task onEvent) = 0;
};

// One watched directory whose bursts of write events collapse into one
// callback 0.1 s after the last event.
class DirectoryWatcher {
  public:
    static constexpr double debounceSeconds = 0.1;

    // nullptr when the path cannot be watched.
    static std::unique_ptr<DirectoryWatcher> open(EventLoop& loop, const std::string& path,
                                                  Task onChange);

    DirectoryWatcher(const DirectoryWatcher&) = delete;
    DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;
    ~DirectoryWatcher();

    bool active() const;

  private:
    struct Shared;
    explicit DirectoryWatcher(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> shared_;
};

} // namespace hearthmill
