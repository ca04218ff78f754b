/*
 * Picks the status icon, letting either kind of failure override the application state's own icon.
 * Any run present but no longer running counts as failed, since no outcome is checked here.
 */
#include "core/StatusIconState.hpp"

namespace hearthmill {

IconState statusIconState(const AppMenuState& state, const std::optional<ActionRunState>& run,
                          const std::optional<MenuAction>& updateAction,
                          const CliUpdatePresentation& update) {
    const bool commandFailed =
        run && !run->isRunning() && !(updateAction && run->action == *updateAction);
    const bool updateFailed = update.update && update.update->phase == CliUpdate::Phase::failed;
    if (commandFailed || updateFailed) {
        return IconState::attention;
    }
    return iconState(state);
}

} // namespace hearthmill
