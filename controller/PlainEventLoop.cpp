#include "controller/PlainEventLoop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "controller/WatchSetEvents.hpp"
#include "platform/Clocks.hpp"
#include "platform/DirectoryWatchSet.hpp"

namespace hearthmill {

using Steady = std::chrono::steady_clock;

struct PlainEventLoop::Timer {
    Steady::time_point due;
    Steady::duration period;
    bool repeating = false;
    bool cancelled = false;
    Task tick;
};

namespace {

Steady::duration durationOf(double seconds) {
    // Negative, NaN and absurd periods fire at once or never come closer
    // than a day apart; a repeating timer of zero would spin.
    if (!(seconds > 0)) {
        return Steady::duration::zero();
    }
    return std::chrono::duration_cast<Steady::duration>(
        std::chrono::duration<double>(std::min(seconds, 86400.0 * 365)));
}

class PlainTimerHandle final : public TimerHandle {
  public:
    explicit PlainTimerHandle(std::weak_ptr<PlainEventLoop::Timer> timer)
        : timer_(std::move(timer)) {}
    ~PlainTimerHandle() override { cancel(); }
    void cancel() override {
        if (auto timer = timer_.lock()) {
            timer->cancelled = true;
        }
    }

  private:
    std::weak_ptr<PlainEventLoop::Timer> timer_;
};

} // namespace

PlainEventLoop::PlainEventLoop(Workers workers)
    : workers_(workers), watches_(std::make_shared<platform::DirectoryWatchSet>()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
    }
}

PlainEventLoop::~PlainEventLoop() {
    for (int fd : {wakeRead_, wakeWrite_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void PlainEventLoop::wake() {
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const auto written = ::write(wakeWrite_, &byte, 1);
}

// The loop's own thread is not asleep while it posts, and it looks at what
// was posted before it sleeps: only another thread has to wake it.
void PlainEventLoop::wakeUnlessOn(std::thread::id from) {
    if (from != loopThread_) {
        wake();
    }
}

// The wake-up is written under the lock: once the main thread can take the
// task, the poster no longer touches the loop, which may then end.
void PlainEventLoop::postToMain(Task task) {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
    wakeUnlessOn(std::this_thread::get_id());
}

void PlainEventLoop::quit() {
    std::lock_guard lock(mutex_);
    quitting_ = true;
    wakeUnlessOn(std::this_thread::get_id());
}

void PlainEventLoop::quitFromSignal() {
    signalled_ = true;
    wake();
}

void PlainEventLoop::runOnWorker(Task task, WorkerPriority) {
    if (workers_ == Workers::inPlaceUntilRun && !running_) {
        task();
        return;
    }
    std::thread(std::move(task)).detach();
}

std::unique_ptr<TimerHandle> PlainEventLoop::startTimer(double seconds, bool repeating, Task tick) {
    auto timer = std::make_shared<Timer>();
    timer->period = durationOf(seconds);
    timer->due = Steady::now() + timer->period;
    timer->repeating = repeating && timer->period > Steady::duration::zero();
    timer->tick = std::move(tick);
    timers_.push_back(timer);
    return std::make_unique<PlainTimerHandle>(timer);
}

Instant PlainEventLoop::now() {
    return platform::wallClockNow();
}

double PlainEventLoop::uptime() {
    return platform::uptimeSeconds();
}

std::unique_ptr<DirectoryEvents> PlainEventLoop::openDirectoryEvents(const std::string& path,
                                                                     Task onEvent) {
    return subscribeDirectoryEvents(watches_, path, std::move(onEvent));
}

void PlainEventLoop::run() {
    {
        std::lock_guard lock(mutex_);
        loopThread_ = std::this_thread::get_id();
    }
    running_ = true;
    for (;;) {
        fireDueTimers();
        const Posted posted = runPosted();
        if (posted == Posted::quit) {
            return;
        }
        if (posted == Posted::idle) {
            waitForWork(pollTimeoutMs());
        }
    }
}

// Timers that are due, in the order they come due; a tick may start or
// cancel timers.
void PlainEventLoop::fireDueTimers() {
    const auto now = Steady::now();
    std::vector<std::shared_ptr<Timer>> due;
    for (const auto& timer : timers_) {
        if (!timer->cancelled && timer->due <= now) {
            due.push_back(timer);
        }
    }
    std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a->due < b->due; });
    for (const auto& timer : due) {
        if (timer->cancelled) {
            continue;
        }
        if (timer->repeating) {
            timer->due = std::max(timer->due + timer->period, now);
        } else {
            timer->cancelled = true;
        }
        Task copy = timer->tick; // the tick may drop this timer's handle
        copy();
    }
    std::erase_if(timers_, [](const auto& timer) { return timer->cancelled; });
}

// Runs the tasks posted so far; `more` when others came in meanwhile.
PlainEventLoop::Posted PlainEventLoop::runPosted() {
    std::deque<Task> tasks;
    {
        std::lock_guard lock(mutex_);
        if (quitting_ || signalled_) {
            return Posted::quit;
        }
        tasks.swap(posted_);
    }
    for (auto& task : tasks) {
        task();
    }
    std::lock_guard lock(mutex_);
    if (quitting_ || signalled_) {
        return Posted::quit;
    }
    return posted_.empty() ? Posted::idle : Posted::more;
}

// Until the next timer comes due; -1 (no limit) without timers.
int PlainEventLoop::pollTimeoutMs() const {
    if (timers_.empty()) {
        return -1;
    }
    auto next = Steady::time_point::max();
    for (const auto& timer : timers_) {
        next = std::min(next, timer->due);
    }
    const double left = std::chrono::duration<double>(next - Steady::now()).count();
    // poll() takes whole milliseconds: round up, or the loop spins until the
    // deadline.
    const double ms = std::ceil(std::max(left, 0.0) * 1000.0);
    return ms >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                 : static_cast<int>(ms);
}

// Sleeps until a wake-up, a directory event or the timeout.
void PlainEventLoop::waitForWork(int timeoutMs) {
    pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {watches_->fd(), POLLIN, 0}};
    const nfds_t count = watches_->fd() >= 0 ? 2 : 1;
    if (::poll(fds, count, timeoutMs) <= 0) {
        return;
    }
    if (fds[0].revents != 0) {
        char buffer[64];
        while (::read(wakeRead_, buffer, sizeof buffer) > 0) {
        }
    }
    if (count == 2 && fds[1].revents != 0) {
        watches_->dispatch();
    }
}

} // namespace hearthmill
