/*
 * Exports an application's menu over D-Bus through the com.canonical.dbusmenu interface. setMenu
 * turns a tree of entries into a flat map of numbered nodes, compares it with the map already
 * exported, and signals only what differs. Incoming calls enter at handleMessage and either read
 * that map, report user events, or ask for a refresh before the menu is shown. While a host shows
 * the menu, a new arrangement of items is parked in pending_ and applied once the menu closes. The
 * revision counter ties these together: it tells hosts, and the delayed answers to AboutToShow,
 * whether the export has moved on.
 */
#include "tray/DBusMenuExporter.hpp"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace hearthmill {

namespace {

const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString invalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
const QString unknownMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");

// The protocol version of com.canonical.dbusmenu we speak.
constexpr uint protocolVersion = 3;

// The result is part of what lets an item keep its id in assign, so it covers traits that make an
// entry a different item, not its text or tick. An enabled, checkable entry without a submenu
// gives "standard:ce-"; disabling it gives "standard:c--" and therefore a new id, while ticking it
// changes nothing here.
QString kindOf(const HostMenuEntry& entry) {
    switch (entry.kind) {
    case HostMenuEntry::Kind::separator:
        return QStringLiteral("separator");
    case HostMenuEntry::Kind::standard:
        break;
    }
    QString kind = QStringLiteral("standard:");
    kind += entry.checkable ? u'c' : u'-';
    kind += entry.enabled ? u'e' : u'-';
    kind += entry.submenu ? u's' : u'-';
    return kind;
}

// '_' marks a mnemonic in a DBusMenu label.
QString labelOf(const std::string& text) {
    QString label = QString::fromStdString(text);
    label.replace(u'_', QStringLiteral("__"));
    return label;
}

// An empty name list means no filter, so everything is returned. Names the item lacks are skipped
// without an error.
QVariantMap filtered(const QVariantMap& properties, const QStringList& names) {
    if (names.isEmpty()) {
        return properties;
    }
    QVariantMap out;
    for (const QString& name : names) {
        const auto found = properties.constFind(name);
        if (found != properties.constEnd()) {
            out.insert(name, *found);
        }
    }
    return out;
}

// An array that came over the bus is still packed in a QDBusArgument and has to be demarshalled; a
// variant that already holds the list is read directly.
QList<int> intList(const QVariant& value) {
    if (value.canConvert<QDBusArgument>()) {
        return qdbus_cast<QList<int>>(value.value<QDBusArgument>());
    }
    return value.value<QList<int>>();
}

// The properties that are new or hold another value.
QVariantMap changedProperties(const QVariantMap& before, const QVariantMap& after) {
    QVariantMap changed;
    for (auto p = after.constBegin(); p != after.constEnd(); ++p) {
        const auto old = before.constFind(p.key());
        if (old == before.constEnd() || *old != p.value()) {
            changed.insert(p.key(), p.value());
        }
    }
    return changed;
}

// propertiesOf leaves out values that don't apply, so a property can vanish between two exports.
// Emptying an entry's spoken text, for example, drops "accessible-desc", and the host has to be
// told to forget the old value.
QStringList removedProperties(const QVariantMap& before, const QVariantMap& after) {
    QStringList gone;
    for (auto p = before.constBegin(); p != before.constEnd(); ++p) {
        if (!after.contains(p.key())) {
            gone.push_back(p.key());
        }
    }
    return gone;
}

} // namespace

DBusMenuExporter::DBusMenuExporter(QDBusConnection bus, QString path, QObject* parent)
    : QDBusVirtualObject(parent), bus_(std::move(bus)), path_(std::move(path)) {
    // The menu's structures travel inside QVariants, so their D-Bus types have to be registered
    // before the object can be reached on the bus.
    registerStatusNotifierTypes();
    Node root;
    root.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    // Item 0 is the top level and exists from here on. apply reads it with at(0), which would
    // throw if it were missing.
    nodes_.emplace(0, std::move(root));
    // If registration fails the exporter still keeps its menu up to date, but emitSignal sends
    // nothing and the destructor leaves the path alone.
    registered_ = bus_.registerVirtualObject(path_, this, QDBusConnection::SingleNode);
}

