// The app on real StatusNotifierItem hosts (xfce4-panel and lxqt-panel on
// Xvfb, waybar on headless sway): the menu it exports, read over D-Bus as the
// host reads it, against what --print-menu prints, through changes in row
// count, a dismissal and Launch at Login; a long menu that fits the screen;
// and on Wayland a left click that opens no window.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QStringList>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/ChildProbe.hpp"
#include "tests/support/SpawnedApp.hpp"
#include "tests/support/TrayHostSession.hpp"

namespace hearthmill::testing {
namespace {

using nlohmann::json;

const std::string launcher = HEARTHMILL_MENUBAR;
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// Even numbers are working and odd ones idle. Numbers start at 0, so Agent task 6 is there only
// with seven agents or more, which the tests use to see that a change has arrived.
json agent(int i) {
    return {{"type", "action"},
            {"title", "Agent task " + std::to_string(i)},
            {"url", "https://hearthmill.example/" + std::to_string(i)},
            {"agent",
             {{"id", "a" + std::to_string(i)},
              {"icon", "claude"},
              {"status", i % 2 == 0 ? "working" : "idle"},
              {"statusLabel", i % 2 == 0 ? "Working" : "Idle"},
              {"harness", {{"title", "Open in Claude"}, {"url", "https://claude.example/"}}}}}};
}

// Builds a whole CLI answer: header, agents, an optional warning and one action. The watched path
// is the folder holding the payload, so that replacing the file there is a change within what the
// app is told to watch.
json payload(int agents, bool withWarning, const std::string& watched) {
    json items = json::array();
    items.push_back({{"type", "header"}, {"title", "Hearthmill"}, {"subtitle", "host test"}});
    items.push_back({{"type", "section"}, {"title", "Agents"}});
    for (int i = 0; i < agents; ++i) {
        items.push_back(agent(i));
    }
    items.push_back({{"type", "separator"}});
    if (withWarning) {
        items.push_back({{"type", "status"},
                         {"mark", "warn"},
                         {"title", "Codex needs you to sign in again"},
                         {"subtitle", "Sessions keep running"},
                         {"dismiss", {{"title", "Dismiss"}, {"run", {"dismiss", "signin"}}}}});
    }
    items.push_back(
        {{"type", "action"}, {"title", "Open Hearthmill"}, {"url", "https://hearthmill.example"}});
    return {{"contract", 1},     {"appEnv", "production"}, {"cliVersion", "1.4.2"},
            {"icon", "running"}, {"refreshSeconds", 30},   {"watchPaths", json::array({watched})},
            {"items", items},    {"more", json::array()}};
}

// The exported tree, read without the app's own types.
struct DBusMenuLayoutItemView {
    int id = 0;
    QVariantMap properties;
    // A vector may hold the type that is still being defined, which lets the tree nest to any
    // depth.
    std::vector<DBusMenuLayoutItemView> children;
};

// Follows the signature (ia{sv}av) step by step: id, properties, then an array whose elements are
// variants, each holding another structure of the same shape. The reads must keep this order, and
// an entry without children has an empty array.
DBusMenuLayoutItemView readItem(const QDBusArgument& arg) {
    DBusMenuLayoutItemView item;
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        item.children.push_back(readItem(child.variant().value<QDBusArgument>()));
    }
    arg.endArray();
    arg.endStructure();
    return item;
}

// One entry as text: its label (or ---), [disabled], [toggle N], and its
// submenu's entries indented below it.
void describe(const DBusMenuLayoutItemView& item, int depth, std::vector<std::string>& out) {
    // Two spaces for each level, so the root's entries, described at depth 0, are not indented.
    // expectedFrom() keeps the printed indent, and the two must agree.
    std::string line(static_cast<std::size_t>(depth) * 2, ' ');
    const QVariantMap& p = item.properties;
    if (p.value(QStringLiteral("type")).toString() == QLatin1String("separator")) {
        line += "---";
    } else {
        // In dbusmenu labels a single underscore marks the access key and a doubled one is a
        // literal underscore: a__b is shown as a_b.
        QString label = p.value(QStringLiteral("label")).toString();
        label.replace(QStringLiteral("__"), QStringLiteral("_"));
        line += label.toStdString();
        // The protocol leaves out properties that have their default value, so a missing enabled
        // means that the entry is enabled.
        if (p.contains(QStringLiteral("enabled")) && !p.value(QStringLiteral("enabled")).toBool()) {
            line += " [disabled]";
        }
        if (p.contains(QStringLiteral("toggle-type"))) {
            line +=
                " [toggle " + std::to_string(p.value(QStringLiteral("toggle-state")).toInt()) + "]";
        }
    }
    // The entry goes in before its children, which gives the top-down order of a printed menu.
    out.push_back(line);
    for (const auto& child : item.children) {
        describe(child, depth + 1, out);
    }
}

// Cuts the suffix off the caller's string and returns it, or returns an empty string and leaves
// the text alone. Callers use the result as a yes or no, so the suffix must not be empty. The
// length check comes first because the subtraction would wrap around on a shorter text.
std::string trimmedSuffix(std::string& text, const std::string& suffix) {
    if (text.size() >= suffix.size() &&
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
        text.erase(text.size() - suffix.size());
        return suffix;
    }
    return {};
}

// Replaces each bar that has a space on both sides by a long dash, so Codex | Idle reads as the
// two words with a dash between them. Text without a bar comes back unchanged.
std::string dashed(const std::string& parts) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = parts.find(" | ", start);
        out += parts.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (bar == std::string::npos) {
            return out;
        }
        out += " \u2014 ";
        // Steps over the three characters of the separator.
        start = bar + 3;
    }
}

