#pragma once

// Which Qt platform plugin can open the session's display, decided before
// the application object exists: Qt aborts when the plugin it picks cannot
// start, so a Wayland session without Qt's Wayland support, or one whose
// display does not answer, would end the app without a word.

#include <optional>
#include <string>

namespace hearthmill {

// What was found about the session's displays.
struct DisplayFacts {
    std::string qpaPlatform;     // QT_QPA_PLATFORM (empty when unset)
    std::string sessionType;     // XDG_SESSION_TYPE
    std::string desktop;         // XDG_CURRENT_DESKTOP and XDG_SESSION_DESKTOP
    std::string waylandDisplay;  // WAYLAND_DISPLAY (or "socket" for WAYLAND_SOCKET)
    std::string xDisplay;        // DISPLAY
    bool waylandPlugin = false;  // Qt's wayland plugin is installed
    bool xcbPlugin = false;      // Qt's xcb plugin is installed
    bool waylandAnswers = false; // the Wayland display accepts a connection
    bool xAnswers = false;       // the X server accepts a connection
};

struct PlatformChoice {
    // The value to give QT_QPA_PLATFORM; none to leave Qt's choice alone.
    std::optional<std::string> platform;
    // When no plugin can open a display: one line saying what to install.
    std::optional<std::string> failure;

    bool operator==(const PlatformChoice&) const = default;
};

// Qt's own pick stands when it can start (and any QT_QPA_PLATFORM other
// than wayland or xcb is the user's to keep); otherwise wayland, then xcb,
// whichever can.
PlatformChoice choosePlatform(const DisplayFacts& facts);

// The facts of this process: its environment, Qt's plugin folders, and a
// connection tried to each display claimed.
DisplayFacts readDisplayFacts();

} // namespace hearthmill