DBusMenuExporter::~DBusMenuExporter() {
    // Hosts still waiting for AboutToShow get their answer before the object leaves the bus.
    // answerShow removes the entry it answers, which is what ends this loop.
    while (!showReplies_.empty()) {
        answerShow(showReplies_.front().serial);
    }
    if (registered_) {
        bus_.unregisterObject(path_);
    }
}

void DBusMenuExporter::setMenu(std::vector<HostMenuEntry> entries) {
    if (holdsShape()) {
        // Texts and ticks of entries that stay change under the pointer;
        // a change of shape waits for the host to close the menu.
        if (apply(entries, false)) {
            // The newest menu is now fully exported, so an older one still waiting must not
            // overwrite it when the host closes the menu.
            pending_.reset();
        } else {
            // The whole new list waits, its text changes included, and replaces any list parked
            // earlier. Only the latest menu is applied on closing.
            pending_ = std::move(entries);
        }
        return;
    }
    pending_.reset();
    apply(entries, true);
}

bool DBusMenuExporter::holdsShape() const {
    // This test comes first: a host that showed the menu without waiting for an answer keeps the
    // shape fixed until the timer ends, even if another call is waiting for its reply.
    if (unannouncedOpen_ != nullptr && unannouncedOpen_->isActive()) {
        return true;
    }
    // A host that waits for the answer to AboutToShow shows the menu only
    // then, though it may have said "opened" already.
    if (!showReplies_.empty()) {
        return false;
    }
    return isOpen();
}

void DBusMenuExporter::releaseHeld() {
    // Callers may come here whenever one reason to hold has ended; another may remain, such as an
    // open menu after the timer has stopped, and then the list stays parked.
    if (!pending_ || holdsShape()) {
        return;
    }
    std::vector<HostMenuEntry> entries = std::move(*pending_);
    pending_.reset();
    apply(entries, true);
}

// Builds only the properties that differ from the protocol's defaults: an enabled entry has no
// "enabled" key, and an entry without a check mark has no toggle keys. A separator carries its
// type and nothing else.
QVariantMap DBusMenuExporter::propertiesOf(const HostMenuEntry& entry) const {
    QVariantMap p;
    switch (entry.kind) {
    case HostMenuEntry::Kind::separator:
        p.insert(QStringLiteral("type"), QStringLiteral("separator"));
        return p;
    case HostMenuEntry::Kind::standard:
        break;
    }
    p.insert(QStringLiteral("label"), labelOf(entry.label));
    // Read by screen readers in place of the label; not shown.
    if (!entry.spoken.empty()) {
        p.insert(QStringLiteral("accessible-desc"), QString::fromStdString(entry.spoken));
    }
    if (!entry.enabled) {
        p.insert(QStringLiteral("enabled"), false);
    }
    if (entry.checkable) {
        p.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
        p.insert(QStringLiteral("toggle-state"), entry.checked ? 1 : 0);
    }
    if (entry.submenu) {
        p.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    }
    if (iconOf_) {
        const EntryIcon icon = iconOf_(entry);
        // A themed icon name wins over image data; the two are not sent together.
        if (!icon.name.isEmpty()) {
            p.insert(QStringLiteral("icon-name"), icon.name);
        } else if (!icon.png.isEmpty()) {
            p.insert(QStringLiteral("icon-data"), icon.png);
        }
    }
    return p;
}

// Gives each entry a node, keeping the old id where the entry at the same position has the same
// kind and identity. Going from A, B, C to A, C keeps the id of A, but C is now compared with B
// and gets a new one. Old nodes are looked up in nodes_, so the result must go into a separate map
// while nodes_ stays untouched.
void DBusMenuExporter::assign(const std::vector<HostMenuEntry>& entries, const Node* oldParent,
                              std::map<int, Node>& into, std::vector<int>& children) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const HostMenuEntry& entry = entries[i];
        Node node;
        node.kind = kindOf(entry);
        node.identity = entry.identity;
        const Node* old = nullptr;
        if (oldParent != nullptr && i < oldParent->children.size()) {
            const auto found = nodes_.find(oldParent->children[i]);
            if (found != nodes_.end() && found->second.kind == node.kind &&
                found->second.identity == node.identity) {
                old = &found->second;
            }
        }
        // Ids count upwards and are not handed out again, so a late event for a removed item can't
        // hit a newer one. An apply that is turned down uses up numbers too, which only leaves
        // gaps.
        node.id = old != nullptr ? old->id : nextId_++;
        node.properties = propertiesOf(entry);
        node.entry = entry;
        // The children become nodes of their own, so the stored entry doesn't carry a second copy
        // of the subtree.
        node.entry.children.clear();
        // Passing the matched old node on lets the children keep their ids as well. With no match
        // it is null, and the whole subtree gets new ids.
        assign(entry.children, old, into, node.children);
        children.push_back(node.id);
        into.emplace(node.id, std::move(node));
    }
}

