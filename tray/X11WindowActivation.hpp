#pragma once

#include <cstdint>

namespace hearthmill {

// Brings forward the X11 window that shows the process `pid` (its own, a
// descendant's, else the nearest ancestor's, see windowToBringForward):
// switches to the desktop it is on and asks the window manager to activate
// it through _NET_ACTIVE_WINDOW. False when no X display can be reached (a
// Wayland session without one), no window qualifies, or the window manager
// lists no clients. `display` defaults to $DISPLAY.
bool bringForwardOnX11(std::int32_t pid, const char* display = nullptr);

} // namespace hearthmill
