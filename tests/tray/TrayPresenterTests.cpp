// The tray's plain menu: texts, enabled states and triggers of its entries,
// and rebuilding it in place, also while it is open or an entry is chosen.
#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QWidgetAction>
#include <QWindow>

#include <algorithm>

#include <gtest/gtest.h>

#include "tray/TrayPresenter.hpp"
#include "tray/rows/AgentRowView.hpp"

namespace hearthmill {
namespace {

// One line per entry: "---", "Title >" for a submenu, "(Text)" when
// disabled, "[x] " in front when checked.
std::vector<std::string> describe(const QMenu* menu) {
    // The order of the steps shapes the result: " >" is added first, the brackets then go around
    // title and arrow together, and the check mark goes in front of both. A disabled submenu would
    // read "(Advanced >)", a checked and disabled entry "[x] (Text)".
    std::vector<std::string> lines;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            lines.emplace_back("---");
            continue;
        }
        std::string text = action->text().toStdString();
        // What counts is that a submenu is attached, not that it holds entries, so an empty one
        // still gets its arrow.
        if (action->menu<QMenu*>() != nullptr) {
            text += " >";
        }
        if (!action->isEnabled()) {
            text = "(" + text + ")";
        }
        if (action->isChecked()) {
            text = "[x] " + text;
        }
        lines.push_back(text);
    }
    return lines;
}

