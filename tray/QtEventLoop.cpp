/*
 * Runs the app's tasks, timers and directory events on Qt's main loop, with context_ as the object
 * that ties queued calls and timers to that loop. Each timer is owned by the handle given to the
 * caller, and a list of the ticks now running tells that handle whether the timer can be deleted
 * on the spot. Worker tasks get a detached thread each, which nothing here joins. Directory
 * subscriptions share one watch set, whose descriptor is read through a single notifier.
 */
#include "tray/QtEventLoop.hpp"

#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "controller/WatchSetEvents.hpp"
#include "platform/Clocks.hpp"
#include "platform/DirectoryWatchSet.hpp"

namespace hearthmill {

namespace {

// The timers whose ticks are running (more than one when a tick spins a
// nested loop). Main thread only.
std::vector<QTimer*>& tickingTimers() {
    static std::vector<QTimer*> ticking;
    return ticking;
}

// Owns a timer that is also a child of context_. QPointer turns null if context_ deletes the timer
// first, so a later cancel() does nothing and restart() returns false.
class QtTimerHandle final : public TimerHandle {
  public:
    explicit QtTimerHandle(QTimer* timer) : timer_(timer) {}
    ~QtTimerHandle() override { cancel(); }
    void cancel() override {
        if (timer_) {
            timer_->stop();
            timer_->disconnect();
            // The handle may go inside the timer's own tick; otherwise the
            // timer goes at once, without waking the loop once more for it.
            const auto& ticking = tickingTimers();
            if (std::find(ticking.begin(), ticking.end(), timer_.data()) != ticking.end()) {
                timer_->deleteLater();
            } else {
                delete timer_.data();
            }
            timer_ = nullptr;
        }
    }
    bool restart() override {
        if (!timer_) {
            return false;
        }
        timer_->start();
        return true;
    }

  private:
    QPointer<QTimer> timer_;
};

// Rounds up so that a short wait is not cut to nothing: 0.0004 s becomes 1 ms. The negated test
// sends NaN to 0 along with negatives, and 3,000,000 s, too many milliseconds for an int, is held
// at 2147483647.
int milliseconds(double seconds) {
    if (!(seconds > 0)) {
        return 0;
    }
    const double ms = std::ceil(seconds * 1000.0);
    constexpr double most = static_cast<double>(std::numeric_limits<int>::max());
    return ms >= most ? std::numeric_limits<int>::max() : static_cast<int>(ms);
}

} // namespace

QtEventLoop::QtEventLoop() : watches_(std::make_shared<platform::DirectoryWatchSet>()) {}
QtEventLoop::~QtEventLoop() = default;

void QtEventLoop::postToMain(Task task) {
    QMetaObject::invokeMethod(&context_, std::move(task), Qt::QueuedConnection);
}

void QtEventLoop::runOnWorker(Task task, WorkerPriority) {
    std::thread(std::move(task)).detach();
}

std::unique_ptr<TimerHandle> QtEventLoop::startTimer(double seconds, bool repeating, Task tick) {
    auto* timer = new QTimer(&context_);
    timer->setSingleShot(!repeating);
    timer->setTimerType(seconds < 2 ? Qt::PreciseTimer : Qt::CoarseTimer);
    timer->setInterval(milliseconds(seconds));
    QObject::connect(timer, &QTimer::timeout, timer, [timer, tick = std::move(tick)] {
        if (timer->isSingleShot()) {
            timer->stop();
        }
        Task copy = tick; // the tick may drop this timer's handle
        tickingTimers().push_back(timer);
        copy();
        tickingTimers().pop_back();
    });
    timer->start();
    return std::make_unique<QtTimerHandle>(timer);
}

Instant QtEventLoop::now() {
    return platform::wallClockNow();
}

double QtEventLoop::uptime() {
    return platform::uptimeSeconds();
}

std::unique_ptr<DirectoryEvents> QtEventLoop::openDirectoryEvents(const std::string& path,
                                                                  Task onEvent) {
    auto events = subscribeDirectoryEvents(watches_, path, std::move(onEvent));
    if (!events) {
        return nullptr;
    }
    // One notifier serves every later subscription too, since they all share the descriptor. It is
    // made only after a subscription has succeeded.
    if (!watchNotifier_ && watches_->fd() >= 0) {
        watchNotifier_ = new QSocketNotifier(watches_->fd(), QSocketNotifier::Read, &context_);
        QObject::connect(watchNotifier_, &QSocketNotifier::activated, &context_,
                         [watches = watches_.get()] { watches->dispatch(); });
    }
    return events;
}

} // namespace hearthmill