// Whether an item came, went or has other children.
bool DBusMenuExporter::shapeChangedIn(const std::map<int, Node>& next) const {
    // Equal sizes make the check below sufficient: if each new id is also an old one and the
    // counts agree, no old item can have gone.
    if (next.size() != nodes_.size()) {
        return true;
    }
    return std::any_of(next.begin(), next.end(), [this](const auto& item) {
        const auto old = nodes_.find(item.first);
        return old == nodes_.end() || old->second.children != item.second.children;
    });
}

// Returns false, with nodes_ and the revision untouched, when the shape differs and may not change
// now. Otherwise the new tree is exported, and true is returned even if nothing differed.
bool DBusMenuExporter::apply(const std::vector<HostMenuEntry>& entries, bool shapeMayChange) {
    std::map<int, Node> next;
    // The top level is copied to keep its own properties; only its children are rebuilt.
    Node root = nodes_.at(0);
    root.children.clear();
    assign(entries, &nodes_.at(0), next, root.children);
    next.emplace(0, std::move(root));

    const bool shapeChanged = shapeChangedIn(next);
    if (shapeChanged && !shapeMayChange) {
        return false;
    }

    DBusMenuItemPropertiesList updated;
    DBusMenuItemKeysList removed;
    for (const auto& [id, node] : next) {
        const auto old = nodes_.find(id);
        // New items need no property update: their arrival changes the shape, and LayoutUpdated
        // makes the host fetch them.
        if (old == nodes_.end()) {
            continue;
        }
        const QVariantMap changed = changedProperties(old->second.properties, node.properties);
        const QStringList gone = removedProperties(old->second.properties, node.properties);
        if (!changed.isEmpty()) {
            updated.push_back({id, changed});
        }
        if (!gone.isEmpty()) {
            removed.push_back({id, gone});
        }
    }
    // The swap has to follow the comparison, which needs the old properties. It happens even when
    // there is nothing to signal, since the stored entries are what a later click passes to the
    // handler.
    nodes_ = std::move(next);
    if (!shapeChanged && updated.isEmpty() && removed.isEmpty()) {
        return true;
    }
    // Raised before the signals so that LayoutUpdated carries the number GetLayout will report.
    // Property changes count too, which lets answerShow notice a changed label.
    ++revision_;
    if (!updated.isEmpty() || !removed.isEmpty()) {
        emitSignal("ItemsPropertiesUpdated",
                   {QVariant::fromValue(updated), QVariant::fromValue(removed)});
    }
    if (shapeChanged) {
        emitSignal("LayoutUpdated", {QVariant::fromValue(revision_), QVariant::fromValue(0)});
    }
    return true;
}

void DBusMenuExporter::emitSignal(const char* name, const QVariantList& arguments) {
    if (!registered_) {
        return;
    }
    QDBusMessage signal =
        QDBusMessage::createSignal(path_, menuInterface, QString::fromLatin1(name));
    signal.setArguments(arguments);
    bus_.send(signal);
}

// Depth 0 gives the item alone, 1 adds its direct children, and a negative depth is passed down
// unchanged so that it reaches the whole subtree.
DBusMenuLayoutItem DBusMenuExporter::build(const Node& node, int depth,
                                           const QStringList& names) const {
    DBusMenuLayoutItem item;
    item.id = node.id;
    item.properties = filtered(node.properties, names);
    if (depth == 0) {
        return item;
    }
    for (int child : node.children) {
        item.children.push_back(build(nodes_.at(child), depth < 0 ? depth : depth - 1, names));
    }
    return item;
}

