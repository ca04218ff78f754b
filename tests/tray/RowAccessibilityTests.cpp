// What a screen reader gets from the open menu, through Qt's accessibility
// interfaces (the AT-SPI bridge reads the same ones; the end-to-end desktop
// test reads them over AT-SPI itself).
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include "tray/MenuBuilder.hpp"

namespace hearthmill {
namespace {

// Renders real menus with MenuBuilder, opens them on screen and reads the roles, names and states
// that QAccessible reports for the rows. Most tests pass items to show, which lays them out,
// renders them into the fixture's one QMenu and pops it up if it is hidden; entry then fetches a
// row by index. Calling show again while the menu is open updates it in place, which two tests
// rely on. Presses go through the accessibility action interface, and the builder's callback
// records the titles of performed actions. After a press or a hide, settle delivers what is still
// queued.
MenuAction run(const std::string& title, const std::string& arg) {
    return MenuAction(title, MenuVerb::Run{{arg}});
}

// processEvents does not deliver deferred deletions outside a running event loop, so they are sent
// explicitly afterwards, including those the first call just caused.
void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Role and name are compared as one value, so a failure shows both. The defaulted operator== is
// what EXPECT_EQ uses.
struct Spoken {
    QAccessible::Role role;
    std::string name;
    bool operator==(const Spoken&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Spoken& s) {
    return out << "(" << s.role << ", " << s.name << ")";
}

Spoken spoken(QAccessibleInterface* iface) {
    return {iface->role(), iface->text(QAccessible::Name).toStdString()};
}

// Declaration order matters: builder comes last, so it is destroyed first, while the menu it
// rendered into and the list its callback writes to still exist.
class RowAccessibilityTest : public testing::Test {
  protected:
    RowAccessibilityTest()
        : builder(
              "Hearthmill", [this](const MenuAction& a) { performed.push_back(a.title); },
              MenuBuilder::AppRows{{}, {}, {}}) {}

    // Hides the menu and drains events while builder and performed are still alive, so that what a
    // test left queued does not run after they are gone.
    ~RowAccessibilityTest() override {
        menu.hide();
        settle();
    }

    // Renders the items and opens the menu if needed. An open menu is just rendered again, which
    // is how a test changes a row while a reader holds it. A failed ASSERT leaves this helper, not
    // the calling test.
    void show(std::vector<MenuItem> items, bool checking = false, bool launchAtLogin = true) {
        MenuContent content;
        content.displayName = "Hearthmill";
        content.items = std::move(items);
        content.more = std::vector<MenuItem>{};
        content.launchAtLogin = launchAtLogin;
        content.checking = checking;
        builder.render(&menu, layoutMenu(content));
        if (!menu.isVisible()) {
            menu.popup(QPoint(40, 40));
            // windowHandle gives a window once popup has created the native one, so the order of
            // these two lines is fixed.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.windowHandle()));
        }
    }

    // Looks the menu up anew at every call and gives null for a missing interface, so callers
    // assert before use. Qt's cache owns the result, which must not be deleted.
    QAccessibleInterface* entry(int index) {
        QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&menu);
        return root != nullptr ? root->child(index) : nullptr;
    }

    QMenu menu;
    std::vector<std::string> performed;
    MenuBuilder builder;
};

TEST_F(RowAccessibilityTest, EveryEntrySpeaksWhatItsRowShowsAndIsListedByTheMenu) {
    AgentRow agent{"a",
                   "claude",
                   std::string("working"),
                   std::nullopt,
                   run("Open in Claude", "harness-a"),
                   run("Refactor the payment webhooks", "hearthmill-a")};
    const std::vector<MenuItem> items{
        MenuItem::Header{"3 of 5 agents working", std::string("Hearthmill"), std::nullopt},
        MenuItem::Section{"Agents"}, MenuItem::Agent{agent},
        MenuItem::Status{StatusMark::warn,
                         "Codex needs you to sign in again",
                         std::string("Run codex login"),
                         run("Dismiss", "dismiss"),
                         {}},
        MenuItem::Connection{ConnectionMark::ok, "GitHub", "connected", {}, {}}};
    show(items);

    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&menu);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->role(), QAccessible::PopupMenu);
    // The menu the icon pops up is named by the app, its submenus by their entries.
    EXPECT_FALSE(QGuiApplication::applicationDisplayName().isEmpty());
    EXPECT_EQ(root->text(QAccessible::Name), QGuiApplication::applicationDisplayName());
    // One child per action, the application's own entries included, so an action's index is also
    // its accessible index.
    ASSERT_EQ(root->childCount(), menu.actions().size());
    // An agent's name is made of the harness action, the agent's title and its status with a
    // capital: "Open in Claude" + ": " + title + ", Working". The warning mark is said first as
    // "Warning", while GitHub's ok mark is silent.
    const std::vector<Spoken> expected{
        {QAccessible::StaticText, "3 of 5 agents working, Hearthmill"},
        {QAccessible::StaticText, "Agents"},
        {QAccessible::MenuItem, "Open in Claude: Refactor the payment webhooks, Working"},
        {QAccessible::MenuItem,
         "Warning, Codex needs you to sign in again, Run codex login, Dismiss"},
        {QAccessible::StaticText, "GitHub, connected"},
    };
    for (int i = 0; i < static_cast<int>(expected.size()); ++i) {
        QAccessibleInterface* child = root->child(i);
        ASSERT_NE(child, nullptr) << i;
        EXPECT_EQ(spoken(child), expected[static_cast<std::size_t>(i)]);
        // A reader walks the tree in both directions, so child, index and parent must lead back to
        // the same place.
        EXPECT_EQ(root->indexOfChild(child), i);
        EXPECT_EQ(child->parent(), root);
    }
    // Labels stay out of the keyboard's way; menu items are reached.
    EXPECT_FALSE(root->child(0)->state().focusable);
    EXPECT_TRUE(root->child(2)->state().focusable);

