// What each item becomes in the menu, decided once for every presenter.
#include <gtest/gtest.h>

#include "controller/MenuLayout.hpp"
#include "controller/MenuPrinter.hpp"

namespace hearthmill {
namespace {

// Actions start out enabled, as far as these tests rely on it, only because the flag is set here
// for both cases.
MenuAction act(std::string title, bool enabled = true) {
    MenuAction a(std::move(title), MenuVerb::Run{{"x"}});
    a.isEnabled = enabled;
    return a;
}

MenuAction dismissAct() {
    return MenuAction("Hide", MenuVerb::DismissRun{});
}

// The id is fixed to "s-1", so two rows built here have the same identity unless the test replaces
// it. `status` is the raw state and `label` the text that takes its place when given.
AgentRow agentRow(std::optional<MenuAction> harness, MenuAction hearthmill,
                  std::optional<std::string> status = std::nullopt,
                  std::optional<std::string> label = std::nullopt) {
    return {"s-1",
            "claude",
            std::move(status),
            std::move(label),
            std::move(harness),
            std::move(hearthmill)};
}

// `more` stays unset, so the app's own entries follow `items` at the top level. Tests therefore
// index from the front.
MenuLayout layoutOf(std::vector<MenuItem> items, bool checking = false) {
    MenuContent content;
    content.displayName = "Hearthmill";
    content.items = std::move(items);
    content.checking = checking;
    return layoutMenu(content);
}

TEST(MenuLayout, EachItemBecomesTheEntryOfItsRole) {
    struct Case {
        const char* name;
        MenuItem item;
        EntryRole role;
        std::string identity;
        // How many text lines the row shows, action included; 0 for entries that do not use this
        // count.
        int lineCount;
        bool enabled;
        std::optional<std::string> primary;
        std::optional<std::string> secondary;
        std::optional<std::string> toolTip;
    };
    // A status with an action counts its title, its detail lines and the action: "Sign in",
    // "Expired", "long ago" and "Sign in now" make 4, and the tooltip lists the same four. A
    // connection joins name and state into one line, so it counts 2. With both actions the row
    // becomes a repair entry: the main action is primary, dismissing is secondary, and the main
    // action alone decides whether the row is enabled. With dismissing only, that becomes the
    // primary action and the identity comes from the title or name.
    const std::vector<Case> cases = {
        {"status with action",
         MenuItem::Status{StatusMark::problem, "Sign in", "Expired\nlong ago", std::nullopt,
                          act("Sign in now")},
         EntryRole::statusAction, "Sign in now\nSign in", 4, true, "Sign in now", std::nullopt,
         "Sign in\nExpired\nlong ago\nSign in now"},
        {"status with a disabled action",
         MenuItem::Status{StatusMark::ok, "Ok", std::nullopt, std::nullopt, act("Go", false)},
         EntryRole::statusAction, "Go\nOk", 2, false, "Go", std::nullopt, "Ok\nGo"},
        {"status with both",
         MenuItem::Status{StatusMark::warn, "Stale", "Old", dismissAct(), act("Repair")},
         EntryRole::repair, "Repair\nStale", 0, true, "Repair", "Hide", std::nullopt},
        {"status with dismiss only",
         MenuItem::Status{StatusMark::warn, "Stale", std::nullopt, dismissAct(), std::nullopt},
         EntryRole::dismissible, "status:Stale", 0, true, "Hide", std::nullopt, "Hide"},
        {"plain status",
         MenuItem::Status{StatusMark::ok, "Fine", std::nullopt, std::nullopt, std::nullopt},
         EntryRole::hostedStatus, "status", 0, false, std::nullopt, std::nullopt, std::nullopt},
        {"connection with action",
         MenuItem::Connection{ConnectionMark::ok, "GitHub", "ok", std::nullopt, act("Reconnect")},
         EntryRole::statusAction, "Reconnect\nGitHub: ok", 2, true, "Reconnect", std::nullopt,
         "GitHub: ok\nReconnect"},
        {"connection with both",
         MenuItem::Connection{ConnectionMark::warn, "Linear", "slow", dismissAct(),
                              act("Fix", false)},
         EntryRole::repair, "Fix\nLinear: slow", 0, false, "Fix", "Hide", std::nullopt},
        {"connection with dismiss only",
         MenuItem::Connection{ConnectionMark::muted, "Jira", "off", dismissAct(), std::nullopt},
         EntryRole::dismissible, "connection:Jira", 0, true, "Hide", std::nullopt, "Hide"},
        {"plain connection",
         MenuItem::Connection{ConnectionMark::ok, "GitHub", "ok", std::nullopt, std::nullopt},
         EntryRole::hostedConnection, "connection", 0, false, std::nullopt, std::nullopt,
         std::nullopt},
        {"header", MenuItem::Header{"Hearthmill", "sub", "trail"}, EntryRole::header, "header", 0,
         false, std::nullopt, std::nullopt, std::nullopt},
        {"section", MenuItem::Section{"Agents"}, EntryRole::section, "section", 0, false,
         std::nullopt, std::nullopt, std::nullopt},
        {"action", MenuItem::Action{act("Sync", false)}, EntryRole::action, "Sync", 0, false,
         "Sync", std::nullopt, "Sync"},
        {"agent with harness", MenuItem::Agent{agentRow(act("Open in Claude"), act("Fix it"))},
         EntryRole::agent, "s-1", 0, true, "Open in Claude", "Fix it", "Fix it"},
        // No agent row is ever disabled, whatever its actions say.
        {"agent without harness", MenuItem::Agent{agentRow(std::nullopt, act("Fix it", false))},
         EntryRole::agent, "s-1", 0, true, "Fix it", std::nullopt, "Fix it"},
        {"separator", MenuItem::Separator{}, EntryRole::separator, "", 0, true, std::nullopt,
         std::nullopt, std::nullopt},
        {"submenu", MenuItem::Submenu{"Advanced", {}}, EntryRole::submenu, "Advanced", 0, true,
         std::nullopt, std::nullopt, "Advanced"},
    };
    for (const auto& c : cases) {
        // After another entry, since a level never starts with a separator.
        const MenuLayout layout = layoutOf({MenuItem::Section{"Before"}, c.item});
        // at() throws if the item produced no entry, so a missing row fails the test instead of
        // reading past the end.
        const LayoutEntry& e = layout.entries.at(1);
        EXPECT_EQ(e.role, c.role) << c.name;
        EXPECT_EQ(e.identity, c.identity) << c.name;
        EXPECT_EQ(e.lineCount, c.lineCount) << c.name;
        EXPECT_EQ(e.enabled, c.enabled) << c.name;
        // Compared as optionals, so an action that should be absent is checked as strictly as a
        // title that should match.
        EXPECT_EQ(e.primary ? std::optional(e.primary->title) : std::nullopt, c.primary) << c.name;
        EXPECT_EQ(e.secondary ? std::optional(e.secondary->title) : std::nullopt, c.secondary)
            << c.name;
        EXPECT_EQ(e.toolTip, c.toolTip) << c.name;
    }
}

TEST(MenuLayout, RowsCarryTheTextsTheirViewsDraw) {
    const MenuLayout layout = layoutOf({
        MenuItem::Status{StatusMark::problem, "Sign in", "Expired\nlong ago", std::nullopt,
                         act("Sign in now")},
        MenuItem::Status{StatusMark::warn, "Stale", "Old", dismissAct(), act("Repair")},
        MenuItem::Connection{ConnectionMark::ok, "GitHub", "ok", std::nullopt, act("Reconnect")},
        MenuItem::Agent{agentRow(act("Open"), act("Fix it"), "working")},
        MenuItem::Agent{agentRow(act("Open"), act("Fix it"), "working", "Thinking")},
        MenuItem::Agent{agentRow(act("Open"), act("Fix it"), "idle")},
    });
    const auto& e = layout.entries;
    // The action's title is left out here, although lineCount includes it.
    EXPECT_EQ(e[0].detailLines, (std::vector<std::string>{"Sign in", "Expired", "long ago"}));
    // The last field is the word for a screen reader. It is empty for an ok mark, as the next mark
    // check shows.
    EXPECT_EQ(e[0].mark, (LayoutMark{"!", MarkColor::red, "Problem"}));
    EXPECT_EQ(e[1].detailLines, (std::vector<std::string>{"Stale", "Old"}));
    EXPECT_EQ(e[2].detailLines, (std::vector<std::string>{"GitHub: ok"}));
    EXPECT_EQ(e[2].mark, (LayoutMark{"\u2713", MarkColor::green, ""}));
    // A label that is given wins over the status: "working" alone reads "Working", but with
    // "Thinking" it reads "Thinking". "idle" without a label shows nothing at all.
    EXPECT_EQ(e[3].statusLabel, "Working");
    EXPECT_TRUE(e[3].working);
    EXPECT_EQ(e[4].statusLabel, "Thinking");
    EXPECT_EQ(e[5].statusLabel, std::nullopt);
    EXPECT_FALSE(e[5].working);
}

TEST(MenuLayout, TabsShowAsSpacesInEveryText) {
    MenuAction badged("Re\tsume", MenuVerb::Run{{"r"}}, std::nullopt, std::string("paused"));
    // Every text that reaches an entry has a tab in it, so a field that skips the replacement
    // shows up either in its own check or in the search through the printed menu at the end.
    const MenuLayout layout = layoutOf({
        MenuItem::Header{"A\tB", "c\td", "e\tf"},
        MenuItem::Action{badged},
        MenuItem::Status{StatusMark::ok, "S\tT", "u\tv", std::nullopt, act("G\to")},
        MenuItem::Connection{ConnectionMark::ok, "N\tm", "s\tt", std::nullopt, std::nullopt},
        MenuItem::Agent{agentRow(act("H\ta"), act("T\ti"), std::nullopt, "L\tb")},
    });
    const auto& e = layout.entries;
    EXPECT_EQ(e[0].title, "A B");
    EXPECT_EQ(e[0].subtitle, "c d");
    EXPECT_EQ(e[0].trailing, "e f");
    EXPECT_EQ(e[1].title, "Re sume");
    EXPECT_TRUE(e[1].paused);
    EXPECT_EQ(e[2].primary->title, "G o");
    // The identity is built from the cleaned texts, so it holds no tabs either.
    EXPECT_EQ(e[2].identity, "G o\nS T");
    EXPECT_EQ(e[2].detailLines, (std::vector<std::string>{"S T", "u v"}));
    EXPECT_EQ(e[3].title, "N m");
    EXPECT_EQ(e[3].state, "s t");
    // An agent's title comes from its task action, not from the harness action, which is checked
    // as the primary one below.
    EXPECT_EQ(e[4].title, "T i");
    EXPECT_EQ(e[4].statusLabel, "L b");
    EXPECT_EQ(e[4].primary->title, "H a");
    EXPECT_EQ(menuAsText(layout).find('\t'), std::string::npos);
}

TEST(MenuLayout, CheckingTurnsTopLevelStatusesIntoSpinnersOnly) {
    const MenuItem status =
        MenuItem::Status{StatusMark::muted, "Connecting", std::nullopt, dismissAct(), act("Copy")};
    // The same status stands at the top level and inside a submenu, so any difference between the
    // two entries comes from the level alone.
    const MenuLayout layout = layoutOf({status, MenuItem::Submenu{"Sub", {status}}}, true);
    const LayoutEntry& top = layout.entries[0];
    EXPECT_EQ(top.role, EntryRole::hostedStatus);
    EXPECT_TRUE(top.checking);
    // While checking, the row has no action to run, even though the item carries both a copy and a
    // dismiss action.
    EXPECT_FALSE(top.primary);
    EXPECT_FALSE(top.enabled);
    const LayoutEntry& nested = layout.entries[1].children[0];
    // Inside the submenu the checking flag has no effect, and the two actions make the usual
    // repair entry.
    EXPECT_EQ(nested.role, EntryRole::repair);
    EXPECT_FALSE(nested.checking);
}

TEST(MenuLayout, FailedUpdateAddsItsLogEntryOnlyAtTheTopLevel) {
    CliUpdate failed;
    failed.phase = CliUpdate::Phase::failed;
    failed.installedVersion = "1.4.2";
    failed.logPath = "/tmp/u.log";
    // Copied from the failed update, so it has a log path too. That no log entry follows it shows
    // that the phase decides, not the path.
    CliUpdate installing = failed;
    installing.phase = CliUpdate::Phase::installing;
    installing.target = "1.5.0";
    const MenuLayout layout = layoutOf({MenuItem::Update{failed}, MenuItem::Update{installing},
                                        MenuItem::Submenu{"Sub", {MenuItem::Update{failed}}}});
    const auto& e = layout.entries;
    // The failed update takes two entries, so the installing one is at index 2 and the submenu at
    // 3. The check guards the indexing below.
    ASSERT_GE(e.size(), 4u);
    EXPECT_EQ(e[0].role, EntryRole::updateNotice);
    EXPECT_TRUE(e[0].enabled);
    EXPECT_EQ(e[0].primary->title, failed.actionTitle());
    EXPECT_EQ(e[1].role, EntryRole::updateLog);
    // Compares the whole action, so the log path in its verb is checked along with the title.
    EXPECT_EQ(e[1].primary, MenuAction("View update log", MenuVerb::File{"/tmp/u.log"}));
    EXPECT_EQ(e[2].role, EntryRole::updateNotice);
    EXPECT_FALSE(e[2].enabled);
    EXPECT_FALSE(e[2].primary);
    EXPECT_EQ(e[2].toolTip, e[2].title + " " + *e[2].subtitle);
    // One child only: the nested failed update has its notice but no log entry.
    ASSERT_EQ(e[3].children.size(), 1u);
    EXPECT_EQ(e[3].children[0].role, EntryRole::updateNotice);
}

// Looks at one level only; the children of a submenu need a call of their own.
std::vector<EntryRole> roles(const std::vector<LayoutEntry>& entries) {
    std::vector<EntryRole> out;
    for (const auto& e : entries) {
        out.push_back(e.role);
    }
    return out;
}

TEST(MenuLayout, AppEntriesCloseTheMenuOrTheMoreSubmenu) {
    using R = EntryRole;
    // The same four entries in the same order close whichever level holds them, so the
    // expectations below reuse this list.
    const std::vector<R> app = {R::launchAtLogin, R::separator, R::about, R::quit};
    MenuContent content;
    content.displayName = "Hearthmill Staging";
    content.launchAtLogin = true;
    content.items = {MenuItem::Section{"A"}};

    MenuLayout plain = layoutMenu(content);
    // The layout itself puts a separator between the items and the app's entries. That places the
    // toggle at index 2, About at 4 and Quit at 5.
    std::vector<R> expected = {R::section, R::separator};
    expected.insert(expected.end(), app.begin(), app.end());
    EXPECT_EQ(roles(plain.entries), expected);
    EXPECT_TRUE(plain.entries[2].checked);
    EXPECT_EQ(plain.entries[4].title, "About Hearthmill Staging");
    EXPECT_EQ(plain.entries[5].title, "Quit Hearthmill Staging");

    // An empty "more" still gives "More", holding only the app entries.
    content.more = std::vector<MenuItem>{};
    MenuLayout empty = layoutMenu(content);
    // Once "More" exists the top level holds no app entries, and no separator is put before the
    // submenu.
    EXPECT_EQ(roles(empty.entries), (std::vector<R>{R::section, R::submenu}));
    EXPECT_EQ(empty.entries[1].title, "More");
    // With no items ahead of them the app entries start at once, without a leading separator.
    EXPECT_EQ(roles(empty.entries[1].children), app);

    content.more = std::vector<MenuItem>{MenuItem::Action{act("Open")}};
    MenuLayout more = layoutMenu(content);
    // As soon as "More" has an item of its own, a separator divides it from the app entries.
    expected = {R::action, R::separator};
    expected.insert(expected.end(), app.begin(), app.end());
    EXPECT_EQ(roles(more.entries[1].children), expected);
}

// The entries of one menu level holding `items`: the top level, a submenu or
// "More".
enum class Level { top, submenu, more };

// Each branch lays out a fresh content and returns a copy of the entries, because the layout they
// belong to is gone after the return statement. The submenu is the first top-level entry, and
// "More" is the last.
std::vector<LayoutEntry> levelOf(Level level, std::vector<MenuItem> items) {
    MenuContent content;
    content.displayName = "Hearthmill";
    switch (level) {
    case Level::top:
        content.items = std::move(items);
        return layoutMenu(content).entries;
    case Level::submenu:
        content.items = {MenuItem::Submenu{"Sub", std::move(items)}};
        return layoutMenu(content).entries.front().children;
    case Level::more:
        content.more = std::move(items);
        return layoutMenu(content).entries.back().children;
    }
    // Not reached for the three levels above; it gives the function a value to return after the
    // switch.
    return {};
}

TEST(MenuLayout, EachLevelShowsAtMostFiveHundredItemsThenCountsTheRest) {
    struct Case {
        std::size_t items;
        std::optional<std::string> notShown;
    };
    // The sizes sit on both sides of the limit: 500 needs no count, 501 leaves one item and takes
    // the singular, 502 takes the plural, and 20000 leaves 19500.
    for (const Case& c :
         {Case{1, std::nullopt}, Case{500, std::nullopt}, Case{501, "1 more item not shown"},
          Case{502, "2 more items not shown"}, Case{20'000, "19500 more items not shown"}}) {
        for (Level level : {Level::top, Level::submenu, Level::more}) {
            const std::vector<LayoutEntry> entries =
                levelOf(level, std::vector<MenuItem>(c.items, MenuItem::Action{act("Item")}));
            const std::size_t shownCount = std::min<std::size_t>(c.items, 500);
            // A submenu holds its items alone; the other levels go on with
            // the app's own entries.
            const std::size_t expected =
                shownCount + (c.notShown ? 1 : 0) + (level == Level::submenu ? 0 : 1);
            // Makes the indexing below valid. For 501 items at the top level this is 500 shown,
            // one count row and at least one entry after it, 502 in all; in a submenu it is 501.
            ASSERT_GE(entries.size(), expected) << c.items;
            for (std::size_t i = 0; i < shownCount; ++i) {
                // Stops at the first wrong entry instead of reporting up to 500 of them.
                ASSERT_EQ(entries[i].title, "Item") << c.items << " at " << i;
            }
            if (c.notShown) {
                const LayoutEntry& count = entries[shownCount];
                EXPECT_EQ(count.title, *c.notShown);
                // The count is plain information: it cannot be clicked and offers no action to
                // reach the hidden items.
                EXPECT_FALSE(count.enabled);
                EXPECT_FALSE(count.primary);
            }
            if (level == Level::submenu) {
                EXPECT_EQ(entries.size(), expected);
            } else {
                // The entry right after the shown items, or after their count, must belong to the
                // app, so no extra item slips in past the limit.
                EXPECT_NE(entries[expected - 1].title, "Item");
            }
            // The app's own entries still close the menu.
            if (level != Level::submenu) {
                EXPECT_EQ(entries.back().role, EntryRole::quit);
            }
        }
    }
}

// A separator stands only between two entries, at every level, however the
// items and the app's own entries meet.
TEST(MenuLayout, SeparatorsNeverLeadFollowEachOtherOrEndALevel) {
    const MenuItem sep = MenuItem::Separator{};
    const MenuItem a = MenuItem::Section{"A"};
    const MenuItem b = MenuItem::Section{"B"};
    const std::string app = "action: Launch at Login\n---\naction: About H\naction: Quit H\n";
    // The same entries as `app`, indented by two spaces as the printer shows a submenu's children.
    const std::string moreApp =
        "  action: Launch at Login\n  ---\n  action: About H\n  action: Quit H\n";
    struct Case {
        const char* name;
        std::vector<MenuItem> items;
        std::optional<std::vector<MenuItem>> more;
        std::string printed;
    };
    // In the first case the leading separator goes and the doubled one becomes one, while the
    // trailing one stays because the app entries follow it. In a submenu nothing follows, so there
    // the trailing one goes as well. Separators on their own leave only the app entries, and the
    // one before "More" survives because "More" is itself an entry.
    const std::vector<Case> cases = {
        {"leading and doubled",
         {sep, a, sep, sep, b, sep},
         std::nullopt,
         "section: A\n---\nsection: B\n---\n" + app},
        {"only separators", {sep, sep}, std::nullopt, app},
        {"before More",
         {a, sep, sep},
         std::vector<MenuItem>{},
         "section: A\n---\nsubmenu: More\n" + moreApp},
        {"More ending in one",
         {},
         std::vector<MenuItem>{sep, b, sep, sep},
         "submenu: More\n  section: B\n  ---\n" + moreApp},
        {"More of a separator alone", {}, std::vector<MenuItem>{sep}, "submenu: More\n" + moreApp},
        {"submenu",
         {MenuItem::Submenu{"S", {sep, a, sep, sep, b, sep}}, a},
         std::nullopt,
         "submenu: S\n  section: A\n  ---\n  section: B\nsection: A\n---\n" + app},
    };
    for (const Case& c : cases) {
        MenuContent content;
        content.displayName = "H";
        content.items = c.items;
        content.more = c.more;
        // Comparing the printed text checks order, nesting and separators at once, at both levels.
        EXPECT_EQ(menuAsText(layoutMenu(content)), c.printed) << c.name;
    }
}

TEST(MenuLayout, IdentitiesTellWhichRowsCanBeRewrittenInPlace) {
    // Title and action are fixed, so two of these rows have equal identity strings and can differ
    // only in their detail.
    const auto status = [](std::optional<std::string> detail) {
        return MenuItem::Status{StatusMark::ok, "Sync", std::move(detail), std::nullopt,
                                act("Resync")};
    };
    const auto agent = [](std::string id, std::optional<std::string> state) {
        AgentRow row = agentRow(act("Open"), act("Task"), std::move(state));
        // Replaces the fixed id from agentRow(), which would make every agent look like the same
        // row.
        row.id = std::move(id);
        return MenuItem::Agent{row};
    };
    struct Case {
        const char* name;
        std::vector<MenuItem> before;
        std::vector<MenuItem> after;
        bool same;
    };
    // An entry can be rewritten when its role, identity and line count stay the same. Going from
    // "a" to "a\nb" keeps the identity "Resync\nSync" but raises the line count from 3 to 4, so
    // the row no longer fits. An action is identified by its title, so renaming it makes another
    // row while disabling it does not. A header and a section with the same text differ in role.
    const std::vector<Case> cases = {
        {"same detail line count", {status("a")}, {status("b")}, true},
        {"more detail lines", {status("a")}, {status("a\nb")}, false},
        {"agent status changes", {agent("1", "working")}, {agent("1", "idle")}, true},
        {"another agent", {agent("1", "working")}, {agent("2", "working")}, false},
        {"renamed action", {MenuItem::Action{act("A")}}, {MenuItem::Action{act("B")}}, false},
        {"disabled action",
         {MenuItem::Action{act("A")}},
         {MenuItem::Action{act("A", false)}},
         true},
        {"header text", {MenuItem::Header{"A", {}, {}}}, {MenuItem::Header{"B", "s", {}}}, true},
        {"header to section", {MenuItem::Header{"A", {}, {}}}, {MenuItem::Section{"A"}}, false},
        {"one more entry",
         {MenuItem::Section{"A"}},
         {MenuItem::Section{"A"}, MenuItem::Section{"B"}},
         false},
    };
    for (const auto& c : cases) {
        // Both layouts end with the same app entries, so only the items under test can make the
        // answer differ.
        EXPECT_EQ(sameIdentities(layoutOf(c.before).entries, layoutOf(c.after).entries), c.same)
            << c.name;
    }
}

} // namespace
} // namespace hearthmill
