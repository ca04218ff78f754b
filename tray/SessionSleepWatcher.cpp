/*
 * Subscribes to logind's sleep signal and passes each arrival to one of two callbacks, chosen by
 * its flag.
 */
#include "tray/SessionSleepWatcher.hpp"

namespace hearthmill {

SessionSleepWatcher::SessionSleepWatcher(QDBusConnection bus, std::function<void()> willSleep,
                                         std::function<void()> didWake, QObject* parent)
    : QObject(parent), willSleep_(std::move(willSleep)), didWake_(std::move(didWake)) {
    // Without a bus nothing is subscribed and `listening_` stays false.
    if (bus.isConnected()) {
        listening_ = bus.connect(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
            this, SLOT(prepareForSleep(bool)));
    }
}

void SessionSleepWatcher::prepareForSleep(bool start) {
    const auto& handler = start ? willSleep_ : didWake_;
    // Either callback may be empty; its half of the signal is then ignored.
    if (handler) {
        handler();
    }
}

} // namespace hearthmill
