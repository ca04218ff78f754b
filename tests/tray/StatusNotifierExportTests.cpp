// The status item and its menu as a host sees them: our objects on a private
// session bus, read and driven over D-Bus from a second connection.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QObject>
#include <QPainter>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "tests/support/BackgroundProcess.hpp"
#include "tests/tray/SignalLog.hpp"
#include "tray/DBusMenuExporter.hpp"
#include "tray/StatusNotifierHost.hpp"
#include "tray/StatusNotifierItem.hpp"

namespace hearthmill {

namespace {

using testing::BackgroundProcess;

// The exporters under test register their menu here, menuCall() reads it from here, and the item's
// Menu property must name the same path.
const QString menuPath = QStringLiteral("/MenuBar");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

// Tests the condition before the clock, so one that already holds returns at once without running
// any events. The condition may itself make bus calls, as rows() does further down. False means
// the time ran out, and callers turn that into a test failure.
bool waitUntil(const std::function<bool()>& done, int milliseconds = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs the event loop a little, so queued calls and signals arrive.
void settle() {
    // A fixed 150 ms, for places where a test must show that nothing more arrives, which no
    // condition could wait for. The hold test also counts on this length in its timing bound.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 150) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

HostMenuEntry entry(std::string identity, std::string label, EntryRole role = EntryRole::action) {
    HostMenuEntry e;
    e.role = role;
    e.identity = identity;
    e.label = std::move(label);
    // Reads e.label and not the parameter, which was moved from on the line before and no longer
    // holds the text.
    e.action = MenuAction(e.label, MenuVerb::Run{{"x"}});
    return e;
}

// Carries both the separator kind and the separator role, and has no identity, label or action.
HostMenuEntry separator() {
    HostMenuEntry e;
    e.kind = HostMenuEntry::Kind::separator;
    e.role = EntryRole::separator;
    return e;
}

// One exported item as the host reads it.
struct Seen {
    // 0 is also the id of the menu's root, so an item left at its defaults looks like a root
    // without properties or children.
    int id = 0;
    QVariantMap properties;
    std::vector<Seen> children;

    // A missing label reads as an empty string; use has() where absent and empty must be told
    // apart.
    QString label() const { return properties.value(QStringLiteral("label")).toString(); }
    // Tells a property that was left out from one sent with its default value, which the checks on
    // enabled and toggle-type depend on.
    bool has(const char* name) const { return properties.contains(QLatin1String(name)); }
};

// Copies the tree depth first into plain values, so a test can keep an old layout and compare it
// after the exporter has moved on.
Seen seenOf(const DBusMenuLayoutItem& item) {
    Seen out{item.id, item.properties, {}};
    for (const auto& child : item.children) {
        out.children.push_back(seenOf(child));
    }
    return out;
}

// Gives each test its own bus daemon with two connections to it: app_ carries the exported objects
// and host_ plays the desktop panel. Both belong to this one process, so calls between them need
// the event loop to run while they wait.
class BusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping here keeps the test body from running, but TearDown still runs, with the three
        // pointers empty.
        if (!testing::programOnPath("dbus-daemon")) {
            GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup installs it)";
        }
        // --nofork keeps the daemon in the process started here instead of letting it detach, and
        // --print-address=1 makes it write its address to standard output, where it is picked up
        // below.
        bus_ = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     "--print-address=1"},
            std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}});
        // The daemon chooses its address, so it has to be read before anything can connect. An
        // empty line is taken as a failed start.
        const QString address = QString::fromStdString(bus_->line());
        ASSERT_FALSE(address.isEmpty()) << "dbus-daemon did not start";
        // Qt keeps bus connections by name: two different names give two real connections with
        // separate unique bus names, while a repeated name would hand back the existing one.
        app_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("hm-app")));
        host_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("hm-host")));
        ASSERT_TRUE(app_->isConnected());
        ASSERT_TRUE(host_->isConnected());
        address_ = address;
    }

    // The objects are just handles; the connections live on in Qt until they are disconnected by
    // name. Without that, the next test's connectToBus() would get the old connection to a daemon
    // that has gone. The daemon is stopped last, after both have left it.
    void TearDown() override {
        app_.reset();
        host_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("hm-app"));
        QDBusConnection::disconnectFromBus(QStringLiteral("hm-host"));
        bus_.reset();
    }

    // Addresses the application by its unique bus name, so a test needs no well-known name to
    // reach the exported objects. An error reply is returned to the caller and not checked here.
    QDBusMessage callOn(QDBusConnection& from, const QString& path, const QString& interface,
                        const QString& method, const QVariantList& args = {}) {
        QDBusMessage m =
            QDBusMessage::createMethodCall(app_->baseService(), path, interface, method);
        m.setArguments(args);
        // BlockWithGui keeps the event loop running during the wait. The called object is served
        // by this same thread, so a plain blocking call could get no answer before its 5000 ms
        // limit.
        return from.call(m, QDBus::BlockWithGui, 5000);
    }

    QDBusMessage menuCall(const QString& method, const QVariantList& args = {}) {
        return callOn(*host_, menuPath, menuInterface, method, args);
    }

    // The whole layout and its revision.
    std::pair<uint, Seen> layout() {
        // Parent 0 is the root, depth -1 means all levels, and an empty name list asks for all
        // properties.
        const QDBusMessage reply = menuCall(QStringLiteral("GetLayout"), {0, -1, QStringList{}});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        // An error reply does not carry the two values, so this returns revision 0 and an empty
        // item instead of indexing past the end. The expectation above has already marked the test
        // as failed.
        if (reply.arguments().size() != 2) {
            return {};
        }
        DBusMenuLayoutItem item;
        // A structure with no automatic conversion arrives as a QDBusArgument and has to be
        // streamed out into its type.
        reply.arguments()[1].value<QDBusArgument>() >> item;
        return {reply.arguments()[0].toUInt(), seenOf(item)};
    }

    // Fetches the layout anew on each call, so the ids are those the host would see at this
    // moment, in display order and without submenu entries.
    std::vector<int> topIds() {
        std::vector<int> ids;
        for (const auto& child : layout().second.children) {
            ids.push_back(child.id);
        }
        return ids;
    }

    // Sends id, event name, an empty data value and timestamp 0. The call returns after the
    // exporter has replied, so state it changes before replying can be checked on the next line.
    // Unknown ids fail the expectation, so tests of those use menuCall().
    void event(int id, const char* name) {
        const QDBusMessage reply =
            menuCall(QStringLiteral("Event"), {id, QString::fromLatin1(name),
                                               QVariant::fromValue(QDBusVariant(QString())), 0U});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << name;
    }

    void listen(SignalLog& log, const QString& path, const QString& interface,
                const QString& name) {
        // The subscription is made on the host's connection, so a logged signal has really crossed
        // the bus. A failed assertion leaves just this helper; the calling test goes on.
        ASSERT_TRUE(host_->connect(app_->baseService(), path, interface, name, &log,
                                   SLOT(record(QDBusMessage))));
    }

    std::unique_ptr<BackgroundProcess> bus_;
    std::unique_ptr<QDBusConnection> app_;
    std::unique_ptr<QDBusConnection> host_;
    // Kept so that a test can open further connections to the same daemon, such as a second host
    // or a panel that takes over.
    QString address_;
};

