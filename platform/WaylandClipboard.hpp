#pragma once

#include <string>

namespace hearthmill::platform {

// Puts text on the clipboard of a Wayland desktop through wl-copy (Debian's
// wl-clipboard). A Wayland client may set the selection only with a recent
// input event of its own, which a tray app chosen from the panel's menu
// does not have: the compositor drops its request without a word. wl-copy
// sets it through the compositor's data-control protocol (or a surface of
// its own) and stays behind to serve it. The text goes through its standard
// input, never its command line.
struct WaylandClipboard {
    // True once wl-copy has taken the text: found on PATH, and exited 0
    // within `timeoutSeconds` (it forks to serve the text once the selection
    // is set). False otherwise, so the caller can try another way.
    static bool copy(const std::string& text, double timeoutSeconds = 1.0);
    static bool copy(const std::string& text, const std::string& program, double timeoutSeconds);
};

} // namespace hearthmill::platform
