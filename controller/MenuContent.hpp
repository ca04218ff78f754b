#pragma once

// What the status menu shows, as a value: the list the layout turns into
// entries.

#include <cstddef>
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
    // Items that follow those listed and are only counted: a level shows at
    // most so many, so the rest of a huge payload is never copied here.
    std::size_t itemsLeftOut = 0;
    std::size_t moreLeftOut = 0;
    // Status rows are drawn as still checking.
    bool checking = false;
    // The application's own entries after the items.
    bool launchAtLogin = false;
    std::string displayName;

    bool operator==(const MenuContent&) const = default;
};

} // namespace hearthmill