    // Launch at Login, among the application's entries in "More", with its
    // state; the submenu belongs to its entry.
    QAccessibleInterface* more = root->child(root->childCount() - 1);
    ASSERT_EQ(spoken(more), (Spoken{QAccessible::MenuItem, "More"}));
    ASSERT_EQ(more->childCount(), 1);
    QAccessibleInterface* submenu = more->child(0);
    EXPECT_EQ(submenu->role(), QAccessible::PopupMenu);
    EXPECT_EQ(submenu->text(QAccessible::Name), QStringLiteral("More"));
    EXPECT_EQ(submenu->parent(), more);
    QAccessibleInterface* login = nullptr;
    for (int i = 0; i < submenu->childCount(); ++i) {
        if (submenu->child(i)->text(QAccessible::Name) == QStringLiteral("Launch at Login")) {
            login = submenu->child(i);
        }
    }
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->role(), QAccessible::CheckBox);
    EXPECT_TRUE(login->state().checkable);
    EXPECT_TRUE(login->state().checked);
    // Turned off while the menu is open: the same entry says so.
    show(items, false, false);
    // login was fetched before the second render, so this also requires the render to update the
    // existing entry; a rebuilt one would leave the interface invalid.
    EXPECT_TRUE(login->isValid());
    EXPECT_TRUE(login->state().checkable);
    EXPECT_FALSE(login->state().checked);
}

