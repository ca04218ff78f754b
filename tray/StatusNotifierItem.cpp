/*
 * Puts a tray item on D-Bus and answers the calls to it by hand, through a virtual object.
 * Construction exports the object, claims a bus name and announces that name to the watcher, which
 * is repeated whenever the watcher gets a new owner. Hosts then read the state through the
 * Properties interface; setIcon() and setToolTip() change it and send a bare signal, after which a
 * host reads again. Clicks are answered first and reach the handlers from the event loop.
 * `objectRegistered_` must be true for signals to go out, and `serviceName_` must be filled for
 * announcing.
 */
#include "tray/StatusNotifierItem.hpp"

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QTimer>

#include <unistd.h>

namespace hearthmill {

namespace {

const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString invalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");

SniImage sniImage(const QImage& image) {
    // Tray icons may come premultiplied, and this format is not: converting restores the full
    // colour of translucent pixels, which would otherwise look too dark at the edges.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    SniImage out;
    out.width = argb.width();
    out.height = argb.height();
    // Four bytes a pixel with no gaps between rows, so 16 by 16 takes 1024 bytes. The cast comes
    // first so that the product is not worked out in int.
    out.pixels.resize(static_cast<qsizetype>(argb.width()) * argb.height() * 4);
    char* to = out.pixels.data();
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            // The pixel is one 32-bit number, and taking it apart by value gives the same bytes on
            // every machine: 0x80FF0000 is written as 80 FF 00 00.
            const QRgb p = line[x];
            // Network byte order: alpha first.
            *to++ = static_cast<char>(qAlpha(p));
            *to++ = static_cast<char>(qRed(p));
            *to++ = static_cast<char>(qGreen(p));
            *to++ = static_cast<char>(qBlue(p));
        }
    }
    return out;
}

SniImageList sniImages(const QList<QImage>& images) {
    SniImageList out;
    for (const QImage& image : images) {
        // A null image has no pixels and would go out as an entry of size 0 by 0.
        if (!image.isNull()) {
            out.push_back(sniImage(image));
        }
    }
    return out;
}

// With fewer than two arguments the result is the null point, which StatusNotifierHost::capacity()
// takes as no click.
QPoint pointOf(const QVariantList& args) {
    return args.size() >= 2 ? QPoint(args[0].toInt(), args[1].toInt()) : QPoint();
}

} // namespace

const QString StatusNotifierItem::objectPath = QStringLiteral("/StatusNotifierItem");

bool StatusNotifierItem::watcherPresent(const QDBusConnection& bus) {
    // The order matters: interface() is asked for only on a live connection and checked before
    // use. The query waits for the bus to answer, and a failed one counts as no watcher.
    return bus.isConnected() && bus.interface() != nullptr &&
           bus.interface()->isServiceRegistered(watcherService).value();
}

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, QString id, QString title,
                                       QString menuPath, QObject* parent)
    : QDBusVirtualObject(parent), bus_(std::move(bus)), id_(std::move(id)),
      title_(std::move(title)), menuPath_(std::move(menuPath)), toolTip_(title_) {
    // The image and tooltip structs travel inside variants, and QtDBus can only send such types
    // once they are registered.
    registerStatusNotifierTypes();
    // Shared by the whole process, so names differ between items: the second item of process 4321
    // is org.kde.StatusNotifierItem-4321-2.
    static int count = 0;
    ++count;
    const QString name = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                             .arg(static_cast<qint64>(::getpid()))
                             .arg(count);
    // The path is fixed, so one connection can hold one item at a time. Where the path is taken
    // this fails, and no name is claimed or announced.
    objectRegistered_ = bus_.registerVirtualObject(objectPath, this, QDBusConnection::SingleNode);
    // The name comes after the object, so whoever sees the name finds something at the path.
    if (objectRegistered_ && bus_.registerService(name)) {
        serviceName_ = name;
    }
    // A new owner, also one that takes the name over from a running watcher
    // (a panel replacing itself), knows nothing of us.
    watcher_ = new QDBusServiceWatcher(watcherService, bus_,
                                       QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                // An empty new owner means the watcher has gone, and there is nobody to announce
                // to.
                if (!newOwner.isEmpty()) {
                    registerWithWatcher();
                }
            });
    // If no watcher runs yet this call fails, and the connection above tries again when one
    // appears.
    registerWithWatcher();
}

