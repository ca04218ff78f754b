// logind's sleep signal, sent on a private message bus by a stand-in that
// owns logind's name.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include "tray/SessionSleepWatcher.hpp"

namespace hearthmill {
namespace {

// Runs a message bus of its own for the test, so the real system bus is not touched. The address
// stays empty when the daemon is missing or does not start in time, and the test then skips
// itself.
class PrivateBus {
  public:
    PrivateBus() {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
            return;
        }
        // --nofork keeps the daemon as the direct child that the destructor can kill, and
        // --print-address=1 writes the address to standard output, where readLine picks it up.
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
        if (daemon_.waitForStarted(5000) && daemon_.waitForReadyRead(5000)) {
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        }
    }
    ~PrivateBus() {
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    const QString& address() const { return address_; }

  private:
    QProcess daemon_;
    QString address_;
};

// logind sends the same signal twice per cycle: true just before sleeping and false after waking.
// The helper returns void because it uses a fatal assertion.
void sendPrepareForSleep(QDBusConnection& from, bool start) {
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("PrepareForSleep"));
    signal << start;
    ASSERT_TRUE(from.send(signal));
}

TEST(SessionSleepWatcher, LogindsSignalReachesTheHandlersAndOthersAreIgnored) {
    PrivateBus bus;
    if (bus.address().isEmpty()) {
        GTEST_SKIP() << "dbus-daemon is not installed or did not start";
    }
    // Three named connections act as three programs with separate unique names on the bus. Just
    // the first one takes logind's service name, which is what tells its signal from the one sent
    // by `other`.
    QDBusConnection logind = QDBusConnection::connectToBus(bus.address(), QStringLiteral("logind"));
    QDBusConnection other = QDBusConnection::connectToBus(bus.address(), QStringLiteral("other"));
    QDBusConnection app = QDBusConnection::connectToBus(bus.address(), QStringLiteral("app"));
    ASSERT_TRUE(logind.isConnected() && other.isConnected() && app.isConnected());
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));

    int sleeps = 0;
    int wakes = 0;
    {
        SessionSleepWatcher watcher(
            app, [&] { ++sleeps; }, [&] { ++wakes; });
        ASSERT_TRUE(watcher.listening());

        sendPrepareForSleep(logind, true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return sleeps == 1; }, 5000));
        sendPrepareForSleep(logind, false);
        EXPECT_TRUE(QTest::qWaitFor([&] { return wakes == 1; }, 5000));

        // Anyone else on the bus cannot put the app to sleep.
        sendPrepareForSleep(other, true);
        sendPrepareForSleep(logind, false); // a marker that the other signal came first
        EXPECT_TRUE(QTest::qWaitFor([&] { return wakes == 2; }, 5000));
        // The marker has arrived by now, so a sleep count still at 1 shows that the foreign signal
        // was dropped and not merely late.
        EXPECT_EQ(sleeps, 1);
    }
    // Without a bus nothing is listened to.
    SessionSleepWatcher none(
        QDBusConnection(QStringLiteral("no such connection")), [] {}, [] {});
    EXPECT_FALSE(none.listening());

    // Qt keeps named connections in a registry until they are disconnected by name, even after the
    // local handles are gone.
    QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
    QDBusConnection::disconnectFromBus(QStringLiteral("other"));
    QDBusConnection::disconnectFromBus(QStringLiteral("app"));
}

} // namespace
} // namespace hearthmill