// What the host menu shows for each --print-menu line (the README's format),
// in the same text as describe().
std::vector<std::string> expectedFrom(const std::string& printed) {
    std::vector<std::string> out;
    std::istringstream in(printed);
    std::string line;
    while (std::getline(in, line)) {
        // Every printed line must hold something other than spaces: for a blank one the position
        // is npos and substr throws.
        const std::size_t indent = line.find_first_not_of(' ');
        std::string text = line.substr(indent);
        std::string shown;
        // Taken off first because it stands at the very end of a line; the [x] and [on] marks are
        // looked for at the end of what is left.
        bool disabled = !trimmedSuffix(text, " [disabled]").empty();
        if (text == "---") {
            shown = "---";
        } else if (text.rfind("header: ", 0) == 0) {
            // Eight is the length of the prefix. Headers and sections are disabled in the host
            // menu whether or not the printed line says so.
            shown = dashed(text.substr(8));
            disabled = true;
        } else if (text.rfind("section: ", 0) == 0) {
            shown = text.substr(9);
            disabled = true;
        } else if (text.rfind("agent [", 0) == 0) {
            // Keeps what lies between the bracket and the arrow. In agent [idle]: Task | Idle ->
            // url the bracket is at 11 and the arrow at 25, so 11 characters are taken from
            // position 14, which is Task | Idle.
            const std::size_t colon = text.find("]: ");
            shown = dashed(text.substr(colon + 3, text.find(" -> ") - colon - 3));
        } else if (text.rfind("status ", 0) == 0) {
            // A row that can be dismissed is an enabled entry whose label starts with Dismiss; any
            // other status row is disabled.
            const bool dismissible = !trimmedSuffix(text, " [x]").empty();
            // Skips the word after status: in status warn: A | B the search from position 7 finds
            // the space at 12, and the text starts at 13.
            const std::string parts = text.substr(text.find(' ', 7) + 1);
            shown = dismissible ? "Dismiss \u2014 " + dashed(parts) : dashed(parts);
            disabled = !dismissible;
        } else if (text.rfind("submenu: ", 0) == 0) {
            shown = text.substr(9);
        } else if (text.rfind("action: ", 0) == 0) {
            shown = text.substr(8);
            // The mark is removed from whichever action has it, but only Launch at Login gets a
            // toggle in the expected text: with [on] it ends in [toggle 1], without it in [toggle
            // 0].
            const bool on = !trimmedSuffix(shown, " [on]").empty();
            if (shown == "Launch at Login") {
                shown += on ? " [toggle 1]" : " [toggle 0]";
            }
        } else {
            // A line of an unknown kind stays in the list under this label, so that the comparison
            // fails and shows it instead of dropping it.
            shown = "unreadable: " + text;
        }
        out.push_back(std::string(indent, ' ') + shown + (disabled ? " [disabled]" : ""));
    }
    return out;
}

