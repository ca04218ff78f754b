#pragma once

// What the status menu shows for the controller's facts: the baked entries
// or the payload's items, with the run rows, the update row and the logging
// row, dimmed while a command runs.

#include <optional>
#include <string>

#include "controller/MenuContent.hpp"
#include "core/ActionRunState.hpp"
#include "core/AppState.hpp"
#include "core/CliUpdatePresentation.hpp"
#include "core/MenuModel.hpp"
#include "core/Time.hpp"

namespace hearthmill {

// Everything the menu is built from; the controller rebuilds the menu when
// these change.
struct MenuFacts {
    AppMenuState state;
    std::optional<ActionRunState> actionState;
    // The action that started the last CLI update: its run shows in the
    // update row, not as run rows.
    std::optional<MenuAction> updateAction;
    CliUpdatePresentation updatePresentation;
    bool loggingFailure = false;
    bool launchAtLogin = false;

    bool operator==(const MenuFacts&) const = default;
};

// `now` words the age of a stale payload.
MenuContent menuContentFor(const MenuFacts& facts, const std::string& displayName, Instant now);

// Keeps of a decoded payload only the items a menu level can show and
// counts the rest: the menu reads the same, and a huge payload is not held.
void keepOnlyShowable(MenuPayload& payload);

} // namespace hearthmill