StatusNotifierItem::~StatusNotifierItem() {
    if (!serviceName_.isEmpty()) {
        bus_.unregisterService(serviceName_);
    }
    // Only what this item registered is taken back, so an object another item holds at the same
    // path stays.
    if (objectRegistered_) {
        bus_.unregisterObject(objectPath);
    }
}

void StatusNotifierItem::registerWithWatcher() {
    // False until the watcher has answered this call, also when an earlier one succeeded.
    registered_ = false;
    if (serviceName_.isEmpty()) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        watcherService, QStringLiteral("/StatusNotifierWatcher"), watcherService,
        QStringLiteral("RegisterStatusNotifierItem"));
    call << serviceName_;
    // Sent without waiting, so a slow watcher does not block the thread. The pending call is a
    // child of this item, and no answer is handled after the item is gone.
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* done) {
                registered_ = !done->isError();
                done->deleteLater();
            });
}

// An equal icon sends nothing, which spares hosts a needless read. The new one has to be stored
// before the signal, since the signal carries no data and hosts fetch it through properties().
void StatusNotifierItem::setIcon(const ExportedIcon& icon) {
    if (icon == icon_) {
        return;
    }
    icon_ = icon;
    emitSignal("NewIcon");
}

void StatusNotifierItem::setToolTip(const QString& title) {
    if (title == toolTip_) {
        return;
    }
    toolTip_ = title;
    emitSignal("NewToolTip");
}

void StatusNotifierItem::setItemIsMenu(bool itemIsMenu) {
    // No signal tells hosts of this change, so it belongs before they first read the properties;
    // StatusNotifierHost sets it right after construction.
    itemIsMenu_ = itemIsMenu;
}

void StatusNotifierItem::emitSignal(const char* name, const QVariantList& arguments) {
    if (!objectRegistered_) {
        return;
    }
    QDBusMessage signal =
        QDBusMessage::createSignal(objectPath, itemInterface, QString::fromLatin1(name));
    signal.setArguments(arguments);
    bus_.send(signal);
}

// Builds the full set for each request, converting every picture, even when one property is asked
// for. Names and value types have to agree with the text in introspect().
QVariantMap StatusNotifierItem::properties() const {
    QVariantMap p;
    p.insert(QStringLiteral("Category"), QStringLiteral("ApplicationStatus"));
    p.insert(QStringLiteral("Id"), id_);
    p.insert(QStringLiteral("Title"), title_);
    p.insert(QStringLiteral("Status"), QStringLiteral("Active"));
    p.insert(QStringLiteral("WindowId"), 0);
    p.insert(QStringLiteral("IconThemePath"), icon_.themePath);
    p.insert(QStringLiteral("IconName"), icon_.name);
    p.insert(QStringLiteral("IconPixmap"), QVariant::fromValue(sniImages(icon_.images)));
    p.insert(QStringLiteral("OverlayIconName"), QString());
    // An empty list of the right type, since the property is declared as a(iiay) and an empty
    // variant has no type to send.
    p.insert(QStringLiteral("OverlayIconPixmap"), QVariant::fromValue(SniImageList{}));
    p.insert(QStringLiteral("AttentionIconName"), QString());
    p.insert(QStringLiteral("AttentionIconPixmap"), QVariant::fromValue(SniImageList{}));
    p.insert(QStringLiteral("AttentionMovieName"), QString());
    SniToolTip tip;
    tip.title = toolTip_;
    p.insert(QStringLiteral("ToolTip"), QVariant::fromValue(tip));
    p.insert(QStringLiteral("ItemIsMenu"), itemIsMenu_);
    // Wrapped so that it is sent as an object path, type `o`; a bare QString would go out as `s`.
    p.insert(QStringLiteral("Menu"), QVariant::fromValue(QDBusObjectPath(menuPath_)));
    return p;
}