using DBusMenuExport = BusTest;

// Exports an agent, a disabled status, a separator, a ticked toggle and a submenu, then reads them
// back through the layout and through the narrower property calls.
TEST_F(DBusMenuExport, ExportsEachEntryWithItsKindLabelAndIcon) {
    DBusMenuExporter exporter(*app_, menuPath);
    ASSERT_TRUE(exporter.isRegistered());
    // Yields an icon name for one entry and raw bytes for another, so both ways of sending an icon
    // are covered. The bytes need not be a real image, since they are just compared.
    exporter.setIconOf([](const HostMenuEntry& e) {
        DBusMenuExporter::EntryIcon icon;
        if (e.harnessIcon) {
            icon.name = QString::fromStdString(*e.harnessIcon);
        } else if (e.mark) {
            icon.png = QByteArray("png");
        }
        return icon;
    });
    HostMenuEntry agent =
        entry("a-1", "Fix_the build \u00B7 4m ago \u2014 Working", EntryRole::agent);
    agent.harnessIcon = "claude";
    agent.spoken = "Open in Claude: Fix_the build \u00B7 4m ago, Working";
    HostMenuEntry status = entry("status", "All good", EntryRole::hostedStatus);
    status.enabled = false;
    status.mark = markOf(StatusMark::ok);
    HostMenuEntry login = entry("Launch at Login", "Launch at Login", EntryRole::launchAtLogin);
    login.checkable = true;
    login.checked = true;
    HostMenuEntry more = entry("More", "More", EntryRole::submenu);
    more.submenu = true;
    more.children = {entry("x", "Inside")};
    exporter.setMenu({agent, status, separator(), login, more});

    const auto [revision, root] = layout();
    // 0 is what layout() returns on failure, so this also shows that a real reply was read.
    EXPECT_GT(revision, 0U);
    EXPECT_EQ(root.id, 0);
    EXPECT_EQ(root.properties.value(QStringLiteral("children-display")).toString(),
              QStringLiteral("submenu"));
    ASSERT_EQ(root.children.size(), 5U);
    const Seen& a = root.children[0];
    // A single underscore in a dbusmenu label marks the access key, so a literal one is sent
    // doubled: Fix_the becomes Fix__the. The spoken text below is no label and keeps its single
    // underscore.
    EXPECT_EQ(a.label(), QStringLiteral("Fix__the build \u00B7 4m ago \u2014 Working"));
    EXPECT_EQ(a.properties.value(QStringLiteral("icon-name")).toString(), QStringLiteral("claude"));
    // An enabled entry leaves the property out, because true is the protocol's default; a disabled
    // one has to state it, as the status entry does.
    EXPECT_FALSE(a.has("enabled"));
    EXPECT_FALSE(a.has("toggle-type"));
    // A screen reader reads it in place of the label, mnemonic marks and all.
    EXPECT_EQ(a.properties.value(QStringLiteral("accessible-desc")).toString(),
              QStringLiteral("Open in Claude: Fix_the build \u00B7 4m ago, Working"));
    const Seen& s = root.children[1];
    EXPECT_FALSE(s.has("accessible-desc"));
    // Compared as a variant and not with toBool(), which would also give false if the property
    // were missing.
    EXPECT_EQ(s.properties.value(QStringLiteral("enabled")), QVariant(false));
    EXPECT_EQ(s.properties.value(QStringLiteral("icon-data")).toByteArray(), QByteArray("png"));
    EXPECT_EQ(root.children[2].properties.value(QStringLiteral("type")).toString(),
              QStringLiteral("separator"));
    const Seen& l = root.children[3];
    EXPECT_EQ(l.properties.value(QStringLiteral("toggle-type")).toString(),
              QStringLiteral("checkmark"));
    EXPECT_EQ(l.properties.value(QStringLiteral("toggle-state")).toInt(), 1);
    const Seen& m = root.children[4];
    EXPECT_EQ(m.properties.value(QStringLiteral("children-display")).toString(),
              QStringLiteral("submenu"));
    ASSERT_EQ(m.children.size(), 1U);
    EXPECT_EQ(m.children[0].label(), QStringLiteral("Inside"));

    // Depth and property filters, one item's property, several items'.
    const QDBusMessage shallow =
        menuCall(QStringLiteral("GetLayout"), {m.id, 0, QStringList{QStringLiteral("label")}});
    DBusMenuLayoutItem item;
    shallow.arguments().value(1).value<QDBusArgument>() >> item;
    EXPECT_EQ(item.id, m.id);
    // Depth 0 returns the item alone, although this submenu has one child.
    EXPECT_TRUE(item.children.isEmpty());
    EXPECT_EQ(item.properties.keys(), QStringList{QStringLiteral("label")});
    const QDBusMessage one =
        menuCall(QStringLiteral("GetProperty"), {a.id, QStringLiteral("label")});
    EXPECT_EQ(one.arguments().value(0).value<QDBusVariant>().variant().toString(), a.label());
    const QDBusMessage group =
        menuCall(QStringLiteral("GetGroupProperties"), {QVariant::fromValue(QList<int>{a.id, s.id}),
                                                        QStringList{QStringLiteral("enabled")}});
    DBusMenuItemPropertiesList props;
    group.arguments().value(0).value<QDBusArgument>() >> props;
    ASSERT_EQ(props.size(), 2);
    // The agent is still listed when the filter leaves it nothing to report: it is enabled, and
    // that default is not sent. The status entry beside it reports false.
    EXPECT_TRUE(props[0].properties.isEmpty());
    EXPECT_EQ(props[1].properties.value(QStringLiteral("enabled")), QVariant(false));
    // No entry has id 4242, and an unknown parent must give an error, not an empty layout.
    EXPECT_EQ(menuCall(QStringLiteral("GetLayout"), {4242, -1, QStringList{}}).type(),
              QDBusMessage::ErrorMessage);
    const QDBusMessage version =
        callOn(*host_, menuPath, QStringLiteral("org.freedesktop.DBus.Properties"),
               QStringLiteral("Get"), {menuInterface, QStringLiteral("Version")});
    EXPECT_EQ(version.arguments().value(0).value<QDBusVariant>().variant().toUInt(), 3U);
}

