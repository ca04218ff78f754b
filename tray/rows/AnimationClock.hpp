#pragma once

// One coarse timer shared by every animated row (the working pulse, the
// spinners), so five pulsing rows wake the app once per frame, not five
// times, and nothing ticks while no animated row is on screen.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace hearthmill::rows {

class AnimationClock final : public QObject {
  public:
    static AnimationClock& shared();

    // `tick` runs on every frame until `owner` unsubscribes or is destroyed.
    void subscribe(const QObject* owner, std::function<void()> tick);
    void unsubscribe(const QObject* owner);
    bool isSubscribed(const QObject* owner) const { return ticks_.count(owner) != 0; }
    bool isRunning() const { return timer_.isActive(); }

    // Seconds on a clock that every animation shares, so a row kept across
    // rebuilds carries on in phase.
    double seconds() const;

    // The working pulse's opacity at `seconds`: 1 to 0.25 and back each
    // second, easing in and out.
    static double pulseOpacity(double seconds);

  private:
    AnimationClock();

    QTimer timer_;
    QElapsedTimer elapsed_;
    std::unordered_map<const QObject*, std::function<void()>> ticks_;
    std::vector<std::pair<const QObject*, std::function<void()>>> frame_;
};

} // namespace hearthmill::rows
