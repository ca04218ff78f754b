#include "tray/rows/AnimationClock.hpp"

#include <cmath>
#include <numbers>

namespace hearthmill::rows {

namespace {
// 25 frames a second are smooth enough for a fading icon and a spinner.
constexpr int frameMilliseconds = 40;
} // namespace

AnimationClock& AnimationClock::shared() {
    static AnimationClock* clock = new AnimationClock();
    return *clock;
}

AnimationClock::AnimationClock() {
    elapsed_.start();
    timer_.setInterval(frameMilliseconds);
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // A copy, as a tick may subscribe or unsubscribe, into storage kept
        // from frame to frame: a frame allocates nothing.
        frame_.assign(ticks_.begin(), ticks_.end());
        for (const auto& [owner, tick] : frame_) {
            if (ticks_.count(owner) != 0) {
                tick();
            }
        }
        frame_.clear();
    });
}

void AnimationClock::subscribe(const QObject* owner, std::function<void()> tick) {
    // Connecting once per owner lets a repeated subscribe replace the callback without stacking
    // connections.
    if (ticks_.count(owner) == 0) {
        connect(owner, &QObject::destroyed, this, [this, owner] { unsubscribe(owner); });
    }
    ticks_[owner] = std::move(tick);
    if (!timer_.isActive()) {
        timer_.start();
    }
}

void AnimationClock::unsubscribe(const QObject* owner) {
    if (ticks_.erase(owner) != 0) {
        disconnect(owner, &QObject::destroyed, this, nullptr);
    }
    if (ticks_.empty()) {
        timer_.stop();
    }
}

double AnimationClock::seconds() const {
    return static_cast<double>(elapsed_.nsecsElapsed()) / 1e9;
}

double AnimationClock::pulseOpacity(double seconds) {
    // Half a second down, half a second back.
    const double phase = std::fmod(seconds, 1.0);
    // At 0.25 s leg and eased are both 0.5, giving 0.625; at 0.5 s both are 1, giving 0.25.
    const double leg = phase < 0.5 ? phase / 0.5 : (1.0 - phase) / 0.5;
    const double eased = (1.0 - std::cos(leg * std::numbers::pi)) / 2.0;
    return 1.0 - 0.75 * eased;
}

} // namespace hearthmill::rows