// Returns false only when the id is unknown and the event is neither "opened" nor "closed";
// callers turn that into an error. Known items accept other event names without any effect.
bool DBusMenuExporter::handleEvent(int id, const QString& eventId, const QString& sender) {
    const auto found = nodes_.find(id);
    if (eventId == QLatin1String("opened")) {
        // From now on the host says when it closes; a submenu's opening
        // (libdbusmenu-gtk says that much) does not.
        if (id == 0 && unannouncedOpen_ != nullptr) {
            // Stopping the timer leaves a parked menu parked. Releasing it here would change the
            // shape just as the menu opens, because this id isn't in open_ yet.
            unannouncedOpen_->stop();
        }
        // Taken before the insert, so that the opened handler runs once per showing and not again
        // for each submenu.
        const bool wasOpen = isOpen();
        open_.insert(id);
        if (!wasOpen) {
            // A host that goes away with the menu open has closed it.
            delete opener_;
            opener_ = new QDBusServiceWatcher(sender, bus_,
                                              QDBusServiceWatcher::WatchForUnregistration, this);
            connect(opener_, &QDBusServiceWatcher::serviceUnregistered, this,
                    [this] { setClosed(); });
            if (handlers_.opened) {
                handlers_.opened();
            }
        }
        return true;
    }
    if (eventId == QLatin1String("closed")) {
        if (id == 0) {
            endUnannouncedOpen();
        }
        // The top level closing closes its submenus too.
        if (isOpen() && (id == 0 || (open_.size() == 1 && open_.contains(id)))) {
            setClosed();
        } else {
            // One submenu of several has closed. With 0 and 5 open, closing 5 ends here and the
            // menu stays open; if 5 is the only id noted, its closing counts as the whole menu
            // closing, in the branch above.
            open_.erase(id);
        }
        return true;
    }
    if (found == nodes_.end()) {
        return false;
    }
    if (eventId == QLatin1String("clicked") && id != 0 && !found->second.entry.submenu) {
        // Copied now because releasing a parked menu replaces nodes_ and with it the node `found`
        // points to.
        HostMenuEntry chosen = found->second.entry;
        // Choosing closed the menu, submenus and all, though a host may not
        // say so (xfce4-panel sends no "closed" for a submenu an entry was
        // chosen in). What it held lands: `found` goes.
        endUnannouncedOpen();
        setClosed();
        // After the reply: the handler may rebuild the menu.
        QTimer::singleShot(0, this, [this, entry = std::move(chosen)] {
            if (handlers_.activate) {
                handlers_.activate(entry);
            }
        });
    }
    return true;
}

// Does nothing unless the menu is open, so the closed handler runs once per showing however many
// events report the end.
void DBusMenuExporter::setClosed() {
    if (!isOpen()) {
        return;
    }
    // Must come before releaseHeld, which would otherwise still see an open menu and keep the new
    // shape parked.
    open_.clear();
    delete opener_;
    opener_ = nullptr;
    releaseHeld();
    if (handlers_.closed) {
        handlers_.closed();
    }
}

bool DBusMenuExporter::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
    if (message.type() != QDBusMessage::MethodCallMessage) {
        return false;
    }
    const std::optional<QDBusMessage> reply =
        message.interface() == propertiesInterface ? property(message) : call(message);
    // No reply value means the answer is sent later by answerShow. Calls that want no reply have
    // still been carried out by this point.
    if (!reply || !message.isReplyRequired()) {
        return true;
    }
    bus_.send(*reply);
    return true;
}

std::optional<QDBusMessage> DBusMenuExporter::call(const QDBusMessage& message) {
    const QString member = message.member();
    const QVariantList args = message.arguments();
    // D-Bus allows a method call without an interface name; such a call is taken as one for the
    // menu interface.
    if (!message.interface().isEmpty() && message.interface() != menuInterface) {
        return message.createErrorReply(unknownMethod, QStringLiteral("No such interface"));
    }
    if (member == QLatin1String("GetLayout") && args.size() == 3) {
        return getLayout(message, args);
    }
    if (member == QLatin1String("GetGroupProperties") && args.size() == 2) {
        return getGroupProperties(message, args);
    }
    if (member == QLatin1String("GetProperty") && args.size() == 2) {
        return getProperty(message, args);
    }
    if (member == QLatin1String("Event") && args.size() == 4) {
        if (!handleEvent(args[0].toInt(), args[1].toString(), message.service())) {
            return message.createErrorReply(invalidArgs, QStringLiteral("No such item"));
        }
        return message.createReply();
    }
    if (member == QLatin1String("EventGroup") && args.size() == 1) {
        return eventGroup(message, args);
    }
    if (member == QLatin1String("AboutToShow") && args.size() == 1) {
        return aboutToShow(message, args);
    }
    if (member == QLatin1String("AboutToShowGroup") && args.size() == 1) {
        return aboutToShowGroup(message, args);
    }
    // A known method with the wrong number of arguments ends up here too.
    return message.createErrorReply(unknownMethod, QStringLiteral("No such method"));
}