// Follows one menu through four exports: the first, a change of contents, a row inserted at the
// front, and entries that change kind. Ids are compared by position between them.
TEST_F(DBusMenuExport, AnEntryKeepsItsIdOnlyWhileItKeepsItsPlaceAndKind) {
    DBusMenuExporter exporter(*app_, menuPath);
    SignalLog log;
    // Subscribed before the first setMenu() so that its LayoutUpdated is counted. Both signals go
    // into one log, so its last message is the newest of either sort.
    listen(log, menuPath, menuInterface, QStringLiteral("LayoutUpdated"));
    listen(log, menuPath, menuInterface, QStringLiteral("ItemsPropertiesUpdated"));
    exporter.setIconOf([](const HostMenuEntry& e) {
        DBusMenuExporter::EntryIcon icon;
        if (e.harnessIcon) {
            icon.name = QString::fromStdString(*e.harnessIcon);
        }
        return icon;
    });
    HostMenuEntry a = entry("a", "A \u2014 Working", EntryRole::agent);
    a.harnessIcon = "claude";
    a.spoken = "Open in Claude: A, Working";
    const HostMenuEntry b = entry("b", "B", EntryRole::agent);
    HostMenuEntry login = entry("Launch at Login", "Launch at Login", EntryRole::launchAtLogin);
    login.checkable = true;
    exporter.setMenu({a, b, separator(), login});
    // By position these are a, b, the separator and the login toggle; the checks below use
    // first[0] for a and first[3] for the toggle.
    const std::vector<int> first = topIds();
    uint revision = layout().first;

    // A new text, a tick and a dropped icon (with what it said): same ids,
    // the changes and the removals announced, a new revision.
    a.label = "A \u2014 Idle";
    a.harnessIcon.reset();
    a.spoken.clear();
    login.checked = true;
    exporter.setMenu({a, b, separator(), login});
    EXPECT_EQ(topIds(), first);
    EXPECT_GT(layout().first, revision);
    revision = layout().first;
    ASSERT_TRUE(waitUntil([&] { return log.count(QStringLiteral("ItemsPropertiesUpdated")) > 0; }));
    const QDBusMessage update = log.messages.back();
    DBusMenuItemPropertiesList updated;
    DBusMenuItemKeysList removed;
    update.arguments().value(0).value<QDBusArgument>() >> updated;
    update.arguments().value(1).value<QDBusArgument>() >> removed;
    // Just the entries that changed are listed: a with its new label and the toggle with its new
    // state. The unchanged b and the separator are left out.
    ASSERT_EQ(updated.size(), 2);
    EXPECT_EQ(updated[0].id, first[0]);
    EXPECT_EQ(updated[0].properties.value(QStringLiteral("label")).toString(),
              QStringLiteral("A \u2014 Idle"));
    EXPECT_EQ(updated[1].id, first[3]);
    EXPECT_EQ(updated[1].properties.value(QStringLiteral("toggle-state")).toInt(), 1);
    // Properties that went away are named apart from the changed ones, since a host would
    // otherwise keep showing the old icon and reading out the old text.
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0].id, first[0]);
    EXPECT_EQ(removed[0].names,
              (QStringList{QStringLiteral("accessible-desc"), QStringLiteral("icon-name")}));
    EXPECT_EQ(log.count(QStringLiteral("LayoutUpdated")), 1) << "only the first export";

    // A row before the agents: every entry from there on would move, so
    // each gets a new id; the layout's revision is announced.
    exporter.setMenu({entry("z", "Z", EntryRole::agent), a, b, separator(), login});
    const std::vector<int> second = topIds();
    ASSERT_EQ(second.size(), 5U);
    // The new ids must not repeat any earlier one, or a host could take a moved row for the row
    // that had that id before.
    for (int id : second) {
        EXPECT_EQ(std::count(first.begin(), first.end(), id), 0) << id;
    }
    ASSERT_TRUE(waitUntil([&] { return log.count(QStringLiteral("LayoutUpdated")) == 2; }));
    // LayoutUpdated carries the new revision and the id of the parent whose children changed; 0,
    // checked below, stands for the whole menu. The revision must match what a fetch then returns.
    const uint announced = log.messages.back().arguments().value(0).toUInt();
    EXPECT_GT(announced, revision);
    EXPECT_EQ(announced, layout().first);
    EXPECT_EQ(log.messages.back().arguments().value(1).toInt(), 0);

    // Checkable to plain, enabled to disabled, plain to submenu: a new id,
    // with no toggle left behind.
    HostMenuEntry plain = login;
    plain.checkable = false;
    plain.checked = false;
    HostMenuEntry disabled = b;
    disabled.enabled = false;
    HostMenuEntry submenu = a;
    submenu.submenu = true;
    submenu.children = {entry("c", "C")};
    exporter.setMenu({entry("z", "Z", EntryRole::agent), submenu, disabled, separator(), plain});
    const auto [rev, root] = layout();
    const std::vector<int> third = topIds();
    // Rows 0 and 3, z and the separator, kept both place and kind and so keep their ids. Rows 1, 2
    // and 4 kept their place but changed kind.
    EXPECT_EQ(third[0], second[0]);
    EXPECT_EQ(third[3], second[3]);
    for (int i : {1, 2, 4}) {
        EXPECT_NE(third[static_cast<std::size_t>(i)], second[static_cast<std::size_t>(i)]) << i;
    }
    EXPECT_FALSE(root.children[4].has("toggle-type"));
    EXPECT_FALSE(root.children[4].has("toggle-state"));
}

