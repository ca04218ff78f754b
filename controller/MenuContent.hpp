#pragma once

// What the status menu shows, as a value: the list the layout turns into
// entries.

#include <optional>
#include <string>
#include <vector>

#include "core/AppState.hpp"
#include "core/MenuModel.hpp"

namespace hearthmill {

struct MenuContent {
    std::vector<MenuItem> items;
    // Present: a "More" submenu holding these, as the last top-level entry.
    std::optional<std::vector<MenuItem>> more;
    // Status rows are drawn as still checking.
    bool checking = false;
    // The application's own entries after the items.
    bool launchAtLogin = false;
    std::string displayName;

    bool operator==(const MenuContent&) const = default;
};

} // namespace hearthmill
