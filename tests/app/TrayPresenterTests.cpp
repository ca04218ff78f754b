// The tray's plain menu: texts, enabled states and triggers of its entries,
// and rebuilding it in place, also while it is open or an entry is chosen.
#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include "TrayPresenter.hpp"

namespace hearthmill {
namespace {

// One line per entry: "---", "Title >" for a submenu, "(Text)" when
// disabled, "[x] " in front when checked.
std::vector<std::string> describe(const QMenu* menu) {
    std::vector<std::string> lines;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            lines.emplace_back("---");
            continue;
        }
        std::string text = action->text().toStdString();
        if (action->menu<QMenu*>() != nullptr) {
            text += " >";
        }
        // The brackets close around the text and its " >" before the check mark goes in front, so
        // a disabled, checked submenu A would read "[x] (A >)".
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

// Looks through this menu's own entries only. One inside a submenu has to be searched for in that
// submenu.
QAction* find(const QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// Carries out deletions queued with deleteLater(), which otherwise wait for an event loop to run.
// Called after a rebuild, it makes sure that the checks which follow see only entries that are
// still alive.
void deleteRetired() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Wires the presenter's handlers to a list and counters, so a test can check what the menu passed
// on and how often.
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

    // tray is declared first and so destroyed last, after the counters its handlers write to.
    // Hiding the menu here makes a close arrive while those members still exist.
    ~TrayPresenterTest() override {
        tray.menu()->hide();
        deleteRetired();
    }

    // The tests pick items by position: the update is at 1, "Open dashboard" at 2 and the submenu
    // at 4. Reordering the list breaks them.
    static MenuContent firstContent() {
        CliUpdate update;
        update.target = "1.5.0";
        update.installedVersion = "1.4.2";
        update.run = {"update", "--background"};
        MenuAction sync("Sync now", MenuVerb::Run{{"sync"}});
        sync.isEnabled = false;

        MenuContent content;
        content.displayName = "Hearthmill";
        // Set, so the entry is expected with a check mark. The contents that leave it at its
        // default expect the entry unchecked.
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

    TrayPresenter tray{"Hearthmill"};
    std::vector<MenuAction> performed;
    int opened = 0;
    int closed = 0;
    int toggles = 0;
};

TEST_F(TrayPresenterTest, EntriesShowTheirTextsAndStatesAndPerformTheirActions) {
    const MenuContent content = firstContent();
    tray.showMenu(content);

    // The five items give five entries, and the presenter adds five more: two separators, the
    // login entry, About and Quit.
    EXPECT_EQ(describe(tray.menu()),
              (std::vector<std::string>{
                  "(Hearthmill \u2014 2 working)",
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

    const QMenu* advanced = find(tray.menu(), "Advanced")->menu<QMenu*>();
    ASSERT_NE(advanced, nullptr);
    EXPECT_EQ(describe(advanced), std::vector<std::string>{"Check connections"});

    tray.menu()->actions()[1]->trigger();
    find(tray.menu(), "Open dashboard")->trigger();
    find(tray.menu(), "Sync now")->trigger(); // disabled: nothing
    find(advanced, "Check connections")->trigger();
    // Four entries were triggered, one of them disabled, which leaves three actions in the order
    // of the triggers.
    ASSERT_EQ(performed.size(), 3u);
    EXPECT_EQ(performed[0], content.items[1].as<MenuItem::Update>()->update.action());
    EXPECT_EQ(performed[1], content.items[2].as<MenuItem::Action>()->action);
    EXPECT_EQ(performed[2],
              content.items[4].as<MenuItem::Submenu>()->items[0].as<MenuItem::Action>()->action);

    // Qt flips a checkable entry on its own; the content decides its state.
    QAction* login = find(tray.menu(), "Launch at Login");
    login->trigger();
    EXPECT_EQ(toggles, 1);
    // The handler above just counts and shows no new content, so launchAtLogin is still true and
    // the check mark has to be back.
    EXPECT_TRUE(login->isChecked());
}

TEST_F(TrayPresenterTest, ASecondContentReplacesTheFirstInTheSameMenu) {
    tray.showMenu(firstContent());
    QMenu* menu = tray.menu();
    // Position 2 holds a plain action in both contents, so its QAction should be rewritten and not
    // replaced. The QPointer turns null if it is deleted after all.
    QPointer<QAction> reused = menu->actions()[2];

    MenuContent second;
    second.displayName = "Hearthmill";
    // The newline in the status subtitle is expected to come out as a space, and the attached
    // action to follow the arrow on the same line.
    second.items = {
        MenuItem::Status{StatusMark::problem, "Signed out", std::string("Token\nexpired"),
                         std::nullopt, MenuAction("Sign in", MenuVerb::Run{{"login"}})},
        MenuItem::Separator{},
        MenuItem::Action{MenuAction("Open settings", MenuVerb::Url{"https://example.com/s"})},
    };
    // With more set, the login, About and Quit entries are expected at the end of the "More"
    // submenu and no longer in the top menu.
    second.more = std::vector<MenuItem>{MenuItem::Action{MenuAction("Help", MenuVerb::Url{"h"})}};
    tray.showMenu(second);
    // Queued deletions run before the checks, so a non-null reused means the entry was kept and
    // was not just waiting to be deleted.
    deleteRetired();

    EXPECT_EQ(tray.menu(), menu);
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
    tray.showMenu(firstContent());
    tray.openMenu();
    ASSERT_TRUE(tray.menu()->isVisible());
    EXPECT_EQ(opened, 1);

    // A new content while open: rewritten in the open menu, which stays open.
    MenuContent grown = firstContent();
    // Inserting at the front moves the old entries down one place while the menu is showing, which
    // is harder than adding at the end.
    grown.items.insert(grown.items.begin(), MenuItem::Section{"Agents"});
    tray.showMenu(grown);
    deleteRetired();
    EXPECT_TRUE(tray.menu()->isVisible());
    EXPECT_EQ(describe(tray.menu()).front(), "(Agents)");
    // The ten entries of firstContent() plus the new section.
    EXPECT_EQ(describe(tray.menu()).size(), 11u);

    // The chosen entry's handler replaces every entry, that one included.
    MenuContent after;
    after.displayName = "Hearthmill";
    // The submenu is empty and still gets its entry. The trailing separator stays too, so two
    // separators in a row are expected before the login entry.
    after.items = {MenuItem::Submenu{"Agents", {}}, MenuItem::Separator{}};
    TrayPresenter::Handlers handlers;
    // Runs inside the click below, so showMenu() rewrites the menu while Qt is still activating
    // one of its entries. after is captured by reference, so no action may be performed once the
    // test body has ended.
    handlers.perform = [this, &after](const MenuAction& action) {
        performed.push_back(action);
        tray.showMenu(after);
    };
    handlers.menuWillOpen = [this] { ++opened; };
    handlers.menuDidClose = [this] { ++closed; };
    tray.setHandlers(std::move(handlers));

    // A real click, through QMenu's own activation path.
    QMenu* menu = tray.menu();
    // Measured after the rebuild, because the added section has pushed this entry down.
    const QPoint at = menu->actionGeometry(find(menu, "Open dashboard")).center();
    QTest::mouseMove(menu->windowHandle(), at);
    QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, at);
    // Entries retired during the click are deleted here, once Qt's activation code has returned.
    deleteRetired();
    EXPECT_EQ(performed.size(), 1u);
    EXPECT_EQ(describe(tray.menu()), (std::vector<std::string>{
                                         "Agents >",
                                         "---",
                                         "---",
                                         "Launch at Login",
                                         "---",
                                         "About Hearthmill",
                                         "Quit Hearthmill",
                                     }));

    tray.menu()->hide();
    // However the click left the menu, it is hidden by now, and exactly one close must have been
    // reported since it was opened.
    EXPECT_EQ(closed, 1);
}

} // namespace
} // namespace hearthmill
