/*
 * Keeps main tasks, timers and watches in containers and runs them on the thread that calls
 * drain(), runWorkers(), advance() or touch(), so a test decides when each callback happens. The
 * mutex guards the main queue alone, because real worker threads may post to it; timers, watches,
 * deferred tasks and the clock offsets have no lock and belong to the driving thread. Handles know
 * their timer or watch by id, and alive_ tells them whether the loop still exists.
 */
#include "tests/support/ManualEventLoop.hpp"

#include <algorithm>

namespace hearthmill {

// Cancelling twice, or after a one-shot timer has fired, does nothing: ids are not reused, and
// erasing an absent one has no effect.
class ManualEventLoop::Handle final : public TimerHandle {
  public:
    Handle(ManualEventLoop* loop, std::weak_ptr<bool> alive, std::uint64_t id)
        : loop_(loop), alive_(std::move(alive)), id_(id) {}
    ~Handle() override { cancel(); }
    void cancel() override {
        if (!alive_.expired()) {
            loop_->cancelTimer(id_);
        }
    }

  private:
    ManualEventLoop* loop_;
    std::weak_ptr<bool> alive_;
    std::uint64_t id_;
};

class ManualEventLoop::Watch final : public DirectoryEvents {
  public:
    Watch(ManualEventLoop* loop, std::weak_ptr<bool> alive, std::uint64_t id)
        : loop_(loop), alive_(std::move(alive)), id_(id) {}
    ~Watch() override {
        if (!alive_.expired()) {
            loop_->removeWatch(id_);
        }
    }
    // Turns false for good once removeDirectory() has erased the entry; creating the directory
    // again does not revive it.
    bool active() const override { return !alive_.expired() && loop_->watches_.contains(id_); }

  private:
    ManualEventLoop* loop_;
    std::weak_ptr<bool> alive_;
    std::uint64_t id_;
};

ManualEventLoop::ManualEventLoop(Workers workers, Instant start, double startUptime)
    : workers_(workers), start_(start), startUptime_(startUptime) {}

ManualEventLoop::~ManualEventLoop() {
    // Workers are joined while the mutex and queue still exist, since a running one may call
    // postToMain(). What they post here is never run.
    for (auto& t : threads_) {
        if (t.joinable()) {
            t.join();
        }
    }
    // Stored callbacks may own handles; expiring those first keeps their destructors from erasing
    // in a map that is being destroyed.
    alive_.reset();
}

void ManualEventLoop::postToMain(Task task) {
    {
        std::lock_guard guard(mutex_);
        mainTasks_.push_back(std::move(task));
    }
    posted_.notify_all();
}

void ManualEventLoop::runOnWorker(Task task, WorkerPriority) {
    switch (workers_) {
    case Workers::deferred:
        deferredWorkers_.push_back(std::move(task));
        return;
    case Workers::threads:
        threads_.emplace_back(std::move(task));
        return;
    case Workers::inPlace:
        task();
        return;
    }
}

std::unique_ptr<TimerHandle> ManualEventLoop::startTimer(double seconds, bool repeating,
                                                         Task tick) {
    const std::uint64_t id = nextTimerId_++;
    Timer timer;
    // A negative delay counts as zero, which comes due at the next advance(), even advance(0). A
    // repeating timer gets a period above zero because 0 marks a one-shot.
    timer.due = elapsed_ + std::max(0.0, seconds);
    timer.period = repeating ? std::max(seconds, 1e-9) : 0.0;
    timer.tick = std::move(tick);
    timers_.emplace(id, std::move(timer));
    return std::make_unique<Handle>(this, alive_, id);
}

Instant ManualEventLoop::now() {
    // From the default start, advance(10), suspend(5) and stepWallClock(-3) put this at start plus
    // 12 s, and uptime() at 1000 + 15 = 1015.
    return addingSeconds(start_, elapsed_ + slept_ + wallStep_);
}

double ManualEventLoop::uptime() {
    return startUptime_ + elapsed_ + slept_;
}

void ManualEventLoop::suspend(double seconds) {
    slept_ += seconds;
}

void ManualEventLoop::stepWallClock(double seconds) {
    wallStep_ += seconds;
}

void ManualEventLoop::busy(double seconds) {
    elapsed_ += seconds;
}

std::unique_ptr<DirectoryEvents> ManualEventLoop::openDirectoryEvents(const std::string& path,
                                                                      Task onEvent) {
    if (missing_.contains(path)) {
        return nullptr;
    }
    const std::uint64_t id = nextWatchId_++;
    watches_.emplace(id, std::make_pair(path, std::move(onEvent)));
    return std::make_unique<Watch>(this, alive_, id);
}

int ManualEventLoop::drain() {
    int ran = 0;
    for (;;) {
        Task task;
        {
            std::lock_guard guard(mutex_);
            if (mainTasks_.empty()) {
                return ran;
            }
            // Taken out under the lock but run outside it, as the task may post again and the
            // mutex is not recursive.
            task = std::move(mainTasks_.front());
            mainTasks_.pop_front();
        }
        task();
        ++ran;
    }
}

int ManualEventLoop::runWorkers() {
    int ran = 0;
    while (!deferredWorkers_.empty()) {
        Task task = std::move(deferredWorkers_.front());
        deferredWorkers_.pop_front();
        task();
        ++ran;
    }
    drain();
    return ran;
}

std::size_t ManualEventLoop::pendingWorkers() const {
    return deferredWorkers_.size();
}

void ManualEventLoop::advance(double seconds) {
    const double target = elapsed_ + seconds;
    drain();
    for (;;) {
        // The earliest due timer, by due time then creation order.
        auto next = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (it->second.due <= target &&
                (next == timers_.end() || it->second.due < next->second.due)) {
                next = it;
            }
        }
        if (next == timers_.end()) {
            break;
        }
        // busy() may have moved the clock past the due time, and it must not run backwards.
        elapsed_ = std::max(elapsed_, next->second.due);
        Task tick = next->second.tick;
        // Rescheduled or erased before the tick runs, because the tick may cancel this timer and
        // invalidate `next`. The period is added to the due time, so ticks missed during busy()
        // are caught up: with period 1 after busy(3.5), advance(0) fires three times.
        if (next->second.period > 0) {
            next->second.due += next->second.period;
        } else {
            timers_.erase(next);
        }
        tick();
        drain();
    }
    elapsed_ = target;
    drain();
}

