#pragma once

#include <QDBusConnection>
#include <QObject>

#include <functional>

namespace hearthmill {

// logind's PrepareForSleep signal on the system bus: true just before the
// machine sleeps, false once it has woken. Where there is no system bus (or
// no logind) nothing arrives, and the controller's staleness timer notices a
// resume by itself.
class SessionSleepWatcher : public QObject {
    Q_OBJECT

  public:
    SessionSleepWatcher(QDBusConnection bus, std::function<void()> willSleep,
                        std::function<void()> didWake, QObject* parent = nullptr);

    // Whether the signal is subscribed to.
    bool listening() const { return listening_; }

  private Q_SLOTS:
    void prepareForSleep(bool start);

  private:
    std::function<void()> willSleep_;
    std::function<void()> didWake_;
    bool listening_ = false;
};

} // namespace hearthmill