QDBusMessage DBusMenuExporter::getLayout(const QDBusMessage& message,
                                         const QVariantList& args) const {
    const auto parent = nodes_.find(args[0].toInt());
    if (parent == nodes_.end()) {
        return message.createErrorReply(invalidArgs, QStringLiteral("No such item"));
    }
    const DBusMenuLayoutItem layout =
        build(parent->second, args[1].toInt(), args[2].toStringList());
    // The revision goes out with the layout, so a host can match it against the one in
    // LayoutUpdated.
    return message.createReply({QVariant::fromValue(revision_), QVariant::fromValue(layout)});
}

// No ids asks for every item.
QDBusMessage DBusMenuExporter::getGroupProperties(const QDBusMessage& message,
                                                  const QVariantList& args) const {
    const QStringList names = args[1].toStringList();
    QList<int> ids = intList(args[0]);
    if (ids.isEmpty()) {
        for (const auto& [id, node] : nodes_) {
            ids.push_back(id);
        }
    }
    DBusMenuItemPropertiesList out;
    for (int id : ids) {
        const auto found = nodes_.find(id);
        // Ids that have gone since the host learned of them are left out of the answer instead of
        // failing the whole call.
        if (found != nodes_.end()) {
            out.push_back({id, filtered(found->second.properties, names)});
        }
    }
    return message.createReply(QVariant::fromValue(out));
}

QDBusMessage DBusMenuExporter::getProperty(const QDBusMessage& message,
                                           const QVariantList& args) const {
    const auto found = nodes_.find(args[0].toInt());
    // Properties that propertiesOf left out get the same error as an unknown id, for instance
    // "enabled" on an enabled entry.
    if (found == nodes_.end() || !found->second.properties.contains(args[1].toString())) {
        return message.createErrorReply(invalidArgs, QStringLiteral("No such property"));
    }
    return message.createReply(
        QVariant::fromValue(QDBusVariant(found->second.properties.value(args[1].toString()))));
}

// An error only when no event names an item; otherwise the ids that did not.
QDBusMessage DBusMenuExporter::eventGroup(const QDBusMessage& message, const QVariantList& args) {
    DBusMenuEventList events;
    if (args[0].canConvert<QDBusArgument>()) {
        events = qdbus_cast<DBusMenuEventList>(args[0].value<QDBusArgument>());
    }
    QList<int> errors;
    // Events run in the order given, and one that fails doesn't stop the rest. Of three events
    // with one unknown item, the reply lists that one id.
    for (const DBusMenuEvent& e : events) {
        if (!handleEvent(e.id, e.eventId, message.service())) {
            errors.push_back(e.id);
        }
    }
    if (!events.isEmpty() && errors.size() == events.size()) {
        return message.createErrorReply(invalidArgs, QStringLiteral("No such items"));
    }
    return message.createReply(QVariant::fromValue(errors));
}

std::optional<QDBusMessage> DBusMenuExporter::aboutToShow(const QDBusMessage& message,
                                                          const QVariantList& args) {
    const int id = args[0].toInt();
    if (!nodes_.contains(id)) {
        return message.createErrorReply(invalidArgs, QStringLiteral("No such item"));
    }
    // Only the top level can delay its answer; asking about a submenu is answered at once.
    if (id == 0 && !showRoot(message, false, {})) {
        return std::nullopt;
    }
    // The export is current: nothing to fetch again.
    return message.createReply(QVariant::fromValue(false));
}

std::optional<QDBusMessage> DBusMenuExporter::aboutToShowGroup(const QDBusMessage& message,
                                                               const QVariantList& args) {
    QList<int> errors;
    bool root = false;
    // All ids are checked before showRoot is called, because a delayed answer has to carry the
    // complete error list with it.
    for (int id : intList(args[0])) {
        if (!nodes_.contains(id)) {
            errors.push_back(id);
        }
        root = root || id == 0;
    }
    if (root && !showRoot(message, true, errors)) {
        return std::nullopt;
    }
    return message.createReply({QVariant::fromValue(QList<int>{}), QVariant::fromValue(errors)});
}

