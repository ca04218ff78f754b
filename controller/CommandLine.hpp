#pragma once

// The app's command line. Qt's own options pass: a QApplication takes them
// out of argv before this parse sees them, and the modes that make none
// know them by name.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hearthmill {

struct CommandLine {
    enum class Mode { tray, printMenu, screenshot, unregisterLoginItem, help, version };

    Mode mode = Mode::tray;
    // --screenshot DIR: where the pictures go.
    std::optional<std::string> screenshotFolder;
    // --environment-id=ID: the environment a login item starts, written as
    // its id (core/Variant.hpp), which no desktop's Exec parsing changes.
    // Wins over HEARTHMILL_MENUBAR_ENV.
    std::optional<std::string> appEnv;
    // Test-only: a shorter limit for the --print-menu poll.
    std::optional<double> pollLimit;
    // Arguments that are neither ours nor Qt's, in order.
    std::vector<std::string> unknown;

    bool operator==(const CommandLine&) const = default;
};

// The arguments after the program name. --unregister-login-item wins over
// everything (an uninstaller's call must not fail on what else it passes),
// then --help, --version, --print-menu and --screenshot in that order.
CommandLine parseCommandLine(const std::vector<std::string_view>& arguments);

// What --help prints (and standard error gets after an unknown option).
std::string usageText();

// Sets HEARTHMILL_MENUBAR_ENV to the environment --environment-id named, so
// that the variant and every child see it; nothing without the option.
void adoptEnvironmentOption(const CommandLine& line);

// Standard error's text for the first argument that is neither ours nor
// Qt's, and the exit status that goes with it.
std::string unknownOptionText(const CommandLine& line);
inline constexpr int unknownOptionStatus = 2;

} // namespace hearthmill
