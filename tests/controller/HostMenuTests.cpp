// The host menu: plain labels with the row's icon, and a top level that fits
// the screen.
#include <gtest/gtest.h>

#include "controller/HostMenu.hpp"

namespace hearthmill {
namespace {

// The command is a filler, as these tests tell actions apart by their titles.
MenuAction act(std::string title) {
    return MenuAction(std::move(title), MenuVerb::Run{{"x"}});
}

// Each row has the raw status "working" and no label of its own, so the "Working" in the expected
// texts is derived from the status. Pass std::nullopt as `harness` to leave the task action as the
// row's only one.
MenuItem agent(const std::string& id, std::optional<MenuAction> harness = act("Open in Claude")) {
    return MenuItem::Agent{AgentRow{id, "claude", std::string("working"), std::nullopt,
                                    std::move(harness), act("Task " + id + " \u00B7 4m ago")}};
}

// Runs the real layout first, so the result also holds the app's own entries after `items`. The
// default capacity is large enough that the short menus here lose nothing to the overflow submenu.
std::vector<HostMenuEntry> hostOf(std::vector<MenuItem> items, std::size_t capacity = 100,
                                  bool launchAtLogin = false) {
    MenuContent content;
    content.displayName = "Hearthmill";
    content.items = std::move(items);
    content.launchAtLogin = launchAtLogin;
    return hostMenu(layoutMenu(content), capacity);
}

// The label, the icon, and what a screen reader says in its place where the
// icon tells something the label does not.
TEST(HostMenu, LabelsReadAsAMenuWithTheRowsIcon) {
    struct Case {
        const char* name;
        MenuItem item;
        std::string label;
        bool enabled;
        std::optional<std::string> mark;
        std::optional<std::string> harnessIcon;
        std::optional<std::string> action;
        // Empty where the label already says everything, as for an ok mark or a plain header.
        std::string spoken;
    };
    MenuAction paused("Nightly sync", MenuVerb::Run{{"x"}}, std::nullopt, std::string("paused"));
    // With a harness the label still comes from the task title, while a click runs the harness
    // action. A line feed in a detail becomes a middle dot in the label and a comma in the spoken
    // text, but in an action's title it becomes a space. "Sync is off." already ends in a full
    // stop, so its spoken text goes on with a space instead of a comma.
    const std::vector<Case> cases = {
        {"agent with a harness", agent("a"), "Task a \u00B7 4m ago \u2014 Working", true,
         std::nullopt, "claude", "Open in Claude", "Open in Claude: Task a \u00B7 4m ago, Working"},
        {"agent without a harness", agent("b", std::nullopt), "Task b \u00B7 4m ago \u2014 Working",
         true, std::nullopt, "claude", "Task b \u00B7 4m ago", ""},
        {"status with an action",
         MenuItem::Status{StatusMark::problem, "Signed out", "Token\nexpired", std::nullopt,
                          act("Sign in")},
         "Sign in \u2014 Signed out \u00B7 Token \u00B7 expired", true, "!", std::nullopt,
         "Sign in", "Problem, Sign in, Signed out, Token, expired"},
        {"dismissible status",
         MenuItem::Status{StatusMark::warn, "Old", "stale",
                          MenuAction("Hide", MenuVerb::DismissRun{}), std::nullopt},
         "Hide \u2014 Old \u2014 stale", true, "!", std::nullopt, "Hide",
         "Warning, Hide, Old, stale"},
        {"plain status",
         MenuItem::Status{StatusMark::ok, "All good", std::nullopt, std::nullopt, std::nullopt},
         "All good", false, "\u25CF", std::nullopt, std::nullopt, ""},
        {"paused status",
         MenuItem::Status{StatusMark::paused, "Sync is off.", "Resume it", std::nullopt,
                          std::nullopt},
         "Sync is off. \u2014 Resume it", false, "\u2016", std::nullopt, std::nullopt,
         "Paused, Sync is off. Resume it"},
        {"connection",
         MenuItem::Connection{ConnectionMark::ok, "GitHub", "connected", std::nullopt,
                              std::nullopt},
         "GitHub \u2014 connected", false, "\u2713", std::nullopt, std::nullopt, ""},
        {"connection with a warning",
         MenuItem::Connection{ConnectionMark::warn, "Linear", "slow", std::nullopt,
                              MenuAction("Hide", MenuVerb::DismissRun{})},
         "Hide \u2014 Linear: slow", true, "!", std::nullopt, "Hide",
         "Warning, Hide, Linear: slow"},
        {"dismissible connection",
         MenuItem::Connection{ConnectionMark::warn, "Linear", "slow",
                              MenuAction("Hide", MenuVerb::DismissRun{}), std::nullopt},
         "Hide \u2014 Linear \u2014 slow", true, "!", std::nullopt, "Hide",
         "Warning, Hide, Linear, slow"},
        {"header", MenuItem::Header{"Agents", "3 running", "now"},
         "Agents \u2014 3 running \u2014 now", false, std::nullopt, std::nullopt, std::nullopt, ""},
        {"action with a line feed", MenuItem::Action{act("Open\tthe\nlog")}, "Open the log", true,
         std::nullopt, std::nullopt, "Open the\nlog", ""},
        {"paused action", MenuItem::Action{paused}, "Nightly sync", true, std::nullopt,
         std::nullopt, "Nightly sync", "Syncing paused, Nightly sync"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The item is alone at the head of its menu, so front() is its entry and the app's own
        // entries come after it.
        const auto menu = hostOf({c.item});
        ASSERT_FALSE(menu.empty());
        const HostMenuEntry& e = menu.front();
        EXPECT_EQ(e.label, c.label);
        // Labels join their parts with dashes, so neither form of arrow may appear.
        EXPECT_EQ(e.label.find("->"), std::string::npos);
        EXPECT_EQ(e.label.find("\u2192"), std::string::npos);
        EXPECT_EQ(e.enabled, c.enabled);
        // Only the glyph is compared; the mark's color is left to the layout tests.
        EXPECT_EQ(e.mark ? std::optional(e.mark->glyph) : std::nullopt, c.mark);
        EXPECT_EQ(e.harnessIcon, c.harnessIcon);
        EXPECT_EQ(e.action ? std::optional(e.action->title) : std::nullopt, c.action);
        EXPECT_EQ(e.spoken, c.spoken);
        EXPECT_FALSE(e.checkable);
    }
}

// A status row still connecting shows a hollow circle in the host menu: it
// says so, as the rich row's spinner does.
TEST(HostMenu, AStatusStillConnectingSaysSo) {
    MenuContent content;
    content.displayName = "Hearthmill";
    content.items = {MenuItem::Status{StatusMark::warn, "Checking agents", std::nullopt,
                                      std::nullopt, act("Go")}};
    // Checking overrides the row's own warning mark and its action: the hollow circle replaces
    // "!", and "Go" is absent from the spoken text.
    content.checking = true;
    const auto menu = hostMenu(layoutMenu(content), 100);
    ASSERT_FALSE(menu.empty());
    EXPECT_EQ(menu.front().mark->glyph, "\u25CB");
    EXPECT_EQ(menu.front().spoken, "Connecting, Checking agents");
}

TEST(HostMenu, OnlyLaunchAtLoginHasAToggle) {
    for (bool on : {false, true}) {
        const auto menu = hostOf({agent("a"), MenuItem::Separator{}}, 100, on);
        // Counted over the whole menu, so the test fails both when a second entry becomes
        // checkable and when the toggle is lost.
        int toggles = 0;
        for (const auto& e : menu) {
            if (e.checkable) {
                ++toggles;
                EXPECT_EQ(e.role, EntryRole::launchAtLogin);
                EXPECT_EQ(e.checked, on);
            }
        }
        EXPECT_EQ(toggles, 1);
    }
}

// The room entries take, in entries: a separator is half of one.
std::size_t placesOf(const std::vector<HostMenuEntry>& menu) {
    std::size_t rows = 0;
    std::size_t separators = 0;
    for (const auto& e : menu) {
        ++(e.kind == HostMenuEntry::Kind::separator ? separators : rows);
    }
    // Halves are rounded up: three separators take two places, two take one and none take none.
    return rows + (separators + 1) / 2;
}

// The height left for the menu is divided among entries of the given height, and twelve is the
// floor. Zero and negative heights give the floor too, and an entry height of 0 must give it
// without a division by zero.
TEST(HostMenu, CapacityCountsTheHostsEntryHeightAndNeverFewerThanTwelve) {
    EXPECT_EQ(hostMenuCapacity(800 - 32, gnomeEntryHeight), 20U);
    EXPECT_EQ(hostMenuCapacity(800 - 28, hostEntryHeight), 25U);
    EXPECT_EQ(hostMenuCapacity(360, hostEntryHeight), 12U);
    EXPECT_EQ(hostMenuCapacity(0, hostEntryHeight), 12U);
    EXPECT_EQ(hostMenuCapacity(-5, hostEntryHeight), 12U);
    EXPECT_EQ(hostMenuCapacity(800, 0), 12U);
}

TEST(HostMenu, AgentsBeyondTheScreenMoveIntoOneSubmenuAfterTheLastAgentShown) {
    std::vector<MenuItem> items{MenuItem::Header{"Agents", std::nullopt, std::nullopt}};
    for (int i = 0; i < 50; ++i) {
        items.push_back(agent(std::to_string(i)));
    }
    items.push_back(MenuItem::Separator{});
    items.push_back(MenuItem::Action{act("New agent")});
    // Of the 21 places, two go to the three separators and six to the header, the overflow entry,
    // New agent, Launch, About and Quit. That leaves 13 for agents, so 50 - 13 = 37 move into the
    // submenu.
    const auto menu = hostOf(items, 21);

    // header, 13 agents, overflow, separator, New agent, separator, Launch,
    // separator, About, Quit: three separators take the room of two entries.
    ASSERT_EQ(menu.size(), 22U);
    EXPECT_EQ(placesOf(menu), 21U);
    EXPECT_EQ(menu.back().role, EntryRole::quit);
    std::size_t shown = 0;
    // Zero also stands for "not found". The header occupies index 0, so the check for 14 below
    // catches a missing overflow entry.
    std::size_t overflowAt = 0;
    for (std::size_t i = 0; i < menu.size(); ++i) {
        if (menu[i].role == EntryRole::agent) {
            ++shown;
        }
        if (menu[i].identity == overflowIdentity) {
            overflowAt = i;
        }
    }
    EXPECT_EQ(shown, 13U);
    EXPECT_EQ(overflowAt, 14U);
    const HostMenuEntry& overflow = menu[overflowAt];
    EXPECT_TRUE(overflow.submenu);
    EXPECT_EQ(overflow.label, "More agents (37)");
    ASSERT_EQ(overflow.children.size(), 37U);
    // The agents keep their order across the split: 0 to 12 stay in the top level, and the submenu
    // goes on with 13.
    EXPECT_EQ(overflow.children.front().identity, "13");
    EXPECT_EQ(overflow.children.back().identity, "49");
    // Index 16, since the separator after the agents sits between the overflow entry and this one.
    EXPECT_EQ(menu[overflowAt + 2].label, "New agent");
}

TEST(HostMenu, AgentsMovedFromBetweenSeparatorsLeaveNoTwoSideBySide) {
    std::vector<MenuItem> items;
    for (int i = 0; i < 30; ++i) {
        items.push_back(agent(std::to_string(i)));
        // Each agent has its own separator, so moving agents out without dropping the separators
        // around them would leave a run of separators behind.
        items.push_back(MenuItem::Separator{});
    }
    const auto menu = hostOf(items, 21);
    // Only an upper bound, because removing a separator frees half a place and the result need not
    // fill the capacity exactly.
    ASSERT_LE(placesOf(menu), 21U);
    EXPECT_EQ(menu.back().role, EntryRole::quit);
    for (std::size_t i = 1; i < menu.size(); ++i) {
        EXPECT_FALSE(menu[i - 1].kind == HostMenuEntry::Kind::separator &&
                     menu[i].kind == HostMenuEntry::Kind::separator)
            << "at " << i;
    }
}

TEST(HostMenu, AMenuThatFitsIsLeftWhole) {
    // Five agents, then the same with a separator after each: fourteen
    // entries, six of them separators, take the room of eleven.
    for (const bool separated : {false, true}) {
        std::vector<MenuItem> items;
        for (int i = 0; i < 5; ++i) {
            items.push_back(agent(std::to_string(i)));
            if (separated) {
                items.push_back(MenuItem::Separator{});
            }
        }
        const auto menu = hostOf(items, 12);
        // Without separators the ten entries are five agents, Launch, About, Quit and two
        // separators. With them, the last agent's separator merges with the one before Launch,
        // which gives fourteen. Counting every separator as a full entry would exceed 12 and move
        // agents away for no reason.
        EXPECT_EQ(menu.size(), separated ? 14U : 10U);
        for (const auto& e : menu) {
            EXPECT_NE(e.identity, overflowIdentity) << separated;
        }
    }
}

} // namespace
} // namespace hearthmill