// Looks for an exact text among the direct entries of this menu and gives the first match.
// Submenus are not searched, so their entries need a call on the submenu itself. Without a match
// the result is null, and callers that use it at once rely on the entry being there.
QAction* find(const QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// Destroys at once whatever was handed to deleteLater(). These tests run no event loop with exec()
// that would do it, so the pending deletions are sent by hand. Call it before checking whether an
// entry survived.
void deleteRetired() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Each handler writes into a member of the fixture, so a test triggers entries and then reads what
// arrived in performed and the counters. The handlers hold this, and are set in the constructor
// body, when the members they write to already exist.
class TrayPresenterTest : public testing::Test {
  protected:
    TrayPresenterTest() {
        TrayPresenter::Handlers handlers;
        handlers.perform = [this](const MenuAction& action) { performed.push_back(action); };
        handlers.menuWillOpen = [this] { ++opened; };
        handlers.menuDidClose = [this] { ++closed; };
        handlers.toggleLaunchAtLogin = [this] { ++toggles; };
        tray.setHandlers(std::move(handlers));
    }

    // The list and counters are declared after tray and so are destroyed before it. Hiding the
    // menu here lets one that is still open report its closing while they exist.
    ~TrayPresenterTest() override {
        tray.plainMenu()->hide();
        deleteRetired();
    }

    // Five items, each of which becomes one entry, so the index in items is also the index in the
    // menu's actions. With the separator, Launch at Login, another separator, About and Quit
    // added, the menu has 10 entries, the number later tests compare with. Every call builds a new
    // value that a test may change.
    static MenuContent firstContent() {
        CliUpdate update;
        update.target = "1.5.0";
        update.installedVersion = "1.4.2";
        update.run = {"update", "--background"};
        MenuAction sync("Sync now", MenuVerb::Run{{"sync"}});
        sync.isEnabled = false;

        MenuContent content;
        content.displayName = "Hearthmill";
        content.launchAtLogin = true;
        content.items = {
            MenuItem::Header{"Hearthmill", "2 working", std::nullopt},
            MenuItem::Update{update},
            MenuItem::Action{MenuAction("Open dashboard", MenuVerb::Url{"https://example.com"})},
            MenuItem::Action{sync},
            MenuItem::Submenu{
                "Advanced",
                {MenuItem::Action{MenuAction("Check connections", MenuVerb::Run{{"check"}})}}},
        };
        return content;
    }

    // The host where the plain menu stands in for the rich one.
    TrayPresenter tray{"Hearthmill", TrayPresenter::Host::wayland};
    // Actions in the order they were performed, which lets a test check both what ran and how many
    // times.
    std::vector<MenuAction> performed;
    int opened = 0;
    int closed = 0;
    int toggles = 0;
};

TEST_F(TrayPresenterTest, EntriesShowTheirTextsAndStatesAndPerformTheirActions) {
    const MenuContent content = firstContent();
    tray.showMenu(layoutMenu(content));

    EXPECT_EQ(describe(tray.plainMenu()),
              (std::vector<std::string>{
                  "(Hearthmill \u2014 2 working)",
                  // One entry, split for width.
                  // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
                  "Hearthmill CLI 1.5.0 is available. Update? \u2014 You have 1.4.2. \u2192 "
                  "Update Hearthmill CLI to 1.5.0",
                  "Open dashboard",
                  "(Sync now)",
                  "Advanced >",
                  "---",
                  "[x] Launch at Login",
                  "---",
                  "About Hearthmill",
                  "Quit Hearthmill",
              }));

    // The submenu is a QMenu of its own, and the entries below it are described and found through
    // this pointer.
    const QMenu* advanced = find(tray.plainMenu(), "Advanced")->menu<QMenu*>();
    ASSERT_NE(advanced, nullptr);
    EXPECT_EQ(describe(advanced), std::vector<std::string>{"Check connections"});

    // Reached by its index because its text is a long composed line. Index 1 is the update item,
    // and it must perform the action that the update itself supplies.
    tray.plainMenu()->actions()[1]->trigger();
    find(tray.plainMenu(), "Open dashboard")->trigger();
    find(tray.plainMenu(), "Sync now")->trigger(); // disabled: nothing
    find(advanced, "Check connections")->trigger();
    // Four entries were triggered, but QAction::trigger() does nothing on a disabled one, so three
    // actions arrive. The size is asserted because the lines below index into the list.
    ASSERT_EQ(performed.size(), 3u);
    EXPECT_EQ(performed[0], content.items[1].as<MenuItem::Update>()->update.action());
    EXPECT_EQ(performed[1], content.items[2].as<MenuItem::Action>()->action);
    EXPECT_EQ(performed[2],
              content.items[4].as<MenuItem::Submenu>()->items[0].as<MenuItem::Action>()->action);

    // Qt flips a checkable entry on its own; the content decides its state.
    QAction* login = find(tray.plainMenu(), "Launch at Login");
    // The handler only counts and no new content follows, so launchAtLogin is still true. The
    // entry must therefore be checked again after the trigger, although Qt has just unchecked it.
    login->trigger();
    EXPECT_EQ(toggles, 1);
    EXPECT_TRUE(login->isChecked());
}

TEST_F(TrayPresenterTest, ASecondContentReplacesTheFirstInTheSameMenu) {
    tray.showMenu(layoutMenu(firstContent()));
    QMenu* menu = tray.plainMenu();
    // Index 2 is "Open dashboard" now and "Open settings" in the second content. The QPointer
    // becomes null if the entry is deleted, which tells an entry that was kept from one that was
    // replaced.
    QPointer<QAction> reused = menu->actions()[2];

    MenuContent second;
    second.displayName = "Hearthmill";
    // The line break in the detail must come out as a space, since an entry is a single line:
    // "Token\nexpired" is expected as "Token expired".
    second.items = {
        MenuItem::Status{StatusMark::problem, "Signed out", std::string("Token\nexpired"),
                         std::nullopt, MenuAction("Sign in", MenuVerb::Run{{"login"}})},
        MenuItem::Separator{},
        MenuItem::Action{MenuAction("Open settings", MenuVerb::Url{"https://example.com/s"})},
    };
    // With more set, Launch at Login, About and Quit move into the "More" submenu after its own
    // items, and the top level shrinks from 10 entries to 4.
    second.more = std::vector<MenuItem>{MenuItem::Action{MenuAction("Help", MenuVerb::Url{"h"})}};
    tray.showMenu(layoutMenu(second));
    // Pending deletions are carried out before the checks. Otherwise an entry already marked for
    // deletion would still look alive through the QPointer.
    deleteRetired();

    EXPECT_EQ(tray.plainMenu(), menu);
    EXPECT_EQ(describe(menu), (std::vector<std::string>{
                                  "! Signed out \u2014 Token expired \u2192 Sign in",
                                  "---",
                                  "Open settings",
                                  "More >",
                              }));
    EXPECT_EQ(describe(find(menu, "More")->menu<QMenu*>()),
              (std::vector<std::string>{"Help", "---", "Launch at Login", "---", "About Hearthmill",
                                        "Quit Hearthmill"}));

    // The entry kept in its place performs the new content's action.
    ASSERT_FALSE(reused.isNull());
    EXPECT_EQ(menu->actions()[2], reused.data());
    reused->trigger();
    ASSERT_EQ(performed.size(), 1u);
    EXPECT_EQ(performed[0].title, "Open settings");
}

TEST_F(TrayPresenterTest, RebuildsWhileOpenAndFromTheChosenEntry) {
    tray.showMenu(layoutMenu(firstContent()));
    tray.plainMenu()->popup(QPoint(0, 0));
    ASSERT_TRUE(tray.plainMenu()->isVisible());
    EXPECT_EQ(opened, 1);

    // A content of the same length while open is rewritten in the open menu.
    MenuContent renamed = firstContent();
    renamed.items[2] = MenuItem::Action{MenuAction("Open the dashboard", MenuVerb::Url{"u"})};
    tray.showMenu(layoutMenu(renamed));
    EXPECT_TRUE(tray.plainMenu()->isVisible());
    EXPECT_EQ(describe(tray.plainMenu())[2], "Open the dashboard");
    tray.showMenu(layoutMenu(firstContent()));

    // One that moves entries waits for the menu to close, so no entry takes
    // another's place under the pointer.
    MenuContent grown = firstContent();
    grown.items.insert(grown.items.begin(), MenuItem::Section{"Agents"});
    tray.showMenu(layoutMenu(grown));
    deleteRetired();
    EXPECT_TRUE(tray.plainMenu()->isVisible());
    EXPECT_EQ(describe(tray.plainMenu()).front(), "(Hearthmill \u2014 2 working)");
    EXPECT_EQ(describe(tray.plainMenu()).size(), 10u);

    // The chosen entry's handler replaces every entry, that one included.
    MenuContent after;
    after.displayName = "Hearthmill";
    after.items = {MenuItem::Submenu{"Agents", {}}, MenuItem::Separator{}};
    TrayPresenter::Handlers handlers;
    handlers.perform = [this, &after](const MenuAction& action) {
        performed.push_back(action);
        tray.showMenu(layoutMenu(after));
    };
    handlers.menuWillOpen = [this] { ++opened; };
    handlers.menuDidClose = [this] { ++closed; };
    tray.setHandlers(std::move(handlers));

    // A real click, through QMenu's own activation path.
    QMenu* menu = tray.plainMenu();
    const QPoint at = menu->actionGeometry(find(menu, "Open dashboard")).center();
    QTest::mouseMove(menu->windowHandle(), at);
    QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, at);
    deleteRetired();
    EXPECT_EQ(performed.size(), 1u);
    EXPECT_EQ(describe(tray.plainMenu()), (std::vector<std::string>{
                                              "Agents >",
                                              "---",
                                              "Launch at Login",
                                              "---",
                                              "About Hearthmill",
                                              "Quit Hearthmill",
                                          }));

    tray.plainMenu()->hide();
    EXPECT_EQ(closed, 1);
}