// Shape here means the set of rows, as opposed to the text in them. The test goes through a query
// without an opening, an opening with a proper close, and a host that vanishes while the menu is
// open.
TEST_F(DBusMenuExport, AChangeOfShapeWaitsOnlyBetweenOpenedAndClosed) {
    DBusMenuExporter exporter(*app_, menuPath);
    int opened = 0;
    int closed = 0;
    int aboutToShow = 0;
    DBusMenuExporter::Handlers handlers;
    handlers.opened = [&] { ++opened; };
    handlers.closed = [&] { ++closed; };
    // Reports the refresh as done straight away, so AboutToShow is answered without a wait in this
    // test.
    handlers.aboutToShow = [&](const std::function<void()>& refreshed) {
        ++aboutToShow;
        refreshed();
    };
    exporter.setHandlers(handlers);
    const std::vector<HostMenuEntry> five = {entry("1", "1"), entry("2", "2"), entry("3", "3"),
                                             entry("4", "4"), entry("5", "5")};
    std::vector<HostMenuEntry> seven = five;
    seven.push_back(entry("6", "6"));
    seven.push_back(entry("7", "7"));

    // AboutToShow alone (as xfce and waybar send it) is not an opening.
    exporter.setMenu(five);
    // This call waits for its reply, unlike the one-way requests in the later hold test, and
    // leaves the shape free: the seven rows set next are visible at once.
    const QDBusMessage about = menuCall(QStringLiteral("AboutToShow"), {0});
    EXPECT_EQ(about.arguments().value(0), QVariant(false));
    ASSERT_TRUE(waitUntil([&] { return aboutToShow == 1; }));
    EXPECT_FALSE(exporter.isOpen());
    exporter.setMenu(seven);
    EXPECT_EQ(layout().second.children.size(), 7U);

    // Opened: a new text lands, a new row count waits for the close.
    event(0, "opened");
    EXPECT_TRUE(exporter.isOpen());
    EXPECT_EQ(opened, 1);
    // Same seven rows with one new text, so it may land while the menu is open. Going back to five
    // rows below may not, and becomes the pending menu.
    std::vector<HostMenuEntry> renamed = seven;
    renamed[0].label = "one";
    exporter.setMenu(renamed);
    EXPECT_EQ(layout().second.children[0].label(), QStringLiteral("one"));
    exporter.setMenu(five);
    EXPECT_EQ(layout().second.children.size(), 7U);
    EXPECT_TRUE(exporter.hasPending());
    // The close applies the pending menu, so the very next fetch shows five rows.
    event(0, "closed");
    EXPECT_FALSE(exporter.isOpen());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(layout().second.children.size(), 5U);

    // A host that leaves with the menu open has closed it.
    {
        // A third connection plays a host that opens the menu and then leaves the bus. No close
        // event is sent, so the exporter has to notice the departure itself.
        QDBusConnection other = QDBusConnection::connectToBus(address_, QStringLiteral("hm-other"));
        QDBusMessage open = QDBusMessage::createMethodCall(app_->baseService(), menuPath,
                                                           menuInterface, QStringLiteral("Event"));
        open.setArguments(
            {0, QStringLiteral("opened"), QVariant::fromValue(QDBusVariant(QString())), 0U});
        other.call(open, QDBus::BlockWithGui, 5000);
        EXPECT_TRUE(exporter.isOpen());
        exporter.setMenu(seven);
    }
    // Done after the block because the handle inside it also keeps the connection alive; the host
    // is gone from the bus once both are released.
    QDBusConnection::disconnectFromBus(QStringLiteral("hm-other"));
    ASSERT_TRUE(waitUntil([&] { return !exporter.isOpen(); }));
    EXPECT_EQ(closed, 2);
    EXPECT_EQ(layout().second.children.size(), 7U);
}

