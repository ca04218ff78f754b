#pragma once

// The host menu on the session bus as com.canonical.dbusmenu. Hosts cache an
// item's properties by id and several ignore a moved item, so an entry keeps
// its id only while it keeps its place, its parent and its kind (separator,
// checkable, enabled, submenu); anything else gets a fresh id, dropped
// properties are announced as removed, and every change raises the layout's
// revision. A change lands at once unless the host said the menu is open
// (an "opened" event not yet followed by "closed"); then a change of shape
// waits for the close, while texts and ticks of entries that stay are
// updated in place. A host that waits for the answer to AboutToShow gets it
// once the opening refresh is in (bounded), so it shows that refresh. A host
// that does not wait (libdbusmenu-gtk: xfce, waybar) already shows the menu
// and never says it closed, and its menu cannot grow while shown: a change
// of shape then waits until an entry is chosen or a while has passed. Main
// thread only.

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "controller/HostMenu.hpp"
#include "tray/StatusNotifierTypes.hpp"

class QDBusServiceWatcher;
class QTimer;

namespace hearthmill {

class DBusMenuExporter final : public QDBusVirtualObject {
  public:
    // How long a host that waits for the answer to AboutToShow waits for the
    // opening refresh at most.
    static constexpr int showReplyMilliseconds = 300;
    // How long a menu shown without an "opened" event counts as open: a
    // glance at it, or the time to choose.
    static constexpr int unannouncedOpenMilliseconds = 5000;

    // An entry's icon: a theme name, or PNG bytes.
    struct EntryIcon {
        QString name;
        QByteArray png;
    };
    using IconOf = std::function<EntryIcon(const HostMenuEntry&)>;

    struct Handlers {
        // A chosen entry; called from the event loop, after the reply.
        std::function<void(const HostMenuEntry&)> activate;
        // The host shows the menu (AboutToShow of the root); not an opening.
        // `refreshed` is called once the refresh this starts is in (at once
        // when there is none); the answer waits for it, a bounded time.
        std::function<void(std::function<void()> refreshed)> aboutToShow;
        // The host said the menu opened, then that it closed.
        std::function<void()> opened;
        std::function<void()> closed;
    };

    DBusMenuExporter(QDBusConnection bus, QString path, QObject* parent = nullptr);
    ~DBusMenuExporter() override;
    DBusMenuExporter(const DBusMenuExporter&) = delete;
    DBusMenuExporter& operator=(const DBusMenuExporter&) = delete;

    bool isRegistered() const { return registered_; }
    const QString& path() const { return path_; }

    void setHandlers(Handlers handlers) { handlers_ = std::move(handlers); }
    void setIconOf(IconOf iconOf) { iconOf_ = std::move(iconOf); }
    void setUnannouncedOpenTime(int milliseconds) { unannouncedOpenMs_ = milliseconds; }

    void setMenu(std::vector<HostMenuEntry> entries);

    // Between the host's "opened" and "closed".
    bool isOpen() const { return !open_.empty(); }
    // Changes of shape wait: the host shows the menu.
    bool holdsShape() const;
    // An answer to AboutToShow waits for the opening refresh.
    bool answerPending() const { return !showReplies_.empty(); }
    bool hasPending() const { return pending_.has_value(); }
    uint revision() const { return revision_; }

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

  private:
    struct Node {
        int id = 0;
        QString kind;
        std::string identity;
        QVariantMap properties;
        std::vector<int> children;
        HostMenuEntry entry;
    };

    // The nodes for `entries`, reusing ids of `old` where allowed.
    void assign(const std::vector<HostMenuEntry>& entries, const Node* oldParent,
                std::map<int, Node>& into, std::vector<int>& children);
    QVariantMap propertiesOf(const HostMenuEntry& entry) const;
    // Installs `next`; false when it would change the shape while open.
    bool apply(const std::vector<HostMenuEntry>& entries, bool shapeMayChange);
    DBusMenuLayoutItem build(const Node& node, int depth, const QStringList& names) const;
    std::optional<QDBusMessage> call(const QDBusMessage& message);
    QDBusMessage getLayout(const QDBusMessage& message, const QVariantList& args) const;
    QDBusMessage getGroupProperties(const QDBusMessage& message, const QVariantList& args) const;
    QDBusMessage getProperty(const QDBusMessage& message, const QVariantList& args) const;
    QDBusMessage eventGroup(const QDBusMessage& message, const QVariantList& args);
    // None when the answer waits for the opening refresh.
    std::optional<QDBusMessage> aboutToShow(const QDBusMessage& message, const QVariantList& args);
    std::optional<QDBusMessage> aboutToShowGroup(const QDBusMessage& message,
                                                 const QVariantList& args);
    // The root is about to be shown: false when the answer waits.
    bool showRoot(const QDBusMessage& message, bool group, QList<int> errors);
    void announceAboutToShow(std::function<void()> refreshed);
    void answerShow(int serial);
    void endUnannouncedOpen();
    // Installs a change held back, once nothing holds it.
    void releaseHeld();
    bool shapeChangedIn(const std::map<int, Node>& next) const;
    QDBusMessage property(const QDBusMessage& message) const;
    // False for an unknown id.
    bool handleEvent(int id, const QString& eventId, const QString& sender);
    void setClosed();
    void emitSignal(const char* name, const QVariantList& arguments);

    QDBusConnection bus_;
    QString path_;
    bool registered_ = false;
    Handlers handlers_;
    IconOf iconOf_;
    std::map<int, Node> nodes_;
    int nextId_ = 1;
    uint revision_ = 1;
    std::set<int> open_;
    std::optional<std::vector<HostMenuEntry>> pending_;
    QDBusServiceWatcher* opener_ = nullptr;
    // Answers to AboutToShow that wait for the opening refresh.
    struct ShowReply {
        int serial = 0;
        QDBusMessage call;
        uint revision = 0;
        bool group = false;
        QList<int> errors;
    };
    std::vector<ShowReply> showReplies_;
    int nextShowSerial_ = 0;
    // Running while a menu shown without "opened" counts as open.
    QTimer* unannouncedOpen_ = nullptr;
    int unannouncedOpenMs_ = unannouncedOpenMilliseconds;
};

} // namespace hearthmill
