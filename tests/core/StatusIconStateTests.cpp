/*
 * Checks how statusIconState picks an icon from four inputs: the menu state, the latest command
 * run if there is one, the update's own action and the update's presentation. Small helpers build
 * a fixed payload or update, each table row combines them, and one loop compares the result with
 * the expected icon. A failed command or a failed update presentation outranks the payload's icon,
 * while a command still running or an update still installing leaves that icon as it is.
 */
#include "core/StatusIconState.hpp"

#include <gtest/gtest.h>

namespace hearthmill {
namespace {

AppMenuState showing(std::optional<MenuIcon> icon) {
    MenuPayload p;
    p.appEnv = "production";
    p.cliVersion = "1.4.2";
    p.icon = icon;
    p.refreshSeconds = 30;
    return AppMenuState::Payload{p};
}

CliUpdate cliUpdate(CliUpdate::Phase phase) {
    CliUpdate update;
    update.phase = phase;
    update.target = "1.5.0";
    update.installedVersion = "1.4.2";
    update.run = {"hearthmill", "update"};
    return update;
}

CliUpdatePresentation updateIn(CliUpdate::Phase phase) {
    CliUpdatePresentation p;
    p.update = cliUpdate(phase);
    return p;
}

TEST(StatusIconState, FailuresTurnTheIconToAttentionButRunsAndTheUpdatesOwnRunDoNot) {
    const MenuAction command("Restart agent", MenuVerb::Run{{"hearthmill", "restart"}});
    // This same action goes to statusIconState for every row, which lets a failed run holding it
    // be told apart from a failed ordinary command. Such a run alone leaves the running icon in
    // place; only a presentation in the failed phase turns it to attention, so the update's
    // failure is judged in one place.
    const MenuAction update = cliUpdate(CliUpdate::Phase::available).action();
    struct Case {
        const char* name;
        AppMenuState state;
        std::optional<ActionRunState> run;
        CliUpdatePresentation presentation;
        IconState expected;
    };
    const std::vector<Case> cases = {
        {"payload's own icon", showing(MenuIcon::paused), std::nullopt, {}, IconState::paused},
        {"no payload", AppMenuState::Checking{}, std::nullopt, {}, IconState::unknown},
        {"failed command over running",
         showing(MenuIcon::running),
         ActionRunState::failed(command, "It exited with status 1."),
         {},
         IconState::attention},
        {"failed command before any payload",
         AppMenuState::CliNotFound{},
         ActionRunState::failed(command, "x"),
         {},
         IconState::attention},
        {"running command",
         showing(MenuIcon::paused),
         ActionRunState::running(command),
         {},
         IconState::paused},
        {"failed run of the update itself",
         showing(MenuIcon::running),
         ActionRunState::failed(update, "x"),
         {},
         IconState::running},
        {"failed update presentation", showing(MenuIcon::running), std::nullopt,
         updateIn(CliUpdate::Phase::failed), IconState::attention},
        {"update installing", showing(MenuIcon::running), std::nullopt,
         updateIn(CliUpdate::Phase::installing), IconState::running},
        {"update failed while its run is shown failed", showing(MenuIcon::paused),
         ActionRunState::failed(update, "x"), updateIn(CliUpdate::Phase::failed),
         IconState::attention},
    };
    for (const Case& c : cases) {
        // All rows share this assertion, so the row's name is what tells a failure apart.
        EXPECT_EQ(statusIconState(c.state, c.run, update, c.presentation), c.expected) << c.name;
    }
}

} // namespace
} // namespace hearthmill