// Identities and labels are the numbers from 1 up, so numbered(5) and numbered(7) agree in their
// first five rows and differ in shape alone.
std::vector<HostMenuEntry> numbered(int count) {
    std::vector<HostMenuEntry> entries;
    for (int i = 1; i <= count; ++i) {
        entries.push_back(entry(std::to_string(i), std::to_string(i)));
    }
    return entries;
}

// Plasma and LXQt show the menu once AboutToShow is answered (Plasma says
// "opened" before that): the answer waits for the opening refresh, which
// lands whatever its shape, and says whether to fetch the layout again.
TEST_F(DBusMenuExport, AboutToShowIsAnsweredOnceTheOpeningRefreshIsIn) {
    DBusMenuExporter exporter(*app_, menuPath);
    std::function<void()> refreshed;
    DBusMenuExporter::Handlers handlers;
    // Stores the callback instead of calling it, so the test decides when the refresh counts as
    // finished, or that it does not come.
    handlers.aboutToShow = [&](std::function<void()> done) { refreshed = std::move(done); };
    exporter.setHandlers(handlers);
    exporter.setMenu(numbered(5));

    struct Case {
        const char* name;
        QString method;
        QVariantList args;
        // False means the test leaves the callback uncalled and the exporter has to answer on its
        // own time limit.
        bool refreshCame;
        // Also the expected answer: true tells the host to fetch the layout again.
        bool changesShape;
    };
    const std::vector<Case> cases = {
        {"AboutToShow, new rows", QStringLiteral("AboutToShow"), {0}, true, true},
        {"AboutToShowGroup, new rows",
         QStringLiteral("AboutToShowGroup"),
         {QVariant::fromValue(QList<int>{0})},
         true,
         true},
        {"AboutToShow, nothing new", QStringLiteral("AboutToShow"), {0}, true, false},
        {"AboutToShow, no refresh comes", QStringLiteral("AboutToShow"), {0}, false, false},
    };
    // The row count carries over between cases: 5 grows to 7 and then 9 in the two cases with new
    // rows, and stays at 9 in the last two.
    int rows = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that the wait below sees this case's callback and not the one left from the
        // case before.
        refreshed = nullptr;
        QDBusMessage m =
            QDBusMessage::createMethodCall(app_->baseService(), menuPath, menuInterface, c.method);
        m.setArguments(c.args);
        QElapsedTimer clock;
        clock.start();
        // Sent without blocking, because the test has to act while the answer is being held back.
        QDBusPendingCall answer = host_->asyncCall(m, 5000);
        // The host says "opened" while it waits.
        event(0, "opened");
        ASSERT_TRUE(waitUntil([&] { return refreshed != nullptr; }));
        EXPECT_FALSE(answer.isFinished());
        EXPECT_TRUE(exporter.answerPending());
        if (c.changesShape) {
            rows += 2;
        }
        // The host has said "opened", which would normally hold back a new shape. As the answer is
        // still pending, the rows land at once: the first case reads 7 here.
        exporter.setMenu(numbered(rows));
        EXPECT_EQ(layout().second.children.size(), static_cast<std::size_t>(rows));
        if (c.refreshCame) {
            refreshed();
        }
        ASSERT_TRUE(waitUntil([&] { return answer.isFinished(); }));
        // Without the refresh the answer still comes, after a short while.
        if (!c.refreshCame) {
            EXPECT_GE(clock.elapsed(), DBusMenuExporter::showReplyMilliseconds);
        }
        // Well below the 5000 ms limit of the call, so an answer that came from a timeout on the
        // host's side would not pass.
        EXPECT_LT(clock.elapsed(), 3000);
        const QDBusMessage reply = answer.reply();
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        if (c.method == QLatin1String("AboutToShow")) {
            EXPECT_EQ(reply.arguments().value(0).toBool(), c.changesShape);
        } else {
            // The group call answers with a list of ids to fetch again in place of a yes or no:
            // the root's 0 when rows were added, empty otherwise.
            QList<int> updates;
            reply.arguments().value(0).value<QDBusArgument>() >> updates;
            EXPECT_EQ(updates, c.changesShape ? QList<int>{0} : QList<int>{});
        }
        // Answered: the host shows the menu, and a new shape waits for it
        // to close.
        exporter.setMenu(numbered(rows + 1));
        EXPECT_EQ(layout().second.children.size(), static_cast<std::size_t>(rows));
        event(0, "closed");
        EXPECT_EQ(layout().second.children.size(), static_cast<std::size_t>(rows + 1));
        // The menu is closed by now, so this takes effect at once and the next case starts from
        // the count in rows.
        exporter.setMenu(numbered(rows));
    }

    // Shown already ("opened" first, as GNOME does): answered at once.
    event(0, "opened");
    refreshed = nullptr;
    const QDBusMessage at = menuCall(QStringLiteral("AboutToShow"), {0});
    EXPECT_EQ(at.arguments().value(0), QVariant(false));
    EXPECT_FALSE(exporter.answerPending());
    event(0, "closed");
}