TEST_F(TrayPresenterTest, AContentHeldBackWhileOpenIsShownOnceTheMenuCloses) {
    tray.showMenu(layoutMenu(firstContent()));
    tray.plainMenu()->popup(QPoint(0, 0));
    MenuContent grown = firstContent();
    grown.items.insert(grown.items.begin(), MenuItem::Section{"Agents"});
    tray.showMenu(layoutMenu(grown));
    EXPECT_EQ(describe(tray.plainMenu()).size(), 10u);

    tray.plainMenu()->hide();
    // The waiting content need not be in place as soon as hide() returns, so events are processed
    // before the entries are read.
    QCoreApplication::processEvents();
    deleteRetired();
    EXPECT_EQ(describe(tray.plainMenu()).front(), "(Agents)");
    // The 10 entries of the first content and the new section, which shows as a disabled entry.
    EXPECT_EQ(describe(tray.plainMenu()).size(), 11u);
}

TEST_F(TrayPresenterTest, AnAgentOffersBothOfItsTargetsAsPlainEntries) {
    // Has both targets. The first entry takes its title from the hearthmill action but performs
    // the harness action; the indented second entry performs the hearthmill one.
    AgentRow withHarness{"a1",
                         "claude",
                         std::string("working"),
                         std::nullopt,
                         MenuAction("Open in Claude", MenuVerb::Run{{"open", "a1"}}),
                         MenuAction("Fix the login bug", MenuVerb::Run{{"show", "a1"}})};
    // Without a harness action the first entry has nothing to perform and is disabled, yet the
    // second entry is still offered.
    AgentRow without{"a2",         "codex",
                     std::nullopt, std::string("idle 3m"),
                     std::nullopt, MenuAction("Write docs", MenuVerb::Run{{"show", "a2"}})};
    MenuContent content;
    content.displayName = "Hearthmill";
    content.items = {MenuItem::Agent{withHarness}, MenuItem::Agent{without}};
    tray.showMenu(layoutMenu(content));

    const auto lines = describe(tray.plainMenu());
    // At least 4, because the menu's own entries follow the agents' ones. The assertion protects
    // the indexing below.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Fix the login bug \u2014 Working \u2192 Open in Claude");
    EXPECT_EQ(lines[1], "\u2003Open in Hearthmill");
    EXPECT_EQ(lines[2], "(Write docs \u2014 idle 3m)");
    EXPECT_EQ(lines[3], "\u2003Open in Hearthmill");

    // Index 2 is left out because it is the disabled line. The three results must then come in the
    // order harness, hearthmill, hearthmill.
    for (int i : {0, 1, 3}) {
        tray.plainMenu()->actions()[i]->trigger();
    }
    ASSERT_EQ(performed.size(), 3u);
    EXPECT_EQ(performed[0], *withHarness.harness);
    EXPECT_EQ(performed[1], withHarness.hearthmill);
    EXPECT_EQ(performed[2], without.hearthmill);
}