// Runs once for each host in the parameter list. SetUp skips the test when the host cannot be
// used, so a pass means that the host was really there.
class HostMenu : public ::testing::TestWithParam<TrayHost> {
  protected:
    void SetUp() override {
        // An application object left by another test is used, since Qt allows just one. The
        // arguments are static because Qt keeps references to them.
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "e2e_tests";
            static char* argv[] = {name, nullptr};
            app_ = std::make_unique<QCoreApplication>(argc, argv);
        }
        // The two full desktops need the variable to be exactly 1; unset or any other value skips
        // them.
        const bool desktop = GetParam() == TrayHost::gnome || GetParam() == TrayHost::kde;
        const char* desktops = std::getenv("HEARTHMILL_TEST_DESKTOPS");
        if (desktop && (desktops == nullptr || std::string_view(desktops) != "1")) {
            GTEST_SKIP() << "GNOME and Plasma run under scripts/test --hosts";
        }
        // accessible() is virtual, and the call works for a derived fixture because SetUp runs
        // after construction is complete.
        session_ = std::make_unique<TrayHostSession>(GetParam(), PanelTheme::light, accessible());
        if (!session_->started()) {
            GTEST_SKIP() << trayHostName(GetParam()) << " did not start: " << session_->failure();
        }
        // Held by pointer because the address is known only once the session has started.
        bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            QString::fromStdString(session_->busAddress()), QStringLiteral("host-menu-test")));
        if (!bus_->isConnected()) {
            GTEST_SKIP() << "cannot reach the session's bus: "
                         << bus_->lastError().message().toStdString();
        }
        data_ = session_->dir() + "/cli";
        std::filesystem::create_directories(data_);
        // The stand-in CLI, whose dismiss command drops the warning.
        std::ofstream(data_ + "/hearthmill")
            << "#!/bin/sh\n"
            << "d='" << data_ << "'\n"
            << "if [ \"$1\" = dismiss ]; then cp \"$d/dismissed.json\" \"$d/next.json\" && "
               "mv \"$d/next.json\" \"$d/payload.json\"; exit 0; fi\n"
            << "exec '" << fakeCli << "' --fake-payload=\"$d/payload.json\" \"$@\"\n";
        // The script has to be executable to be run as the CLI. Its stream was a temporary, so the
        // file is closed and complete by now.
        std::filesystem::permissions(data_ + "/hearthmill", std::filesystem::perms(0755));
        // Starts from the session's own variables and then sets those the test decides, so the
        // assignments must come after this copy.
        env_ = session_->env();
        env_["HEARTHMILL_CLI_PATH"] = data_ + "/hearthmill";
        env_["HEARTHMILL_MENUBAR_ENV"] = "production";
        env_["QT_QPA_PLATFORM"] = GetParam() == TrayHost::sway ? "wayland" : "xcb";
        // Hands on the sanitizer settings of the test run, where they are set.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                env_[name] = value;
            }
        }
    }

    // Whether the host's toolkit joins the accessibility bus.
    virtual bool accessible() const { return false; }

    // The app stops while its bus and host are still there. The connection's handle is dropped
    // before the name is released, and the session goes last. After a skip some of these are null,
    // which reset() accepts.
    void TearDown() override {
        app.reset();
        bus_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("host-menu-test"));
        session_.reset();
    }

    void writePayload(const json& p, const std::string& name = "payload.json") {
        const std::string next = data_ + "/next.json";
        std::ofstream(next) << p.dump();
        std::filesystem::rename(next, data_ + "/" + name);
        session_->own(data_);
    }

    // Needs a payload on disk, as the CLI reads it when the app asks. A failed assertion here ends
    // this helper but not the test, which then stops at findItem().
    void startApp() {
        session_->own(data_);
        app = std::make_unique<BackgroundProcess>(session_->asSessionUser({launcher}), env_,
                                                  session_->dir() + "/app.log");
        ASSERT_TRUE(app->started());
    }

    // Blocks for up to 10 seconds. An error comes back as a message of another type, so callers
    // that care check the type.
    QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                      const QString& method, const QVariantList& args) {
        QDBusMessage m = QDBusMessage::createMethodCall(service, path, interface, method);
        m.setArguments(args);
        return bus_->call(m, QDBus::Block, 10000);
    }

    // Any failure reads as an invalid QVariant, and so as an empty string, an empty list or false.
    // findItem() relies on this to keep asking while there is no watcher yet.
    QVariant property(const QString& service, const QString& path, const QString& interface,
                      const QString& name) {
        return call(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                    QStringLiteral("Get"), {interface, name})
            .arguments()
            .value(0)
            .value<QDBusVariant>()
            .variant();
    }

    // Waits for the app's item in the watcher and notes its menu.
    bool findItem() {
        const bool found = TrayHostSession::waitFor(60, [&] {
            const QStringList items = property(QStringLiteral("org.kde.StatusNotifierWatcher"),
                                               QStringLiteral("/StatusNotifierWatcher"),
                                               QStringLiteral("org.kde.StatusNotifierWatcher"),
                                               QStringLiteral("RegisteredStatusNotifierItems"))
                                          .toStringList();
            for (const QString& item : items) {
                // The prefix passes over items registered under another kind of name.
                if (item.startsWith(QStringLiteral("org.kde.StatusNotifierItem-"))) {
                    // A watcher may list the name with the object path behind it:
                    // org.kde.StatusNotifierItem-42-1/StatusNotifierItem is cut to the part before
                    // the first slash, which is the destination for calls.
                    service_ = item.section(u'/', 0, 0);
                    return true;
                }
            }
            return false;
        });
        if (!found) {
            return false;
        }
        // The property is a D-Bus object path and not a string, hence the conversion through
        // QDBusObjectPath.
        menuPath_ = property(service_, QStringLiteral("/StatusNotifierItem"), itemInterface,
                             QStringLiteral("Menu"))
                        .value<QDBusObjectPath>()
                        .path();
        return !menuPath_.isEmpty();
    }

    // Entry 0 is the root, -1 asks for all levels and the empty list for all properties. The
    // reply's first argument is the revision, the second the tree.
    std::optional<DBusMenuLayoutItemView> layout() {
        const QDBusMessage reply = call(service_, menuPath_, menuInterface,
                                        QStringLiteral("GetLayout"), {0, -1, QStringList{}});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
            return std::nullopt;
        }
        return readItem(reply.arguments()[1].value<QDBusArgument>());
    }

    // The root has no row of its own, so its children start at depth 0. A failed read gives an
    // empty list.
    std::vector<std::string> hostLines() {
        std::vector<std::string> out;
        if (const auto root = layout()) {
            for (const auto& child : root->children) {
                describe(child, 0, out);
            }
        }
        return out;
    }

    std::string printMenu() {
        BackgroundProcess p(session_->asSessionUser({launcher, "--print-menu"}), env_,
                            session_->dir() + "/print.log");
        const auto result = p.finish(60);
        return result ? result->second : std::string();
    }

    // The export settles to what --print-menu prints now.
    void expectExportMatchesPrintMenu(const std::string& when) {
        SCOPED_TRACE(when);
        // Printed once, before the polling. The payload and the settings must therefore be final
        // when this is called; only the export may still be catching up.
        const std::vector<std::string> expected = expectedFrom(printMenu());
        // Without this, a printout that failed and an export that could not be read would both be
        // empty and count as equal.
        ASSERT_FALSE(expected.empty()) << "--print-menu printed nothing";
        std::vector<std::string> seen;
        // The result of the wait is not needed: the comparison below fails in the same case and
        // shows both lists.
        TrayHostSession::waitFor(20, [&] {
            seen = hostLines();
            return seen == expected;
        });
        EXPECT_EQ(seen, expected);
    }

    // The id of the first entry, at any depth, whose label starts so.
    int entryId(const std::string& prefix) {
        // Compares raw labels, so a literal underscore is still doubled here. Gives -1 when
        // nothing matches or the menu cannot be read.
        const auto root = layout();
        return root ? idIn(*root, QString::fromStdString(prefix)) : -1;
    }

    // Goes depth first: an entry is tried before its own submenu, and that submenu before the next
    // entry. The label of the item passed in is not looked at.
    static int idIn(const DBusMenuLayoutItemView& item, const QString& prefix) {
        for (const auto& child : item.children) {
            if (child.properties.value(QStringLiteral("label")).toString().startsWith(prefix)) {
                return child.id;
            }
            if (const int id = idIn(child, prefix); id >= 0) {
                return id;
            }
        }
        return -1;
    }

    // Sends what a host sends for a click: the id, the event name, a variant of data and an
    // unsigned timestamp. The wrapped 0 and the 0U give the last two the types of the signature. A
    // reply shows that the event was taken, not that its effect is there, so callers wait for that
    // themselves.
    void click(int id) {
        const QDBusMessage reply =
            call(service_, menuPath_, menuInterface, QStringLiteral("Event"),
                 {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0U});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    std::string appLog() const { return contentsOf(session_->dir() + "/app.log"); }

    // Null when the application object belongs to another test.
    std::unique_ptr<QCoreApplication> app_;
    std::unique_ptr<TrayHostSession> session_;
    std::unique_ptr<QDBusConnection> bus_;
    std::unique_ptr<BackgroundProcess> app;
    std::map<std::string, std::string> env_;
    std::string data_;
    // Set by findItem() along with menuPath_; empty before that, so calls that use them have to
    // come later.
    QString service_;
    QString menuPath_;
};