// libdbusmenu-gtk (xfce, waybar) asks AboutToShow without waiting for the
// answer once its menu is up, and never says it closed; its menu keeps the
// size it opened with, so a new shape waits for a choice or a while.
TEST_F(DBusMenuExport, AMenuShownWithoutAWordKeepsItsShapeForAWhile) {
    DBusMenuExporter exporter(*app_, menuPath);
    // Short enough to wait out in a test, yet longer than settle(), so a second showing can be
    // placed inside the hold.
    constexpr int held = 600;
    exporter.setUnannouncedOpenTime(held);
    int shown = 0;
    DBusMenuExporter::Handlers handlers;
    handlers.aboutToShow = [&](const std::function<void()>& refreshed) {
        ++shown;
        refreshed();
    };
    exporter.setHandlers(handlers);
    exporter.setMenu(numbered(5));
    const auto showWithoutWaiting = [&] {
        QDBusMessage m = QDBusMessage::createMethodCall(
            app_->baseService(), menuPath, menuInterface, QStringLiteral("AboutToShowGroup"));
        m.setArguments({QVariant::fromValue(QList<int>{0})});
        // The count is taken before sending and awaited after, as a one-way message gives no reply
        // to show that it arrived.
        const int before = shown;
        ASSERT_TRUE(host_->send(m)); // sent without expecting a reply
        ASSERT_TRUE(waitUntil([&] { return shown == before + 1; }));
    };
    const auto rows = [&] { return layout().second.children.size(); };

    // A choice closes the menu: the new rows land.
    showWithoutWaiting();
    // Holding the shape and being open are separate states: the exporter keeps the rows as they
    // are although no host has said "opened".
    EXPECT_TRUE(exporter.holdsShape());
    EXPECT_FALSE(exporter.isOpen());
    std::vector<HostMenuEntry> renamed = numbered(5);
    renamed[0].label = "one";
    exporter.setMenu(renamed);
    EXPECT_EQ(layout().second.children[0].label(), QStringLiteral("one"));
    exporter.setMenu(numbered(7));
    EXPECT_EQ(rows(), 5U);
    // The id is fetched afresh from the layout the host now sees. The click must end the hold and
    // let the seven waiting rows in before the event call returns.
    event(layout().second.children[1].id, "clicked");
    EXPECT_FALSE(exporter.holdsShape());
    EXPECT_EQ(rows(), 7U);

    // Shown again before the hold ends: it holds from the new showing on.
    showWithoutWaiting();
    exporter.setMenu(numbered(5));
    QElapsedTimer clock;
    clock.start();
    settle();
    showWithoutWaiting();
    EXPECT_EQ(rows(), 7U);
    ASSERT_TRUE(waitUntil([&] { return rows() == 5U; }, 5000));
    // Counted from the second showing (the timer may fire a little early).
    EXPECT_GE(clock.elapsed(), held + 100);

    // "opened" takes over: then the close says when.
    showWithoutWaiting();
    event(0, "opened");
    exporter.setMenu(numbered(3));
    QElapsedTimer open;
    open.start();
    // Waits 800 ms, past the 600 ms hold, to show that after "opened" the passing of time no
    // longer lets the three rows in.
    while (open.elapsed() < held + 200) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(rows(), 5U);
    event(0, "closed");
    EXPECT_EQ(rows(), 3U);

    // A root "closed" ends the hold too.
    showWithoutWaiting();
    exporter.setMenu(numbered(4));
    event(0, "closed");
    EXPECT_EQ(rows(), 4U);

    // A submenu opening and closing in the shown menu ends nothing.
    showWithoutWaiting();
    // A plain row's id serves here, as what matters is that the event names an entry other than
    // the root.
    const int submenu = layout().second.children[0].id;
    event(submenu, "opened");
    exporter.setMenu(numbered(6));
    event(submenu, "closed");
    EXPECT_EQ(rows(), 4U);
    EXPECT_TRUE(exporter.holdsShape());
    // The six rows come in when the hold runs out, since the close of a submenu did not release
    // them.
    ASSERT_TRUE(waitUntil([&] { return rows() == 6U; }, 5000));

    // A choice in an open submenu closes everything, though the host never
    // says that submenu closed (xfce4-panel): the menu follows again.
    showWithoutWaiting();
    event(layout().second.children[0].id, "opened");
    exporter.setMenu(numbered(2));
    event(layout().second.children[1].id, "clicked");
    EXPECT_FALSE(exporter.isOpen());
    EXPECT_EQ(rows(), 2U);
    // With the hold ended by the choice, a further change of shape shows up straight away.
    exporter.setMenu(numbered(3));
    EXPECT_EQ(rows(), 3U);
}