// An XEmbed tray shows only the rich menu: no plain menu is built for it.
TEST(TrayPresenterHosts, AnXEmbedTrayBuildsOnlyTheRichMenu) {
    // Built without the fixture, whose destructor calls hide() on plainMenu(), and that is null
    // for this host.
    TrayPresenter tray{"Hearthmill", TrayPresenter::Host::xembed};
    MenuContent content;
    content.displayName = "Hearthmill";
    content.items = {MenuItem::Action{MenuAction("Sync now", MenuVerb::Run{{"sync"}})}};
    tray.showMenu(layoutMenu(content));
    EXPECT_EQ(tray.plainMenu(), nullptr);
    EXPECT_EQ(tray.plain(), nullptr);
    EXPECT_TRUE(tray.richMenuCanOpen());
    ASSERT_FALSE(tray.menu()->actions().empty());
    EXPECT_EQ(tray.menu()->actions().front()->text(), "Sync now");
    deleteRetired();
}

MenuContent agentsMenu(const std::vector<std::string>& ids, const std::string& status) {
    MenuContent content;
    content.displayName = "Hearthmill";
    for (const std::string& id : ids) {
        content.items.push_back(
            MenuItem::Agent{AgentRow{id, "claude", status, std::nullopt,
                                     MenuAction("Open in Claude", MenuVerb::Run{{"open", id}}),
                                     MenuAction("Task " + id, MenuVerb::Run{{"show", id}})}});
    }
    // A payload's menu: one of another shape waits while it is open.
    content.more = std::vector<MenuItem>{};
    return content;
}

