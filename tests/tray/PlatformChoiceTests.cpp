// Which Qt platform plugin the app starts with, from what the session has:
// Qt's own pick while it can start, else the other plugin, else one line
// naming what to install.
#include <gtest/gtest.h>

#include "tray/PlatformChoice.hpp"

namespace hearthmill {
namespace {

// A table of sessions is run through choosePlatform, and both halves of the answer are checked:
// the plugin to switch to and the failure line. This helper builds a baseline session, and the
// table's rows adjust single facts on a copy where the baseline does not fit. An empty platform
// with no failure leaves Qt's own pick alone, while an empty platform with a failure means nothing
// can start.
DisplayFacts session(const char* type, bool waylandPlugin, bool waylandAnswers, bool xAnswers) {
    DisplayFacts f;
    f.sessionType = type;
    // The name is set even when nothing answers on it, which is what the rows with a dead
    // WAYLAND_DISPLAY rely on.
    f.waylandDisplay = "wayland-1";
    f.waylandPlugin = waylandPlugin;
    f.waylandAnswers = waylandAnswers;
    // The X display is named only if it answers, so a row with a dead DISPLAY has to set the name
    // itself.
    f.xDisplay = xAnswers ? ":1" : "";
    f.xAnswers = xAnswers;
    f.xcbPlugin = true;
    return f;
}

TEST(PlatformChoice, QtsPickStandsWhileItCanStartElseTheOtherElseOneLine) {
    struct Case {
        const char* what;
        DisplayFacts facts;
        std::optional<std::string> platform;
        const char* failureHas; // nullptr: no failure
    };
    // The facts are taken by value, so a change made for one row can't leak into another.
    auto with = [](DisplayFacts f, auto change) {
        change(f);
        return f;
    };
    const std::vector<Case> cases = {
        {"a Wayland session with Qt's Wayland support", session("wayland", true, true, false),
         std::nullopt, nullptr},
        {"a Wayland session without it, with Xwayland", session("wayland", false, true, true),
         "xcb", nullptr},
        {"a Wayland session without it or Xwayland", session("wayland", false, true, false),
         std::nullopt, "install qt6-wayland (or Xwayland"},
        {"WAYLAND_DISPLAY pointing nowhere, no X", session("wayland", true, false, false),
         std::nullopt, "WAYLAND_DISPLAY=wayland-1 does not answer"},
        {"WAYLAND_DISPLAY pointing nowhere, an X server", session("wayland", true, false, true),
         "xcb", nullptr},
        {"an X session: Qt picks xcb", session("x11", true, true, true), std::nullopt, nullptr},
        {"no session type and X gone, Wayland there", session("", true, true, false), "wayland",
         nullptr},
        {"GNOME on Wayland: Qt picks xcb, which works",
         with(session("wayland", true, true, true), [](auto& f) { f.desktop = "GNOME:"; }),
         std::nullopt, nullptr},
        {"QT_QPA_PLATFORM=wayland without the plugin, an X server",
         with(session("", false, true, true), [](auto& f) { f.qpaPlatform = "wayland"; }), "xcb",
         nullptr},
        {"QT_QPA_PLATFORM=wayland-egl that can start",
         with(session("", true, true, false), [](auto& f) { f.qpaPlatform = "wayland-egl"; }),
         std::nullopt, nullptr},
        {"a list Qt works through",
         with(session("", false, true, true), [](auto& f) { f.qpaPlatform = "wayland;xcb"; }),
         std::nullopt, nullptr},
        {"offscreen is the user's to keep",
         with(session("", false, false, false), [](auto& f) { f.qpaPlatform = "offscreen"; }),
         std::nullopt, nullptr},
        {"an X server that does not answer",
         with(session("x11", true, false, false),
              [](auto& f) {
                  // Clearing the baseline's Wayland name leaves :99 as the only display named, so
                  // the failure has to be about DISPLAY.
                  f.waylandDisplay.clear();
                  f.xDisplay = ":99";
              }),
         std::nullopt, "DISPLAY=:99 does not answer"},
        {"X without Qt's X11 support",
         with(session("x11", true, false, true), [](auto& f) { f.xcbPlugin = false; }),
         std::nullopt, "install libqt6gui6"},
    };
    for (const Case& c : cases) {
        const PlatformChoice choice = choosePlatform(c.facts);
        EXPECT_EQ(choice.platform, c.platform) << c.what;
        if (c.failureHas == nullptr) {
            EXPECT_EQ(choice.failure, std::nullopt) << c.what;
        } else if (choice.failure) {
            // Only a telling fragment is compared, so the rest of the wording may change without
            // breaking the table.
            EXPECT_NE(choice.failure->find(c.failureHas), std::string::npos)
                << c.what << ": " << *choice.failure;
            EXPECT_EQ(choice.failure->find('\n'), std::string::npos) << "one line";
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test.
            EXPECT_EQ(choice.failure->rfind("hearthmill-menubar: ", 0), 0U);
        } else {
            // The missing failure is recorded here instead of dereferencing an empty optional, and
            // the remaining rows still run.
            ADD_FAILURE() << c.what << ": no failure";
        }
    }
}

} // namespace
} // namespace hearthmill
