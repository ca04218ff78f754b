#pragma once

// `--print-menu`: the launch poll, then the refresh that opening the menu
// performs, then the menu as the tray would show it, printed once.

#include <functional>
#include <memory>
#include <string>

#include "controller/AppDelegate.hpp"
#include "controller/EventLoop.hpp"

namespace hearthmill {

class MenuPrintout {
  public:
    // The printed menu and the exit status: 0 when the CLI's payload is
    // shown, 1 otherwise.
    using Finish = std::function<void(const std::string& text, int status)>;

    // Launches `delegate` (without the first-launch login item) and calls
    // `finish` once, on the main thread.
    static void start(const std::shared_ptr<AppDelegate>& delegate, EventLoop& loop, Finish finish);
};

} // namespace hearthmill