// One long run of a single app, where each step starts from the state the last one left: start-up,
// two more agents, a dismissal, the login toggle and then 50 agents.
TEST_P(HostMenu, TheExportedMenuStaysWhatPrintMenuPrintsAndFitsTheScreen) {
    // Both files are there before the app starts. The dismissed one has seven agents because the
    // dismissal comes after the count has gone from five to seven.
    writePayload(payload(5, true, data_));
    writePayload(payload(7, false, data_), "dismissed.json");
    startApp();
    ASSERT_TRUE(findItem()) << "no item registered; the app's log:\n" << appLog();
    const bool wayland = GetParam() == TrayHost::sway;
    // Expected to be true on sway and false on the other hosts.
    EXPECT_EQ(property(service_, QStringLiteral("/StatusNotifierItem"), itemInterface,
                       QStringLiteral("ItemIsMenu"))
                  .toBool(),
              wayland);
    EXPECT_EQ(property(service_, QStringLiteral("/StatusNotifierItem"), itemInterface,
                       QStringLiteral("Title"))
                  .toString(),
              QStringLiteral("Hearthmill"));

    // At start-up no entry but Launch at Login carries a toggle.
    expectExportMatchesPrintMenu("start-up");
    int toggles = 0;
    for (const auto& line : hostLines()) {
        toggles += line.find("[toggle") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(toggles, 1);

    // The host shows its menu (xfce sends AboutToShow and never "closed"),
    // then it is dismissed: later changes still land.
    const auto [x, y] = session_->iconPosition();
    // These two get a real right click on the icon. On the others the call that announces the
    // opening of the root menu is sent directly.
    if (GetParam() == TrayHost::xfce || GetParam() == TrayHost::lxqt) {
        session_->click(x, y, 3);
        // Generous: a slow machine may draw the menu late, and a menu left
        // open would rightly hold the next change back.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        for (int i = 0; i < 2; ++i) {
            session_->key("Escape");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    } else {
        call(service_, menuPath_, menuInterface, QStringLiteral("AboutToShow"), {0});
    }

    writePayload(payload(7, true, data_));
    // How long the export took to follow, for the record (not a limit).
    const auto changed = std::chrono::steady_clock::now();
    // Number 6 is the seventh agent, so it appears only with the new payload. A timeout is not an
    // error here, as the comparison below reports it.
    TrayHostSession::waitFor(20, [&] { return entryId("Agent task 6") >= 0; });
    RecordProperty("exportFollowsMs",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - changed)
                                        .count()));
    expectExportMatchesPrintMenu("after the agents went from 5 to 7");

    const int dismiss = entryId("Dismiss \u2014 ");
    ASSERT_GE(dismiss, 0) << ::testing::PrintToString(hostLines());
    // The click has to travel through the app to the CLI, whose script puts dismissed.json in
    // place of the payload. The entry disappears only when the app has read that new payload.
    click(dismiss);
    TrayHostSession::waitFor(20, [&] { return entryId("Dismiss \u2014 ") < 0; });
    expectExportMatchesPrintMenu("after a dismissal");

    // Launch at Login turned on (off first when the first launch turned it
    // on already).
    const auto loginOn = [&] {
        const auto lines = hostLines();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("Launch at Login [toggle 1]") != std::string::npos;
        });
    };
    // If the toggle starts on, the first pass turns it off and the second on; if it starts off,
    // the first pass is skipped. Either way the change from off to on is seen.
    for (const bool want : {false, true}) {
        if (loginOn() == want) {
            continue;
        }
        click(entryId("Launch at Login"));
        // Waits for the new state before the next pass, which would otherwise judge by the old
        // one.
        TrayHostSession::waitFor(20, [&] { return loginOn() == want; });
    }
    expectExportMatchesPrintMenu("after Launch at Login was turned on");
    EXPECT_TRUE(loginOn());

    // 50 agents: the top level fits the screen, the rest wait in a submenu,
    // More (with Quit) stays at the top level.
    writePayload(payload(50, false, data_));
    ASSERT_TRUE(TrayHostSession::waitFor(20, [&] { return entryId("More agents (") >= 0; }))
        << "no overflow submenu";
    const auto root = layout();
    ASSERT_TRUE(root);
    // The room the host draws: GNOME's entries are 36 px, the others' at
    // most 30; a separator takes at most half an entry.
    const int entryHeight = GetParam() == TrayHost::gnome ? 36 : 30;
    // Whole entries that fit, but at least 12. A screen 720 pixels high would allow 24 entries of
    // 30 pixels or 20 of 36.
    const std::size_t fits = std::max<std::size_t>(
        12, static_cast<std::size_t>(TrayHostSession::screenHeight / entryHeight));
    std::size_t rows = 0;
    std::size_t separators = 0;
    for (const auto& child : root->children) {
        // The conditional picks one of the two counters, and the increment applies to that one.
        ++(child.properties.value(QStringLiteral("type")).toString() == QLatin1String("separator")
               ? separators
               : rows);
    }
    // Two separators count as one entry, rounded up: 20 rows with 3 separators take 22.
    EXPECT_LE(rows + (separators + 1) / 2, fits);
    const DBusMenuLayoutItemView& more = root->children.back();
    EXPECT_EQ(more.properties.value(QStringLiteral("label")).toString(), QStringLiteral("More"));
    ASSERT_FALSE(more.children.empty());
    EXPECT_EQ(more.children.back().properties.value(QStringLiteral("label")).toString(),
              QStringLiteral("Quit Hearthmill"));
    // The flattened tree takes in the submenus, so agents moved to the overflow count too. One
    // that was lost or listed twice would change the total of 50.
    std::vector<std::string> all;
    describe(*root, 0, all);
    EXPECT_EQ(std::count_if(
                  all.begin(), all.end(),
                  [](const std::string& l) { return l.find("Agent task") != std::string::npos; }),
              50);

    if (wayland) {
        // A left click on the icon: waybar shows the host menu; the app
        // opens no window of its own.
        ASSERT_TRUE(session_->click(x, y, 1));
        // A window would need a moment to appear, and looking at once could miss it.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto tree = session_->run({"swaymsg", "-t", "get_tree", "--raw"});
        ASSERT_TRUE(tree);
        // The tree gives the process id of each window. Both spacings after the colon are looked
        // for, so the check does not depend on how the JSON is laid out.
        EXPECT_EQ(tree->find("\"pid\": " + std::to_string(app->pid())), std::string::npos) << *tree;
        EXPECT_EQ(tree->find("\"pid\":" + std::to_string(app->pid())), std::string::npos);
    }
    EXPECT_TRUE(app->running()) << appLog();
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostMenu,
                         ::testing::Values(TrayHost::xfce, TrayHost::lxqt, TrayHost::sway,
                                           TrayHost::gnome, TrayHost::kde),
                         [](const ::testing::TestParamInfo<TrayHost>& param) {
                             // GoogleTest accepts letters, digits and underscores in these names
                             // and requires them to be unique, so trayHostName must give such
                             // names.
                             return std::string(trayHostName(param.param));
                         });

