#pragma once

// The D-Bus structures of the StatusNotifierItem and com.canonical.dbusmenu
// interfaces, with their marshalling.

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace hearthmill {

// One icon image: ARGB32 pixels in network byte order.
struct SniImage {
    int width = 0;
    int height = 0;
    QByteArray pixels;
};
using SniImageList = QList<SniImage>;

struct SniToolTip {
    QString iconName;
    SniImageList images;
    QString title;
    QString description;
};

// (ia{sv}av): an item, its properties and its children, each in a variant.
struct DBusMenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};

// (ia{sv})
struct DBusMenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;

// (ias)
struct DBusMenuItemKeys {
    int id = 0;
    QStringList names;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;

// (isvu)
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

// Registers every type above with Qt's D-Bus type system; safe to call again.
void registerStatusNotifierTypes();

QDBusArgument& operator<<(QDBusArgument& arg, const SniImage& image);
const QDBusArgument& operator>>(const QDBusArgument& arg, SniImage& image);
QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& tip);
const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& tip);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayoutItem& item);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayoutItem& item);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemProperties& item);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemKeys& item);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemKeys& item);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuEvent& event);

} // namespace hearthmill

Q_DECLARE_METATYPE(hearthmill::SniImage)
Q_DECLARE_METATYPE(hearthmill::SniToolTip)
Q_DECLARE_METATYPE(hearthmill::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(hearthmill::DBusMenuItemProperties)
Q_DECLARE_METATYPE(hearthmill::DBusMenuItemKeys)
Q_DECLARE_METATYPE(hearthmill::DBusMenuEvent)
