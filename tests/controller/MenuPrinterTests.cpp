// The --print-menu text: the documented line for every kind of entry.
#include <gtest/gtest.h>

#include "controller/MenuLayout.hpp"
#include "controller/MenuPrinter.hpp"

namespace hearthmill {
namespace {

// One entry of nearly each kind goes through layoutMenu and menuAsText, and the whole text is
// compared at once, so a changed label, mark, separator or indent in either step fails here.
TEST(MenuPrinter, EveryKindOfEntryPrintsItsDocumentedLine) {
    CliUpdate failed;
    failed.phase = CliUpdate::Phase::failed;
    failed.installedVersion = "1.4.2";
    failed.detail = "The command failed.";
    failed.logPath = "/tmp/u.log";
    // A copy of the failed update, so it still carries the failure detail and the log path. The
    // expected text shows neither for it: only the phase decides which of them are printed.
    CliUpdate installing = failed;
    installing.phase = CliUpdate::Phase::installing;
    installing.target = "1.5.0";

    // Used twice below, as a connection's action and as an entry of its own; both must end in
    // "[disabled]".
    MenuAction disabled("Sync", MenuVerb::Run{{"sync"}});
    disabled.isEnabled = false;
    // The row takes its title from the last action, "Fix the test", and prints the phase "working"
    // as "Working". "Open in Hearthmill" is that last action's printed label, not text from this
    // data.
    AgentRow agent{"s-1",
                   "claude",
                   std::string("working"),
                   std::nullopt,
                   MenuAction("Open in Claude", MenuVerb::Url{"https://x"}),
                   MenuAction("Fix the test", MenuVerb::Url{"https://y"})};

    MenuContent content;
    content.displayName = "Hearthmill Staging";
    content.launchAtLogin = true;
    content.items = {
        MenuItem::Header{"Hearthmill", "2 working", "demo"},
        MenuItem::Section{"Agents"},
        MenuItem::Agent{agent},
        MenuItem::Status{StatusMark::ok, "All good", std::nullopt, std::nullopt, std::nullopt},
        MenuItem::Status{StatusMark::problem, "Sign in", std::string("Expired\nyesterday"),
                         MenuAction("Hide", MenuVerb::DismissRun{}),
                         MenuAction("Sign in", MenuVerb::Run{{"login"}})},
        MenuItem::Connection{ConnectionMark::ok, "GitHub", "connected", std::nullopt, std::nullopt},
        MenuItem::Connection{ConnectionMark::warn, "Linear", "slow", std::nullopt, disabled},
        MenuItem::Update{failed},
        MenuItem::Action{
            MenuAction("Resume", MenuVerb::Run{{"resume"}}, std::nullopt, std::string("paused"))},
        MenuItem::Action{disabled},
        MenuItem::Separator{},
        MenuItem::Submenu{"Advanced",
                          {MenuItem::Update{installing},
                           MenuItem::Status{StatusMark::paused, "Paused", std::nullopt,
                                            std::nullopt, std::nullopt}}},
    };
    // Present but empty, which is enough to gather the standing entries under "More". The next
    // test leaves it unset and gets the same entries at the top level.
    content.more = std::vector<MenuItem>{};

    // The line break in "Expired\nyesterday" must come out as a space, since each entry owns one
    // line. The dismiss action shrinks to "[x]", and each submenu level indents by two spaces.
    EXPECT_EQ(menuAsText(layoutMenu(content)),
              "header: Hearthmill | 2 working | demo\n"
              "section: Agents\n"
              "agent [claude]: Fix the test | Working -> Open in Claude / Open in Hearthmill\n"
              "status \u25CF All good\n"
              "status ! Sign in | Expired yesterday -> Sign in [x]\n"
              "connection \u2713 GitHub: connected\n"
              "connection ! Linear: slow -> Sync [disabled]\n"
              "update: CLI update failed. Retry? | The command failed. -> Retry update\n"
              "action: View update log\n"
              "action: [paused] Resume\n"
              "action: Sync [disabled]\n"
              "---\n"
              "submenu: Advanced\n"
              "  update: Hearthmill CLI 1.5.0 is available. | Updating CLI\u2026 [disabled]\n"
              "  status \u2016 Paused\n"
              "submenu: More\n"
              "  action: Launch at Login [on]\n"
              "  ---\n"
              "  action: About Hearthmill Staging\n"
              "  action: Quit Hearthmill Staging\n");
}

TEST(MenuPrinter, CheckingStatusRowsShowTheSpinnerAndNoAction) {
    MenuContent content;
    content.displayName = "Hearthmill";
    content.checking = true;
    // The row has a Copy action, yet the expected line has no "->" part: while checking, the
    // spinner text takes the place of the mark and the action is left out.
    content.items = {MenuItem::Status{StatusMark::muted, "Connecting to the Hearthmill CLI\u2026",
                                      std::nullopt, std::nullopt,
                                      MenuAction("Copy", MenuVerb::Copy{"x"})}};
    EXPECT_EQ(menuAsText(layoutMenu(content)),
              "status (checking) Connecting to the Hearthmill CLI\u2026\n"
              "---\n"
              "action: Launch at Login\n"
              "---\n"
              "action: About Hearthmill\n"
              "action: Quit Hearthmill\n");
}

} // namespace
} // namespace hearthmill
