#pragma once

// What the status menu shows, as a value: the list the menu builder turns
// into entries, and the presentation interface the tray and the text printer
// implement.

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

// The status item: icon and menu. Main thread only.
class MenuPresenter {
  public:
    virtual ~MenuPresenter() = default;
    virtual void renderIcon(IconState state) = 0;
    virtual void showMenu(const MenuContent& content) = 0;
    // Opens the menu as a click on the status item would (after a CLI
    // update starts, so its progress is seen).
    virtual void openMenu() = 0;
};

// The menu as text, one entry per line, in the order the tray shows them;
// submenu entries indented two spaces per level. See the README for the
// format.
std::string printMenu(const MenuContent& content);

} // namespace hearthmill