// Returns true when the caller should answer at once, and false when the call has been stored and
// answerShow will reply. The refresh handler is announced in either case.
bool DBusMenuExporter::showRoot(const QDBusMessage& message, bool group, QList<int> errors) {
    if (!message.isReplyRequired()) {
        // The host shows the menu now, as it was exported, and will not say
        // when it closes; the menu it shows keeps the size it opened with.
        if (!isOpen()) {
            if (unannouncedOpen_ == nullptr) {
                unannouncedOpen_ = new QTimer(this);
                unannouncedOpen_->setSingleShot(true);
                connect(unannouncedOpen_, &QTimer::timeout, this, [this] { releaseHeld(); });
            }
            // Starting it again restarts the full period, so repeated calls prolong the hold. The
            // timeout stands in for the "closed" that won't come.
            unannouncedOpen_->start(unannouncedOpenMs_);
        }
        announceAboutToShow({});
        return true;
    }
    if (holdsShape() || !handlers_.aboutToShow) {
        // Already shown ("opened" came first): the answer changes nothing.
        announceAboutToShow({});
        return true;
    }
    const int serial = ++nextShowSerial_;
    // The revision is noted before the handler can run. If it is 7 now and the refresh raises it
    // to 8, the host is told to fetch again.
    showReplies_.push_back({serial, message, revision_, group, std::move(errors)});
    // The deadline and the handler's callback compete, and whichever comes first answers. The
    // other finds no entry with this serial and does nothing, so the host gets exactly one reply.
    QTimer::singleShot(showReplyMilliseconds, this, [this, serial] { answerShow(serial); });
    // The handler may keep this callback for longer than the exporter lives, so it holds a guarded
    // pointer rather than `this`.
    announceAboutToShow([exporter = QPointer<DBusMenuExporter>(this), serial] {
        if (exporter) {
            exporter->answerShow(serial);
        }
    });
    return false;
}

// After the call's own handling: the handler may change the menu being
// asked about.
void DBusMenuExporter::announceAboutToShow(std::function<void()> refreshed) {
    QTimer::singleShot(0, this, [this, refreshed = std::move(refreshed)] {
        // Works on a copy, so the function being run stays alive even if the handlers are replaced
        // during the call.
        const auto handler = handlers_.aboutToShow;
        if (handler) {
            // The handler is given a callable function even when no reply is waiting, so it may
            // call it without checking.
            handler(refreshed ? refreshed : [] {});
        } else if (refreshed) {
            // The handler can have been removed since this was queued; the waiting host then gets
            // its answer now rather than at the deadline.
            refreshed();
        }
    });
}

// needUpdate: whether anything changed since the host asked.
void DBusMenuExporter::answerShow(int serial) {
    const auto found = std::find_if(showReplies_.begin(), showReplies_.end(),
                                    [serial](const ShowReply& r) { return r.serial == serial; });
    if (found == showReplies_.end()) {
        return;
    }
    const ShowReply asked = std::move(*found);
    // Once the entry is gone it no longer lifts the hold on the shape: if the host has already
    // said "opened", holdsShape returns true again unless other replies are waiting.
    showReplies_.erase(found);
    const bool changed = asked.revision != revision_;
    // The two calls report a change differently: AboutToShow with a flag, the group call with a
    // list that is either empty or holds just the top level's id 0.
    bus_.send(asked.group ? asked.call.createReply(
                                {QVariant::fromValue(changed ? QList<int>{0} : QList<int>{}),
                                 QVariant::fromValue(asked.errors)})
                          : asked.call.createReply(QVariant::fromValue(changed)));
}

void DBusMenuExporter::endUnannouncedOpen() {
    if (unannouncedOpen_ == nullptr || !unannouncedOpen_->isActive()) {
        return;
    }
    // Stopped first because holdsShape looks at whether the timer is active. A menu that is also
    // reported open stays held until setClosed.
    unannouncedOpen_->stop();
    releaseHeld();
}

