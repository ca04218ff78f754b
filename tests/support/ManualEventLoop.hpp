#pragma once

// An EventLoop for tests: a virtual clock that moves only in advance(), main
// tasks run when the test drains them, and worker tasks either wait for
// runWorkers() (the default, fully deterministic), run on real threads, or
// run at once on the calling thread (as the plain loop runs --print-menu's
// launch poll).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "controller/EventLoop.hpp"

namespace hearthmill {

class ManualEventLoop final : public EventLoop {
  public:
    enum class Workers { deferred, threads, inPlace };

    explicit ManualEventLoop(Workers workers = Workers::deferred,
                             Instant start = Instant(std::chrono::seconds(1'800'000'000)),
                             double startUptime = 1000.0);
    ~ManualEventLoop() override;

    void postToMain(Task task) override;
    void runOnWorker(Task task, WorkerPriority priority) override;
    std::unique_ptr<TimerHandle> startTimer(double seconds, bool repeating, Task tick) override;
    Instant now() override;
    double uptime() override;
    std::unique_ptr<DirectoryEvents> openDirectoryEvents(const std::string& path,
                                                         Task onEvent) override;

    // Runs posted main tasks, including those they post, until none is left.
    // Returns how many ran.
    int drain();
    // Runs deferred worker tasks on this thread (and those they queue), then
    // drains the main queue.
    int runWorkers();
    std::size_t pendingWorkers() const;

    // Moves the clock forward, firing due timers in time order and draining
    // the main queue after each.
    void advance(double seconds);

    // The loop's thread is busy (a task running in place): both clocks move
    // on, and the timers that come due meanwhile fire at the next advance().
    void busy(double seconds);

    // The machine sleeps: the wall clock and uptime move on, timers (on the
    // monotonic clock) do not, and nothing runs.
    void suspend(double seconds);

    // The wall clock is set (by hand, or stepped by NTP): it jumps by
    // `seconds`, back when negative; uptime and timers do not move.
    void stepWallClock(double seconds);

    // Real-time wait (Workers::threads): drains main tasks as they arrive
    // until `done` holds or `timeoutSeconds` pass. Returns whether it held.
    bool waitUntil(const std::function<bool()>& done, double timeoutSeconds);

    // A write event in a watched directory; false when nobody watches it.
    bool touch(const std::string& path);
    std::vector<std::string> watchedPaths() const;
    // The directory goes: its watches hear nothing more and none can be made
    // until it is created again.
    void removeDirectory(const std::string& path);
    void createDirectory(const std::string& path);

    // Timers still scheduled, and their periods (0 for one-shot timers).
    std::size_t activeTimers() const;
    std::vector<double> activeTimerPeriods() const;
    // Timers created so far.
    std::uint64_t timersStarted() const { return nextTimerId_ - 1; }

  private:
    struct Timer {
        double due = 0;
        double period = 0; // 0: one-shot
        Task tick;
    };
    class Handle;
    class Watch;

    void cancelTimer(std::uint64_t id);
    void removeWatch(std::uint64_t id);

    Workers workers_;
    Instant start_;
    double startUptime_;
    double elapsed_ = 0;
    double slept_ = 0;
    double wallStep_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Task> mainTasks_;

    std::deque<Task> deferredWorkers_;
    std::vector<std::thread> threads_;

    std::map<std::uint64_t, Timer> timers_;
    std::uint64_t nextTimerId_ = 1;

    std::map<std::uint64_t, std::pair<std::string, Task>> watches_;
    std::uint64_t nextWatchId_ = 1;
    std::set<std::string> missing_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace hearthmill
