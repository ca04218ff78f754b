/*
 * Checks how an ActionRunState turns a running or failed menu action into rows, and how it
 * rewrites an existing menu meanwhile. The first test compares items() with the exact row list for
 * combinations of phase and verb. The second passes one menu through presenting() and compares the
 * result with a hand-built copy in which whatever would start another command is dimmed. Both draw
 * on the constant actions at the top, whose verbs decide which rows and changes are expected.
 */
#include "core/ActionRunState.hpp"

#include <gtest/gtest.h>

namespace hearthmill {
namespace {

// The last argument differs from the verb's command on purpose of comparison: the failed rows
// below expect "sync --all" in the terminal, so the command must come from the verb.
const MenuAction runAction("Sync now", MenuVerb::Run{{"sync", "--all"}}, Argv{"click", "sync"});
// The background command and the fallback differ, so a failed run that offered plain "reindex" in
// the terminal instead of "reindex --interactive" would not match.
const MenuAction backgroundWithFallback(
    "Reindex",
    MenuVerb::Background{BackgroundAction{{"reindex"}, "Reindexing\u2026", "3 of 10 projects"},
                         Argv{"reindex", "--interactive"}});
// With no fallback command there is nothing to continue in a terminal, so a failure leaves just
// Retry and Dismiss.
const MenuAction backgroundAlone("Prune",
                                 MenuVerb::Background{BackgroundAction{{"prune"}, "Pruning", ""},
                                                      std::nullopt});
const MenuAction terminalAction("Open shell", MenuVerb::Terminal{{"shell"}});
const MenuAction copyAction("Copy id", MenuVerb::Copy{"abc"});

// Leaves both action slots empty, so a generated status row that carried an action would not
// compare equal.
MenuItem status(StatusMark mark, std::string title, std::optional<std::string> subtitle) {
    return MenuItem::Status{mark, std::move(title), std::move(subtitle), std::nullopt,
                            std::nullopt};
}
MenuItem action(std::string title, MenuVerb verb) {
    return MenuItem::Action{MenuAction(std::move(title), std::move(verb))};
}

TEST(ActionRunState, RowsForEachPhaseAndVerb) {
    const auto retry = action("Retry", MenuVerb::RetryRun{});
    const auto dismiss = action("Dismiss", MenuVerb::DismissRun{});
    const MenuItem separator = MenuItem::Separator{};
    // Handed to failed() and expected back unchanged as the subtitle of the problem row.
    const std::string msg = "The command didn't finish successfully (exit 3). Retry or continue "
                            "in Terminal for details.";
    struct Case {
        const char* name;
        ActionRunState state;
        std::vector<MenuItem> rows;
    };
    // Row order and the closing separator are part of the expectation. A failed terminal action
    // gets no Continue row, while a running background action shows its own progress texts and a
    // Cancel row; a running Run verb has neither.
    const Case cases[] = {
        {"failed run",
         ActionRunState::failed(runAction, msg),
         {status(StatusMark::problem, "Couldn't finish: Sync now", msg), retry,
          action("Continue in Terminal\u2026", MenuVerb::Terminal{{"sync", "--all"}}), dismiss,
          separator}},
        {"failed background with fallback",
         ActionRunState::failed(backgroundWithFallback, msg),
         {status(StatusMark::problem, "Couldn't finish: Reindex", msg), retry,
          action("Continue in Terminal\u2026", MenuVerb::Terminal{{"reindex", "--interactive"}}),
          dismiss, separator}},
        {"failed background alone",
         ActionRunState::failed(backgroundAlone, msg),
         {status(StatusMark::problem, "Couldn't finish: Prune", msg), retry, dismiss, separator}},
        {"failed terminal",
         ActionRunState::failed(terminalAction, msg),
         {status(StatusMark::problem, "Couldn't finish: Open shell", msg), retry, dismiss,
          separator}},
        {"running background",
         ActionRunState::running(backgroundWithFallback),
         {status(StatusMark::muted, "Reindexing\u2026", "3 of 10 projects"),
          action("Cancel", MenuVerb::CancelRun{}), separator}},
        {"running run",
         ActionRunState::running(runAction),
         {status(StatusMark::muted, "Running: Sync now", std::nullopt), separator}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.state.items(), c.rows) << c.name;
    }
    EXPECT_TRUE(ActionRunState::running(runAction).isRunning());
    EXPECT_FALSE(ActionRunState::failed(runAction, "x").isRunning());
}

TEST(ActionRunState, RunningCommandDimsWhatWouldStartAnother) {
    CliUpdate update;
    update.installedVersion = "1.4.2";
    update.target = "1.5.0";
    auto blocked = update;
    blocked.isBlocked = true;

    // Holds a runnable action, yet the agent row is expected to come through unchanged.
    AgentRow agent{"a1", "claude", "working", "Working", runAction, copyAction};
    // Takes the action by value, so the shared constants stay enabled for the other rows.
    auto disabled = [](MenuAction a) {
        a.isEnabled = false;
        return a;
    };
    // Carries two actions, of which just the second, the terminal one, is expected to be disabled;
    // the first stays as it was even though it runs a command.
    const MenuItem statusRow =
        MenuItem::Status{StatusMark::warn, "Sync paused", "x", runAction, terminalAction};
    const MenuItem statusRowDimmed =
        MenuItem::Status{StatusMark::warn, "Sync paused", "x", runAction, disabled(terminalAction)};
    // A copy action starts no command, so this row must survive untouched.
    const MenuItem statusRowPlain =
        MenuItem::Status{StatusMark::ok, "Fine", std::nullopt, std::nullopt, copyAction};
    const MenuItem connection = MenuItem::Connection{
        ConnectionMark::warn, "GitHub", "expired", std::nullopt,
        MenuAction("Reconnect",
                   MenuVerb::Background{BackgroundAction{{"login"}, "", ""}, std::nullopt})};
    const MenuItem connectionDimmed = MenuItem::Connection{
        ConnectionMark::warn, "GitHub", "expired", std::nullopt,
        disabled(MenuAction(
            "Reconnect", MenuVerb::Background{BackgroundAction{{"login"}, "", ""}, std::nullopt}))};
    // A standalone action row that would start a command is replaced by a muted status row: the
    // title stays, the reason becomes the subtitle and the verb is gone.
    const MenuItem busy = status(StatusMark::muted, "Sync now", "Another command is running");

    const std::vector<MenuItem> menu = {
        MenuItem::Header{"Hearthmill", "2 agents", std::nullopt},
        MenuItem::Section{"Agents"},
        MenuItem::Agent{agent},
        MenuItem::Update{update},
        statusRow,
        statusRowPlain,
        connection,
        MenuItem::Action{runAction},
        MenuItem::Action{copyAction},
        MenuItem::Submenu{"More",
                          {MenuItem::Action{terminalAction}, MenuItem::Action{copyAction},
                           MenuItem::Submenu{"Deeper", {MenuItem::Update{update}}}}},
        MenuItem::Separator{},
    };
    // Must match menu position by position. The nested submenus show that the rewrite recurses:
    // the update two levels down is blocked just like the top-level one.
    const std::vector<MenuItem> dimmed = {
        MenuItem::Header{"Hearthmill", "2 agents", std::nullopt},
        MenuItem::Section{"Agents"},
        MenuItem::Agent{agent},
        MenuItem::Update{blocked},
        statusRowDimmed,
        statusRowPlain,
        connectionDimmed,
        busy,
        MenuItem::Action{copyAction},
        MenuItem::Submenu{"More",
                          {status(StatusMark::muted, "Open shell", "Another command is running"),
                           MenuItem::Action{copyAction},
                           MenuItem::Submenu{"Deeper", {MenuItem::Update{blocked}}}}},
        MenuItem::Separator{},
    };
    EXPECT_EQ(ActionRunState::running(runAction).presenting(menu), dimmed);
    // After a failure no command is in progress, so the menu must come back unchanged.
    EXPECT_EQ(ActionRunState::failed(runAction, "x").presenting(menu), menu);
    // The two texts differ only in the final full stop.
    EXPECT_EQ(blocked.actionTitle(), "Another command is running");
    EXPECT_EQ(blocked.subtitle(), "Another command is running.");
}

} // namespace
} // namespace hearthmill
