#pragma once

#include <optional>

#include "core/ActionRunState.hpp"
#include "core/AppState.hpp"
#include "core/CliUpdatePresentation.hpp"
#include "core/MenuModel.hpp"

namespace hearthmill {

// What the status icon shows: the application state's icon, turned to
// attention by a failed foreground command or a failed CLI update. The CLI
// update's own run (`updateAction`) fails through the update presentation,
// not as a command, and a running command leaves the icon as it is.
IconState statusIconState(const AppMenuState& state, const std::optional<ActionRunState>& run,
                          const std::optional<MenuAction>& updateAction,
                          const CliUpdatePresentation& update);

} // namespace hearthmill