// The host menu as a screen reader meets it in the host's own toolkit,
// over AT-SPI: where an entry's icon tells what its label does not, the
// reader hears the entry's accessible-desc in place of the label. Only
// libdbusmenu-gtk hosts read it; xfce4-panel stands for them.
class SpokenHostMenu : public HostMenu {
  protected:
    bool accessible() const override { return true; }
};

TEST_P(SpokenHostMenu, EntriesWhoseIconTellsSomethingSayIt) {
    const std::string python = "/usr/bin/python3";
    // Checks for the launcher file first and then imports the module inside the session; a run
    // without a result counts as a missing module.
    if (!std::filesystem::exists("/usr/libexec/at-spi-bus-launcher") ||
        !session_->run({python, "-c", "import pyatspi"})) {
        GTEST_SKIP() << "needs at-spi2-core and python3-pyatspi (scripts/setup installs them)";
    }
    // The three added rows differ in what their icon tells: a warning, a plain ok and a paused
    // badge. The ok row should be read by its label, the others with the extra word in front.
    json p = payload(1, false, data_);
    p["items"].push_back({{"type", "connection"},
                          {"mark", "warn"},
                          {"name", "Linear"},
                          {"state", "slow to answer"}});
    p["items"].push_back(
        {{"type", "connection"}, {"mark", "ok"}, {"name", "GitHub"}, {"state", "connected"}});
    p["items"].push_back(
        {{"type", "action"}, {"title", "Nightly sync"}, {"badge", "paused"}, {"copy", "x"}});
    writePayload(p);
    startApp();
    ASSERT_TRUE(findItem()) << "no item registered; the app's log:\n" << appLog();
    // This row was added last, so once it is exported the other two are as well.
    ASSERT_TRUE(TrayHostSession::waitFor(20, [&] { return entryId("Nightly sync") >= 0; }));
    const auto [x, y] = session_->iconPosition();
    // The item is on the bus before the panel has drawn its icon: a click
    // there until then opens the panel's own menu, so try again.
    std::optional<std::string> heard;
    for (int attempt = 0; attempt < 10; ++attempt) {
        ASSERT_TRUE(session_->click(x, y, 3));
        // A menu without the expected row is closed with Escape and tried again after a second.
        // The right one is left open, as the loop ends before the key is sent.
        heard = session_->run({python, ATSPI_MENU_SCRIPT, "xfce4-panel", "speak"}, 60);
        if (heard && heard->find("Nightly sync") != std::string::npos) {
            break;
        }
        session_->key("Escape");
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    ASSERT_TRUE(heard) << "no menu of the panel over AT-SPI";
    // The newline is part of the check: it shows that the action's line ends after menu item,
    // while the two connections are also read as unavailable.
    for (const char* line : {"Warning, Linear, slow to answer. menu item. unavailable\n",
                             "GitHub \u2014 connected. menu item. unavailable\n",
                             "Syncing paused, Nightly sync. menu item\n"}) {
        EXPECT_NE(heard->find(line), std::string::npos) << line << " in:\n" << *heard;
    }
    // Closes the menu that the successful attempt left open.
    session_->run({"xdotool", "key", "Escape"});
}

INSTANTIATE_TEST_SUITE_P(Hosts, SpokenHostMenu, ::testing::Values(TrayHost::xfce),
                         [](const ::testing::TestParamInfo<TrayHost>& param) {
                             return std::string(trayHostName(param.param));
                         });

} // namespace
} // namespace hearthmill::testing