// Checks which events count as a choice, and that an unknown id is reported without spoiling the
// rest of a group.
TEST_F(DBusMenuExport, ClickedChoosesTheEntryAfterTheReply) {
    DBusMenuExporter exporter(*app_, menuPath);
    std::vector<std::string> chosen;
    DBusMenuExporter::Handlers handlers;
    handlers.activate = [&](const HostMenuEntry& e) { chosen.push_back(e.identity); };
    exporter.setHandlers(handlers);
    HostMenuEntry more = entry("More", "More", EntryRole::submenu);
    more.submenu = true;
    more.children = {entry("inner", "Inner")};
    exporter.setMenu({entry("a", "A"), more});
    const Seen root = layout().second;

    // Four events, two choices: a click on the submenu's own row and a hover choose nothing, while
    // a click on the entry inside it does.
    event(root.children[0].id, "clicked");
    event(root.children[1].id, "clicked");
    event(root.children[1].children[0].id, "clicked");
    event(root.children[0].id, "hovered");
    ASSERT_TRUE(waitUntil([&] { return chosen.size() == 2; }));
    // Gives a wrong third choice time to arrive before the list is compared.
    settle();
    EXPECT_EQ(chosen, (std::vector<std::string>{"a", "inner"}));

    EXPECT_EQ(menuCall(QStringLiteral("Event"), {4242, QStringLiteral("clicked"),
                                                 QVariant::fromValue(QDBusVariant(QString())), 0U})
                  .type(),
              QDBusMessage::ErrorMessage);
    DBusMenuEventList events{
        {root.children[0].id, QStringLiteral("clicked"), QDBusVariant(QString()), 0U},
        {4242, QStringLiteral("clicked"), QDBusVariant(QString()), 0U}};
    const QDBusMessage group =
        menuCall(QStringLiteral("EventGroup"), {QVariant::fromValue(events)});
    QList<int> errors;
    group.arguments().value(0).value<QDBusArgument>() >> errors;
    EXPECT_EQ(errors, QList<int>{4242});
    // The valid click in the group is still carried out although its neighbour had an unknown id.
    ASSERT_TRUE(waitUntil([&] { return chosen.size() == 3; }));
}

// Enough of a StatusNotifierWatcher to take registrations.
class Watcher final : public QDBusVirtualObject {
  public:
    explicit Watcher(QDBusConnection bus) : bus_(std::move(bus)) {}
    QStringList items;
    QString introspect(const QString&) const override { return {}; }
    // Returning false tells Qt that the message was not handled here, so other calls are not
    // silently swallowed.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        if (message.member() == QLatin1String("RegisterStatusNotifierItem")) {
            // Repeats are kept, so a test can count how often the item has registered.
            items.push_back(message.arguments().value(0).toString());
            bus_.send(message.createReply());
            return true;
        }
        return false;
    }

  private:
    QDBusConnection bus_;
};

using StatusNotifierExport = BusTest;

TEST_F(StatusNotifierExport, RegistersUnderItsOwnNameAndExportsIconTitleAndMenu) {
    Watcher watcher(*host_);
    // The object is put in place before the name is claimed, because the name's appearance is what
    // prompts items to register and the call must then find something to answer it.
    ASSERT_TRUE(host_->registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), &watcher));
    ASSERT_TRUE(host_->registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    EXPECT_TRUE(StatusNotifierItem::watcherPresent(*app_));

    StatusNotifierItem item(*app_, QStringLiteral("hearthmill-menubar"),
                            QStringLiteral("Hearthmill Staging"), menuPath);
    // The name holds the process id and then a further part, which is left open here; the full
    // name is compared through serviceName().
    EXPECT_TRUE(item.serviceName().startsWith(
        QStringLiteral("org.kde.StatusNotifierItem-%1-").arg(QCoreApplication::applicationPid())));
    ASSERT_TRUE(waitUntil([&] { return item.isRegistered(); }));
    EXPECT_EQ(watcher.items, QStringList{item.serviceName()});

    SignalLog log;
    listen(log, StatusNotifierItem::objectPath, QStringLiteral("org.kde.StatusNotifierItem"),
           QStringLiteral("NewIcon"));
    // One opaque and one fully transparent pixel, enough to check both the byte order and the
    // alpha channel.
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(0x11, 0x22, 0x33, 0xff));
    image.setPixel(1, 0, qRgba(0, 0, 0, 0));
    item.setIcon({QStringLiteral("hearthmill-running-symbolic"),
                  QStringLiteral("/opt/hearthmill/share/icons"),
                  {image}});
    item.setItemIsMenu(true);
    ASSERT_TRUE(waitUntil([&] { return log.count(QStringLiteral("NewIcon")) == 1; }));

    // Reads a property through the item's own well-known name, not the connection's unique one, so
    // this also proves that the name leads to the object.
    const auto get = [&](const char* name) {
        QDBusMessage m = QDBusMessage::createMethodCall(
            item.serviceName(), StatusNotifierItem::objectPath,
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        m << QStringLiteral("org.kde.StatusNotifierItem") << QString::fromLatin1(name);
        return host_->call(m, QDBus::BlockWithGui, 5000)
            .arguments()
            .value(0)
            .value<QDBusVariant>()
            .variant();
    };
    EXPECT_EQ(get("Title").toString(), QStringLiteral("Hearthmill Staging"));
    EXPECT_EQ(get("IconName").toString(), QStringLiteral("hearthmill-running-symbolic"));
    EXPECT_EQ(get("IconThemePath").toString(), QStringLiteral("/opt/hearthmill/share/icons"));
    EXPECT_EQ(get("ItemIsMenu").toBool(), true);
    EXPECT_EQ(get("Menu").value<QDBusObjectPath>().path(), menuPath);
    SniImageList pixmaps;
    get("IconPixmap").value<QDBusArgument>() >> pixmaps;
    ASSERT_EQ(pixmaps.size(), 1);
    EXPECT_EQ(pixmaps[0].width, 2);
    EXPECT_EQ(pixmaps[0].height, 1);
    // Pixels travel as alpha, red, green, blue: the first gives ff 11 22 33, the transparent one
    // four zeros. The length 8 is given because the text would otherwise end at the first zero
    // byte.
    EXPECT_EQ(pixmaps[0].pixels, QByteArray("\xff\x11\x22\x33\0\0\0\0", 8));

    // A click where the item is no menu reaches the handler with its point.
    std::optional<QPoint> clicked;
    item.setHandlers({[&](QPoint at) { clicked = at; }, {}, {}});
    callOn(*host_, StatusNotifierItem::objectPath, QStringLiteral("org.kde.StatusNotifierItem"),
           QStringLiteral("Activate"), {12, 34});
    ASSERT_TRUE(waitUntil([&] { return clicked.has_value(); }));
    EXPECT_EQ(*clicked, QPoint(12, 34));

    // A watcher that starts again gets the item again.
    ASSERT_TRUE(host_->unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    // Lets the loss of the name reach the item before the watcher comes back, so the two show as
    // separate changes.
    settle();
    ASSERT_TRUE(host_->registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    EXPECT_TRUE(waitUntil([&] { return watcher.items.size() == 2; }));
    // The fixture's connection outlives the local watcher and holds a plain pointer to it, so the
    // object is taken off before it is destroyed.
    host_->unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
}

// A panel that restarts may take the watcher's name over from the running
// one: the name never falls free, and the new watcher must still get us.
TEST_F(StatusNotifierExport, AWatcherThatTakesTheNameOverGetsTheItemAgain) {
    const QString name = QStringLiteral("org.kde.StatusNotifierWatcher");
    Watcher first(*host_);
    ASSERT_TRUE(host_->registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), &first));
    // AllowReplacement is what lets the second panel take the name later; without it that request
    // would be refused. DontQueueService keeps this connection from waiting in line to get the
    // name back.
    ASSERT_TRUE(host_->interface()
                    ->registerService(name, QDBusConnectionInterface::DontQueueService,
                                      QDBusConnectionInterface::AllowReplacement)
                    .isValid());
    StatusNotifierItem item(*app_, QStringLiteral("hearthmill-menubar"),
                            QStringLiteral("Hearthmill"), menuPath);
    ASSERT_TRUE(waitUntil([&] { return first.items.size() == 1; }));

    QDBusConnection panel =
        QDBusConnection::connectToBus(address_, QStringLiteral("hm-second-panel"));
    {
        Watcher second(panel);
        ASSERT_TRUE(panel.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), &second));
        const auto reply = panel.interface()->registerService(
            name, QDBusConnectionInterface::ReplaceExistingService,
            QDBusConnectionInterface::DontAllowReplacement);
        // Makes sure that the second panel owns the name now, before the wait for the item begins.
        ASSERT_EQ(reply.value(), QDBusConnectionInterface::ServiceRegistered);
        EXPECT_TRUE(waitUntil([&] { return second.items == QStringList{item.serviceName()}; }));
        panel.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("hm-second-panel"));
    host_->unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
}

