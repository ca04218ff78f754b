/*
 * Pins how the menu's model types behave as plain values: construction, equality through nested
 * items and verbs, and the exact texts that map to icons and marks. The values are built directly,
 * with no payload decoded.
 */
#include <gtest/gtest.h>

#include "core/MenuModel.hpp"

using namespace hearthmill;

// The badge text is matched exactly, so a capital letter or an unknown word leaves the action
// without a badge.
TEST(MenuModel, ActionKeepsOnlyThePausedBadge) {
    EXPECT_EQ(MenuAction("A", MenuVerb::Diagnostics{}, std::nullopt, "paused").badge, "paused");
    EXPECT_FALSE(MenuAction("A", MenuVerb::Diagnostics{}, std::nullopt, "Paused").badge);
    EXPECT_FALSE(MenuAction("A", MenuVerb::Diagnostics{}, std::nullopt, "new").badge);
}

TEST(MenuModel, EqualityComparesEveryField) {
    MenuAction a("Open", MenuVerb::Url{"https://example.com"});
    MenuAction b = a;
    EXPECT_TRUE(a.isEnabled);
    EXPECT_EQ(a, b);
    b.isEnabled = false;
    EXPECT_NE(a, b);

    // The same two items in a different order must differ, both as bare lists and inside a submenu
    // with the same title.
    std::vector<MenuItem> one{MenuItem::Section{"A"}, MenuItem::Separator{}};
    std::vector<MenuItem> two{MenuItem::Separator{}, MenuItem::Section{"A"}};
    EXPECT_NE(one, two);
    MenuItem sub1 = MenuItem::Submenu{"More", one};
    MenuItem sub2 = MenuItem::Submenu{"More", two};
    EXPECT_NE(sub1, sub2);
    EXPECT_EQ(sub1, MenuItem(MenuItem::Submenu{"More", one}));
}

// Equal verbs built separately must compare equal, so the comparison has to reach the contents.
// One extra argument in run, or a changed last text in the background action, is enough to make
// them differ.
TEST(MenuModel, BoxedVerbsCompareTheirValues) {
    CliUpdate update;
    update.installedVersion = "1.4.2";
    update.run = {"update"};
    CliUpdate other = update;
    other.run = {"update", "--force"};
    EXPECT_EQ(MenuVerb(MenuVerb::Update{update}), MenuVerb(MenuVerb::Update{update}));
    EXPECT_NE(MenuVerb(MenuVerb::Update{update}), MenuVerb(MenuVerb::Update{other}));

    const BackgroundAction sync{{"sync"}, "Syncing", ""};
    const MenuVerb background = MenuVerb::Background{sync, std::nullopt};
    const MenuVerb copy = background;
    EXPECT_EQ(copy, MenuVerb(MenuVerb::Background{sync, std::nullopt}));
    EXPECT_NE(copy, MenuVerb(MenuVerb::Background{BackgroundAction{{"sync"}, "Syncing", "d"},
                                                  std::nullopt}));
}

TEST(MenuModel, WorkingIsCaseSensitive) {
    auto row = [](std::optional<std::string> status) {
        return AgentRow{"id",         "claude",     status,
                        std::nullopt, std::nullopt, MenuAction("x", MenuVerb::Diagnostics{})};
    };
    EXPECT_TRUE(row("working").isWorking());
    EXPECT_FALSE(row("Working").isWorking());
    // An agent without a status is not working.
    EXPECT_FALSE(row(std::nullopt).isWorking());
}

TEST(MenuModel, MarksReadOnlyTheirOwnTexts) {
    EXPECT_EQ(menuIconFromWire("running"), MenuIcon::running);
    // Texts are case-sensitive and belong to one mark type: "problem" is a status mark but not a
    // connection mark.
    EXPECT_FALSE(statusMarkFromWire("Ok"));
    EXPECT_FALSE(connectionMarkFromWire("problem"));
    EXPECT_EQ(statusMarkFromWire("problem"), StatusMark::problem);
}