std::vector<QWidget*> rowsOf(const QMenu* menu) {
    std::vector<QWidget*> rows;
    for (QAction* action : menu->actions()) {
        auto* widgetAction = qobject_cast<QWidgetAction*>(action);
        if (widgetAction != nullptr &&
            dynamic_cast<rows::AgentRowView*>(widgetAction->defaultWidget()) != nullptr) {
            rows.push_back(widgetAction->defaultWidget());
        }
    }
    return rows;
}

// The rows exist only while the menu is open: built as it opens, from the
// last layout; merged in place while it stays open (another shape waits);
// deleted once it has closed, after the chosen entry has run; a layout
// that arrives while it is closed is shown at the next opening.
TEST(TrayPresenterHosts, TheRichMenuHoldsItsRowsOnlyWhileOpen) {
    TrayPresenter tray{"Hearthmill", TrayPresenter::Host::xembed};
    std::vector<std::string> performed;
    TrayPresenter::Handlers handlers;
    handlers.perform = [&](const MenuAction& action) { performed.push_back(action.title); };
    tray.setHandlers(std::move(handlers));
    tray.showMenu(layoutMenu(agentsMenu({"a1", "a2"}, "idle")));
    QMenu* menu = tray.menu();
    ASSERT_EQ(rowsOf(menu).size(), 2u);
    tray.openMenuAt(QRect(0, 0, 1, 1));
    menu->hide();
    QCoreApplication::processEvents();
    EXPECT_TRUE(menu->actions().isEmpty());

    tray.showMenu(layoutMenu(agentsMenu({"a1", "a2", "a3"}, "idle")));
    EXPECT_TRUE(menu->actions().isEmpty()) << "built while closed";
    tray.openMenuAt(QRect(0, 0, 1, 1));
    ASSERT_TRUE(menu->isVisible());
    ASSERT_EQ(rowsOf(menu).size(), 3u);
    EXPECT_NE(find(menu, "Task a3"), nullptr);
    const QPointer<QWidget> first = rowsOf(menu).front();

    tray.showMenu(layoutMenu(agentsMenu({"a1", "a2", "a3"}, "working")));
    EXPECT_EQ(rowsOf(menu).front(), first.data()) << "same shape: rewritten in place";
    tray.showMenu(layoutMenu(agentsMenu({"a1"}, "idle")));
    EXPECT_EQ(rowsOf(menu).size(), 3u) << "another shape waits for the close";

    find(menu, "Task a2")->trigger();
    menu->hide();
    EXPECT_FALSE(first.isNull()) << "deleted before the chosen entry ran";
    QCoreApplication::processEvents();
    deleteRetired();
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(menu->actions().isEmpty());
    EXPECT_EQ(performed, std::vector<std::string>{"Open in Claude"});

    tray.openMenuAt(QRect(0, 0, 1, 1));
    ASSERT_EQ(rowsOf(menu).size(), 1u);
    EXPECT_NE(find(menu, "Task a1"), nullptr);
    menu->hide();
    QCoreApplication::processEvents();
    deleteRetired();
}

