#pragma once

// The status item as the controller drives it: its icon and its menu, drawn
// from the layout the controller computes once per render. The tray and the
// headless recorder implement it. Main thread only.

#include <functional>

#include "controller/MenuLayout.hpp"
#include "core/AppState.hpp"

namespace hearthmill {

class MenuPresenter {
  public:
    virtual ~MenuPresenter() = default;
    virtual void renderIcon(IconState state) = 0;
    // By value: a presenter that keeps the layout takes it over.
    virtual void showMenu(MenuLayout layout) = 0;
    // The same menu as showMenu(layOut()), laid out only when it is to be
    // seen, at most once: a presenter whose menu is closed keeps `layOut`
    // until it opens, so a refresh nobody looks at lays nothing out.
    // By value, as a presenter that waits keeps it.
    // NOLINTNEXTLINE(performance-unnecessary-value-param)
    virtual void showMenuWhenSeen(std::function<MenuLayout()> layOut) { showMenu(layOut()); }
    // Opens the menu as a click on the status item would (after a CLI
    // update starts, so its progress is seen).
    virtual void openMenu() = 0;
};

} // namespace hearthmill