// Returning false leaves the message to QtDBus; returning true means it was dealt with here,
// including any reply.
bool StatusNotifierItem::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
    if (message.type() != QDBusMessage::MethodCallMessage) {
        return false;
    }
    const QString member = message.member();
    const QVariantList args = message.arguments();
    QDBusMessage reply;
    if (message.interface() == propertiesInterface) {
        const QVariantMap all = properties();
        if (member == QLatin1String("GetAll")) {
            // Get carries the interface name first and the property second, hence args[1]. The
            // interface name is not compared. An unknown property, a wrong argument count or a Set
            // gets the error below.
            reply = message.createReply(QVariant::fromValue(all));
        } else if (member == QLatin1String("Get") && args.size() == 2 &&
                   all.contains(args[1].toString())) {
            // Get must answer with a variant, so the value is wrapped in QDBusVariant; without
            // that it would go out under its own type.
            reply = message.createReply(
                QVariant::fromValue(QDBusVariant(all.value(args[1].toString()))));
        } else {
            reply = message.createErrorReply(invalidArgs, QStringLiteral("No such property"));
        }
    } else {
        // After the reply: a handler may open a menu and run its own loop.
        const auto later = [this](std::function<void(QPoint)> handler, QPoint at) {
            // The handler is held by value, so replacing the handlers before the timer fires
            // changes nothing for this click. With `this` as context, the call is dropped if the
            // item is destroyed first.
            QTimer::singleShot(0, this, [handler = std::move(handler), at] {
                if (handler) {
                    handler(at);
                }
            });
        };
        if (member == QLatin1String("Activate")) {
            // Stored before the handler is scheduled, so code that runs from it can already read
            // the new position through lastClick().
            lastClick_ = pointOf(args);
            later(handlers_.activate, lastClick_);
        } else if (member == QLatin1String("SecondaryActivate")) {
            lastClick_ = pointOf(args);
            later(handlers_.secondaryActivate, lastClick_);
        } else if (member == QLatin1String("ContextMenu")) {
            lastClick_ = pointOf(args);
            // Scroll is accepted and ignored, with an empty reply; any other name that got this
            // far is unknown.
            later(handlers_.contextMenu, lastClick_);
        } else if (member != QLatin1String("Scroll")) {
            reply =
                message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                         QStringLiteral("No such method"));
        }
        // A message that was never filled in is of the invalid type, so only the error built above
        // is kept and the rest become an empty reply.
        if (reply.type() != QDBusMessage::ErrorMessage) {
            reply = message.createReply();
        }
    }
    // A caller can mark its call as needing no answer, and then none is sent.
    if (message.isReplyRequired()) {
        bus_.send(reply);
    }
    return true;
}

// The path is ignored, since the object has no children. A change to a property or method has to
// be made here as well as in properties() or handleMessage(). Several signals are declared, while
// the setters send only NewIcon and NewToolTip.
QString StatusNotifierItem::introspect(const QString&) const {
    return QStringLiteral(
        "<interface name=\"org.kde.StatusNotifierItem\">"
        "<property name=\"Category\" type=\"s\" access=\"read\"/>"
        "<property name=\"Id\" type=\"s\" access=\"read\"/>"
        "<property name=\"Title\" type=\"s\" access=\"read\"/>"
        "<property name=\"Status\" type=\"s\" access=\"read\"/>"
        "<property name=\"WindowId\" type=\"i\" access=\"read\"/>"
        "<property name=\"IconThemePath\" type=\"s\" access=\"read\"/>"
        "<property name=\"IconName\" type=\"s\" access=\"read\"/>"
        "<property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
        "<property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>"
        "<property name=\"OverlayIconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
        "<property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>"
        "<property name=\"AttentionIconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
        "<property name=\"AttentionMovieName\" type=\"s\" access=\"read\"/>"
        "<property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>"
        "<property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>"
        "<property name=\"Menu\" type=\"o\" access=\"read\"/>"
        "<method name=\"ContextMenu\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
        "<method name=\"Activate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
        "<method name=\"SecondaryActivate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
        "<method name=\"Scroll\"><arg name=\"delta\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"orientation\" type=\"s\" direction=\"in\"/></method>"
        "<signal name=\"NewTitle\"/><signal name=\"NewIcon\"/>"
        "<signal name=\"NewAttentionIcon\"/><signal name=\"NewOverlayIcon\"/>"
        "<signal name=\"NewToolTip\"/>"
        "<signal name=\"NewStatus\"><arg name=\"status\" type=\"s\"/></signal>"
        "</interface>");
}

} // namespace hearthmill