// Each kind of row as a screen reader meets it: its role, its name with
// what its mark or badge tells (a mark that only decorates says nothing),
// and whether it can be chosen.
TEST_F(RowAccessibilityTest, EachRowKindSaysWhatItShowsAndWhetherItCanBeChosen) {
    struct Case {
        const char* kind;
        MenuItem item;
        QAccessible::Role role;
        std::string name;
        bool disabled = false;
        bool busy = false;
    };
    MenuAction paused("Nightly sync", MenuVerb::Copy{"x"}, std::nullopt, std::string("paused"));
    // The title has 84 characters and is cut in the row, yet the spoken name must give it in full.
    MenuAction longPaused(std::string(80, 'w') + " end", MenuVerb::Copy{"x"}, std::nullopt,
                          std::string("paused"));
    MenuAction off = run("Open the dashboard", "x");
    off.isEnabled = false;
    MenuAction offRepair = run("Sign in", "login");
    offRepair.isEnabled = false;
    CliUpdate available;
    available.target = "1.5.0";
    available.installedVersion = "1.4.2";
    available.run = {"update"};
    CliUpdate installing = available;
    installing.phase = CliUpdate::Phase::installing;
    // With an action alone, headline and detail are joined by a space: "Signed out. Token
    // expired". With Dismiss beside it they are separated by a comma, and Dismiss is left out of
    // the name because it is a button of its own. A dismissible row without a repair ends with its
    // dismiss title instead.
    const std::vector<Case> cases{
        {"header",
         MenuItem::Header{"2 agents working", std::string("Hearthmill"), std::string("ada")},
         QAccessible::StaticText, "2 agents working, Hearthmill, ada"},
        {"section", MenuItem::Section{"Agents"}, QAccessible::StaticText, "Agents"},
        {"status, ok", MenuItem::Status{StatusMark::ok, "Signed in", {}, {}, {}},
         QAccessible::StaticText, "Signed in"},
        {"status, problem",
         MenuItem::Status{StatusMark::problem, "Sync failed", std::string("Disk full"), {}, {}},
         QAccessible::StaticText, "Problem, Sync failed, Disk full"},
        {"status, warn", MenuItem::Status{StatusMark::warn, "Two sessions need review", {}, {}, {}},
         QAccessible::StaticText, "Warning, Two sessions need review"},
        {"status, paused", MenuItem::Status{StatusMark::paused, "Sync is off", {}, {}, {}},
         QAccessible::StaticText, "Paused, Sync is off"},
        {"status, muted", MenuItem::Status{StatusMark::muted, "An update is available", {}, {}, {}},
         QAccessible::StaticText, "An update is available"},
        {"connection, ok", MenuItem::Connection{ConnectionMark::ok, "GitHub", "connected", {}, {}},
         QAccessible::StaticText, "GitHub, connected"},
        {"connection, warn",
         MenuItem::Connection{ConnectionMark::warn, "Linear", "slow to answer", {}, {}},
         QAccessible::StaticText, "Warning, Linear, slow to answer"},
        {"dismissible status",
         MenuItem::Status{StatusMark::warn,
                          "Codex needs you",
                          std::string("Run codex login"),
                          run("Dismiss", "d"),
                          {}},
         QAccessible::MenuItem, "Warning, Codex needs you, Run codex login, Dismiss"},
        {"dismissible connection",
         MenuItem::Connection{ConnectionMark::warn, "Linear", "slow", run("Hide", "d"), {}},
         QAccessible::MenuItem, "Warning, Linear, slow, Hide"},
        // A status with an action draws no mark: its lines are said.
        {"status with an action",
         MenuItem::Status{StatusMark::warn,
                          "Signed out.",
                          std::string("Token expired"),
                          {},
                          run("Sign in", "s")},
         QAccessible::MenuItem, "Sign in, Signed out. Token expired"},
        {"repair that cannot run",
         MenuItem::Status{StatusMark::warn, "Signed out", std::string("Token expired"),
                          run("Dismiss", "d"), offRepair},
         QAccessible::MenuItem, "Sign in, Signed out, Token expired", true},
        {"paused action", MenuItem::Action{paused}, QAccessible::MenuItem,
         "Syncing paused, Nightly sync"},
        {"paused action, cut to fit", MenuItem::Action{longPaused}, QAccessible::MenuItem,
         "Syncing paused, " + longPaused.title},
        {"disabled action", MenuItem::Action{off}, QAccessible::MenuItem, "Open the dashboard",
         true},
        {"update offered", MenuItem::Update{available}, QAccessible::MenuItem,
         "Hearthmill CLI 1.5.0 is available. Update? You have 1.4.2."},
        {"update installing", MenuItem::Update{installing}, QAccessible::MenuItem,
         "Hearthmill CLI 1.5.0 is available. Updating CLI\u2026", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        show({c.item});
        QAccessibleInterface* row = entry(0);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(spoken(row), (Spoken{c.role, c.name}));
        const QAccessible::State state = row->state();
        EXPECT_EQ(state.disabled, c.disabled);
        // Static rows and disabled entries must not take keyboard focus: "update installing" is a
        // menu item, yet disabled, so focusable has to be false while busy is true.
        EXPECT_EQ(state.focusable, c.role == QAccessible::MenuItem && !c.disabled);
        EXPECT_EQ(state.busy, c.busy);
        EXPECT_FALSE(state.checkable);
        // Closed after each case so that the next one opens a fresh popup instead of updating a
        // visible one.
        menu.hide();
        settle();
    }
}

// The badge comes and goes with the entry's state, also while it is read.
TEST_F(RowAccessibilityTest, ThePausedBadgeIsSaidOnlyWhileItIsShown) {
    const auto action = [](bool isPaused) {
        return MenuItem::Action{
            MenuAction("Nightly sync", MenuVerb::Copy{"x"}, std::nullopt,
                       isPaused ? std::optional<std::string>("paused") : std::nullopt)};
    };
    show({action(true)});
    QAccessibleInterface* row = entry(0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(QAccessible::Name), QStringLiteral("Syncing paused, Nightly sync"));
    show({action(false)});
    // Asserted before row is read again: had the entry been rebuilt, the kept pointer could be
    // stale. It also proves that the name changes on the same interface.
    ASSERT_EQ(entry(0), row);
    EXPECT_EQ(row->text(QAccessible::Name), QStringLiteral("Nightly sync"));
    show({action(true)});
    EXPECT_EQ(row->text(QAccessible::Name), QStringLiteral("Syncing paused, Nightly sync"));
}

// Child 0 is the harness target and child 1 the Hearthmill one. Presses both, with and without a
// harness, in four freshly opened menus.
TEST_F(RowAccessibilityTest, AnAgentsTwoTargetsAreButtonsThatOpenWhatTheySay) {
    // The three lists are indexed by button. An empty string in opens means the press must do
    // nothing.
    struct Case {
        bool withHarness;
        std::vector<std::string> names;
        std::vector<bool> enabled;
        std::vector<std::string> opens;
    };
    const std::vector<Case> cases{
        {true,
         {"Open in Claude: Agent a: Refactor", "Open in Hearthmill: Agent a: Refactor"},
         {true, true},
         {"Open in Claude", "Agent a: Refactor"}},
        {false,
         {"This session cannot be opened in its harness on this computer. Use the lightning "
          "button to open Hearthmill.",
          "Open in Hearthmill: Agent a: Refactor"},
         {false, true},
         {"", "Agent a: Refactor"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.withHarness);
        AgentRow agent{"a",
                       "claude",
                       std::nullopt,
                       std::nullopt,
                       c.withHarness ? std::optional<MenuAction>(run("Open in Claude", "h"))
                                     : std::nullopt,
                       run("Agent a: Refactor", "m")};
        // performed starts empty and the menu is opened anew for each button, since a press that
        // works closes it.
        for (int button = 0; button < 2; ++button) {
            performed.clear();
            show({MenuItem::Agent{agent}});
            QAccessibleInterface* row = entry(0);
            ASSERT_NE(row, nullptr);
            ASSERT_EQ(row->childCount(), 2);
            QAccessibleInterface* target = row->child(button);
            ASSERT_NE(target, nullptr);
            EXPECT_EQ(target->role(), QAccessible::Button);
            EXPECT_EQ(target->parent(), row);
            EXPECT_EQ(row->indexOfChild(target), button);
            const auto b = static_cast<std::size_t>(button);
            EXPECT_EQ(target->text(QAccessible::Name).toStdString(), c.names[b]);
            // Without a harness the first button stays in the tree, disabled, and its name
            // explains why.
            EXPECT_EQ(!target->state().disabled, c.enabled[b]);
            EXPECT_TRUE(row->rect().contains(target->rect()));
            QAccessibleActionInterface* actions = target->actionInterface();
            ASSERT_NE(actions, nullptr);
            // Press is the one action offered, even by the disabled target, where using it must
            // have no effect.
            ASSERT_EQ(actions->actionNames(),
                      QStringList{QAccessibleActionInterface::pressAction()});
            actions->doAction(QAccessibleActionInterface::pressAction());
            settle();
            // A refused press leaves the menu open, so it is closed by hand; otherwise the next
            // show would not pop it up again.
            if (c.opens[b].empty()) {
                EXPECT_TRUE(performed.empty());
                EXPECT_TRUE(menu.isVisible());
                menu.hide();
                settle();
            } else {
                // The recorded title is the performed action's, "Agent a: Refactor", not the
                // button's spoken name "Open in Hearthmill: Agent a: Refactor".
                EXPECT_EQ(performed, std::vector<std::string>{c.opens[b]});
                EXPECT_FALSE(menu.isVisible());
            }
        }
    }
}

// A repair that can also be dismissed has two children. Pressing the second must perform Dismiss
// and leave the repair action alone.
TEST_F(RowAccessibilityTest, ARepairRowSpeaksItsWarningAndOffersBothTargets) {
    show({MenuItem::Status{StatusMark::warn, "Signed out", std::string("Token expired"),
                           run("Dismiss", "dismiss"), run("Sign in", "login")},
          MenuItem::Status{StatusMark::muted, "Connecting to GitHub", {}, {}, {}}});
    QAccessibleInterface* repair = entry(0);
    ASSERT_NE(repair, nullptr);
    EXPECT_EQ(spoken(repair),
              (Spoken{QAccessible::MenuItem, "Sign in, Signed out, Token expired"}));
    ASSERT_EQ(repair->childCount(), 2);
    EXPECT_EQ(spoken(repair->child(1)), (Spoken{QAccessible::Button, "Dismiss"}));
    repair->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_EQ(performed, std::vector<std::string>{"Dismiss"});
}

// Renders directly rather than through show, leaving the more and launch settings at their
// defaults. The menu is new for this test, so popup needs no visibility check.
TEST_F(RowAccessibilityTest, ACheckingStatusRowHasItsConnectingSpinner) {
    MenuContent content;
    content.displayName = "Hearthmill";
    content.items = {MenuItem::Status{StatusMark::muted, "Checking for agents", {}, {}, {}}};
    content.checking = true;
    builder.render(&menu, layoutMenu(content));
    menu.popup(QPoint(40, 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.windowHandle()));
    QAccessibleInterface* status = entry(0);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(spoken(status), (Spoken{QAccessible::StaticText, "Checking for agents"}));
    // The wait is told by a busy child of the row, not by the row's name, which stays the plain
    // status text.
    ASSERT_EQ(status->childCount(), 1);
    EXPECT_EQ(spoken(status->child(0)), (Spoken{QAccessible::ProgressBar, "Connecting"}));
    EXPECT_TRUE(status->child(0)->state().busy);
}

} // namespace
} // namespace hearthmill