// These values are fixed, so they are built anew for each call and no change signal is needed. For
// Get, the second argument is the property name; Set is refused whatever it names.
QDBusMessage DBusMenuExporter::property(const QDBusMessage& message) const {
    QVariantMap all;
    all.insert(QStringLiteral("Version"), QVariant::fromValue(protocolVersion));
    all.insert(QStringLiteral("TextDirection"), QStringLiteral("ltr"));
    all.insert(QStringLiteral("Status"), QStringLiteral("normal"));
    all.insert(QStringLiteral("IconThemePath"), QStringList{});
    const QVariantList args = message.arguments();
    if (message.member() == QLatin1String("GetAll")) {
        return message.createReply(QVariant::fromValue(all));
    }
    if (message.member() == QLatin1String("Get") && args.size() == 2 &&
        all.contains(args[1].toString())) {
        // Get returns a variant on the wire, hence the QDBusVariant wrapper; without it the bare
        // value would be sent with its own type.
        return message.createReply(
            QVariant::fromValue(QDBusVariant(all.value(args[1].toString()))));
    }
    if (message.member() == QLatin1String("Set")) {
        return message.createErrorReply(
            QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"),
            QStringLiteral("Read-only"));
    }
    return message.createErrorReply(invalidArgs, QStringLiteral("No such property"));
}

// Virtual objects get no generated description, so this one is written by hand. Its names and type
// signatures have to be kept in step with what call accepts and with the replies and signals built
// above.
QString DBusMenuExporter::introspect(const QString&) const {
    return QStringLiteral(
        "<interface name=\"com.canonical.dbusmenu\">"
        "<property name=\"Version\" type=\"u\" access=\"read\"/>"
        "<property name=\"TextDirection\" type=\"s\" access=\"read\"/>"
        "<property name=\"Status\" type=\"s\" access=\"read\"/>"
        "<property name=\"IconThemePath\" type=\"as\" access=\"read\"/>"
        "<method name=\"GetLayout\">"
        "<arg type=\"i\" name=\"parentId\" direction=\"in\"/>"
        "<arg type=\"i\" name=\"recursionDepth\" direction=\"in\"/>"
        "<arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>"
        "<arg type=\"u\" name=\"revision\" direction=\"out\"/>"
        "<arg type=\"(ia{sv}av)\" name=\"layout\" direction=\"out\"/></method>"
        "<method name=\"GetGroupProperties\">"
        "<arg type=\"ai\" name=\"ids\" direction=\"in\"/>"
        "<arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>"
        "<arg type=\"a(ia{sv})\" name=\"properties\" direction=\"out\"/></method>"
        "<method name=\"GetProperty\">"
        "<arg type=\"i\" name=\"id\" direction=\"in\"/>"
        "<arg type=\"s\" name=\"name\" direction=\"in\"/>"
        "<arg type=\"v\" name=\"value\" direction=\"out\"/></method>"
        "<method name=\"Event\">"
        "<arg type=\"i\" name=\"id\" direction=\"in\"/>"
        "<arg type=\"s\" name=\"eventId\" direction=\"in\"/>"
        "<arg type=\"v\" name=\"data\" direction=\"in\"/>"
        "<arg type=\"u\" name=\"timestamp\" direction=\"in\"/></method>"
        "<method name=\"EventGroup\">"
        "<arg type=\"a(isvu)\" name=\"events\" direction=\"in\"/>"
        "<arg type=\"ai\" name=\"idErrors\" direction=\"out\"/></method>"
        "<method name=\"AboutToShow\">"
        "<arg type=\"i\" name=\"id\" direction=\"in\"/>"
        "<arg type=\"b\" name=\"needUpdate\" direction=\"out\"/></method>"
        "<method name=\"AboutToShowGroup\">"
        "<arg type=\"ai\" name=\"ids\" direction=\"in\"/>"
        "<arg type=\"ai\" name=\"updatesNeeded\" direction=\"out\"/>"
        "<arg type=\"ai\" name=\"idErrors\" direction=\"out\"/></method>"
        "<signal name=\"ItemsPropertiesUpdated\">"
        "<arg type=\"a(ia{sv})\" name=\"updatedProps\"/>"
        "<arg type=\"a(ias)\" name=\"removedProps\"/></signal>"
        "<signal name=\"LayoutUpdated\">"
        "<arg type=\"u\" name=\"revision\"/><arg type=\"i\" name=\"parent\"/></signal>"
        "<signal name=\"ItemActivationRequested\">"
        "<arg type=\"i\" name=\"id\"/><arg type=\"u\" name=\"timestamp\"/></signal>"
        "</interface>");
}

} // namespace hearthmill