bool ManualEventLoop::waitUntil(const std::function<bool()>& done, double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeoutSeconds));
    for (;;) {
        drain();
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Wake on a posted task, but also look again every few milliseconds:
        // a worker may make `done` true without posting anything.
        const auto slice =
            std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
        std::unique_lock lock(mutex_);
        // The predicate is checked under the lock before sleeping, so a task posted since drain()
        // is not missed.
        posted_.wait_until(lock, slice, [&] { return !mainTasks_.empty(); });
    }
}

bool ManualEventLoop::touch(const std::string& path) {
    std::vector<Task> callbacks;
    for (const auto& [id, watch] : watches_) {
        if (watch.first == path) {
            // Copied first: a callback may open or drop watches, which would upset the loop over
            // the map.
            callbacks.push_back(watch.second);
        }
    }
    for (auto& c : callbacks) {
        c();
    }
    drain();
    return !callbacks.empty();
}

void ManualEventLoop::removeDirectory(const std::string& path) {
    missing_.insert(path);
    std::erase_if(watches_, [&](const auto& watch) { return watch.second.first == path; });
}

void ManualEventLoop::createDirectory(const std::string& path) {
    missing_.erase(path);
}

std::vector<std::string> ManualEventLoop::watchedPaths() const {
    std::vector<std::string> paths;
    for (const auto& [id, watch] : watches_) {
        paths.push_back(watch.first);
    }
    return paths;
}

std::size_t ManualEventLoop::activeTimers() const {
    return timers_.size();
}

std::vector<double> ManualEventLoop::activeTimerPeriods() const {
    std::vector<double> periods;
    for (const auto& [id, timer] : timers_) {
        periods.push_back(timer.period);
    }
    return periods;
}

void ManualEventLoop::cancelTimer(std::uint64_t id) {
    timers_.erase(id);
}

void ManualEventLoop::removeWatch(std::uint64_t id) {
    watches_.erase(id);
}

} // namespace hearthmill
