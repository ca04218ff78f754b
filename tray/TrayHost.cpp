/*
 * Finds the kind of tray host by asking the session bus's watcher first and Qt second; a failed
 * bus query counts as no StatusNotifierItem host.
 */
#include "tray/TrayHost.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSystemTrayIcon>

namespace hearthmill {

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

bool statusNotifierHostRegistered() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The order matters: without a connection there is no bus interface to ask, and without a
    // watcher the call below has nobody to answer it.
    if (!bus.isConnected() || bus.interface() == nullptr ||
        !bus.interface()->isServiceRegistered(watcherService).value()) {
        return false;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        watcherService, QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    // A watcher that hangs must not hold the launch for the bus's default 25 s.
    const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
    // A timeout also arrives here, as an error message.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return false;
    }
    // Get wraps the property in a variant, so the value is unwrapped before it is read as a bool.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

} // namespace

TrayHostKind detectTrayHost() {
    if (statusNotifierHostRegistered()) {
        return TrayHostKind::statusNotifierItem;
    }
    return QSystemTrayIcon::isSystemTrayAvailable() ? TrayHostKind::xembed : TrayHostKind::none;
}

} // namespace hearthmill