// Runs the whole host twice, once in each mode. No watcher is present; the calls go straight to
// the application's connection. The host object ends with each pass, so the next one can export at
// the same paths.
TEST_F(StatusNotifierExport, AClickShowsTheRichMenuOnlyWhereTheItemIsNoMenu) {
    for (const bool itemIsMenu : {false, true}) {
        SCOPED_TRACE(itemIsMenu ? "item is a menu" : "item is no menu");
        StatusNotifierHost sni(*app_, QStringLiteral("hearthmill-menubar"),
                               QStringLiteral("Hearthmill"), itemIsMenu);
        int richMenus = 0;
        std::vector<std::string> performed;
        int quits = 0;
        int toggles = 0;
        StatusNotifierHost::Handlers handlers;
        handlers.showRichMenu = [&](QPoint) { ++richMenus; };
        handlers.perform = [&](const MenuAction& a) { performed.push_back(a.title); };
        handlers.quit = [&] { ++quits; };
        handlers.toggleLaunchAtLogin = [&] { ++toggles; };
        sni.setHandlers(handlers);
        MenuContent content;
        content.displayName = "Hearthmill";
        // The agent has two actions with different titles, so the check at the end can tell which
        // of them a click in the host menu performs.
        content.items = {MenuItem::Agent{
            AgentRow{"a", "claude", std::nullopt, std::nullopt,
                     MenuAction("Open in Claude", MenuVerb::Url{"https://claude.example"}),
                     MenuAction("Task", MenuVerb::Url{"https://hearthmill.example"})}}};
        sni.showMenu(layoutMenu(content));

        // Two calls, so the menu should be asked for twice when the item is no menu and not at all
        // when it is.
        for (const char* method : {"Activate", "ContextMenu"}) {
            callOn(*host_, StatusNotifierItem::objectPath,
                   QStringLiteral("org.kde.StatusNotifierItem"), QString::fromLatin1(method),
                   {5, 5});
        }
        // In the second mode the expected count is zero, which can be shown just by letting some
        // time pass.
        settle();
        EXPECT_EQ(richMenus, itemIsMenu ? 0 : 2);

        // The host menu's entries reach what they stand for: the agent its
        // harness, the app entries theirs.
        const Seen root = layout().second;
        ASSERT_GE(root.children.size(), 3U);
        // Goes through a copy of the layout taken beforehand, so clicks that change the menu
        // cannot disturb the loop.
        for (const Seen& e : root.children) {
            const QString label = e.label();
            // The agent's row is matched by its beginning, as its label may go on after the title;
            // the two app entries must match in full.
            if (label.startsWith(QStringLiteral("Task")) ||
                label == QStringLiteral("Quit Hearthmill") ||
                label == QStringLiteral("Launch at Login")) {
                event(e.id, "clicked");
            }
        }
        ASSERT_TRUE(waitUntil([&] { return quits == 1 && toggles == 1; }));
        // The click performs the action that opens the harness, although the row is labelled with
        // the title of the other one.
        EXPECT_EQ(performed, std::vector<std::string>{"Open in Claude"});
    }
}

} // namespace
} // namespace hearthmill