// A refresh while the menu is closed is laid out only once the menu is to
// open, and only the last of several; the one the opening itself draws is
// what the menu opens on.
TEST(TrayPresenterHosts, AClosedRichMenuLaysOutOnlyTheLastRefreshAndOnlyAsItOpens) {
    TrayPresenter tray{"Hearthmill", TrayPresenter::Host::xembed};
    std::vector<std::string> laidOut;
    const auto refresh = [&](const std::string& name, const std::vector<std::string>& ids) {
        tray.showMenuWhenSeen([&laidOut, name, ids] {
            laidOut.push_back(name);
            return layoutMenu(agentsMenu(ids, "idle"));
        });
    };
    TrayPresenter::Handlers handlers;
    handlers.menuWillOpen = [&] { refresh("opening", {"a1", "a2", "a3"}); };
    tray.setHandlers(std::move(handlers));

    refresh("first", {"a1"});
    refresh("second", {"a1", "a2"});
    EXPECT_TRUE(laidOut.empty());
    tray.openMenuAt(QRect(0, 0, 1, 1));
    QMenu* menu = tray.menu();
    ASSERT_TRUE(menu->isVisible());
    EXPECT_EQ(std::count(laidOut.begin(), laidOut.end(), "first"), 0);
    EXPECT_EQ(laidOut.back(), "opening");
    EXPECT_EQ(rowsOf(menu).size(), 3u);
    EXPECT_NE(find(menu, "Task a3"), nullptr);

    // While it is open, at once.
    refresh("open", {"a1", "a2", "a3"});
    EXPECT_EQ(laidOut.back(), "open");
    menu->hide();
    QCoreApplication::processEvents();
    deleteRetired();
    refresh("closed", {"a5"});
    EXPECT_EQ(laidOut.back(), "open");
    EXPECT_NE(tray.menu(), nullptr);
    EXPECT_EQ(laidOut.back(), "closed");
    EXPECT_NE(find(tray.menu(), "Task a5"), nullptr);
    deleteRetired();
}

// Qt finds no window for the shortcut of an entry in a menu that pops up
// from a tray icon: Ctrl+Q quits from the open menu, from any level, as
// choosing Quit in More would.
TEST(TrayPresenterHosts, CtrlQQuitsWhileTheRichMenuIsOpen) {
    TrayPresenter tray{"Hearthmill", TrayPresenter::Host::xembed};
    int quits = 0;
    TrayPresenter::Handlers handlers;
    handlers.quit = [&] { ++quits; };
    tray.setHandlers(std::move(handlers));
    tray.showMenu(layoutMenu(agentsMenu({"a1"}, "idle")));
    ASSERT_EQ(find(tray.menu(), "Quit Hearthmill"), nullptr) << "Quit is in More";

    tray.openMenuAt(QRect(0, 0, 1, 1));
    QMenu* menu = tray.menu();
    ASSERT_TRUE(menu->isVisible());
    QTest::keyClick(menu->windowHandle(), Qt::Key_Q);
    EXPECT_EQ(quits, 0) << "a bare q is no shortcut";
    EXPECT_TRUE(menu->isVisible());
    QTest::keyClick(menu->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(menu->isVisible());
    QCoreApplication::processEvents();
    deleteRetired();

    // From the open submenu too.
    tray.openMenuAt(QRect(0, 0, 1, 1));
    QAction* more = find(menu, "More");
    ASSERT_NE(more, nullptr);
    // Its rows go once the menu has closed.
    const QPointer<QMenu> submenu = more->menu<QMenu*>();
    menu->setActiveAction(more);
    submenu->popup(QPoint(10, 10));
    ASSERT_TRUE(submenu->isVisible());
    QTest::keyClick(submenu->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 2);
    EXPECT_FALSE(menu->isVisible());
    EXPECT_TRUE(submenu.isNull() || !submenu->isVisible());
    QCoreApplication::processEvents();
    deleteRetired();
}

// Choosing the update reopens the menu to show its progress. Where the icon's
// place is unknown, it opens where the click opened it, not at the pointer,
// which rests on the update row by then.
TEST(TrayPresenterHosts, AReopenedMenuGoesBackToItsLastAnchor) {
    TrayPresenter tray{"Hearthmill", TrayPresenter::Host::xembed};
    tray.showMenu(layoutMenu(agentsMenu({"a1"}, "idle")));
    const QRect clicked(700, 0, 1, 1);
    tray.openMenuAt(clicked);
    QMenu* menu = tray.menu();
    ASSERT_TRUE(menu->isVisible());
    const QPoint first = menu->pos();
    menu->hide();
    QCoreApplication::processEvents();
    deleteRetired();

    QCursor::setPos(20, 500);
    tray.openMenu();
    ASSERT_TRUE(tray.menu()->isVisible());
    EXPECT_EQ(tray.menu()->pos(), first);
    tray.menu()->hide();
    QCoreApplication::processEvents();
    deleteRetired();
}

} // namespace
} // namespace hearthmill
