#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hearthmill::platform {

// Opens the user's terminal emulator running one shell command line (already
// quoted word by word). Tried in order: $TERMINAL, the desktop's own
// emulator, x-terminal-emulator, then common emulators found on PATH. Each gets the command through
// `sh -c`, followed by the user's shell so the window stays open, as Terminal's `do script` does.
struct TerminalLauncher {
    // The Apple Events code the failure guidance reads: "could not be found
    // or started".
    static constexpr int notStartedCode = -600;

    struct Candidate {
        std::string program;
        // Arguments placed before the command's own `sh -c ...` words.
        std::vector<std::string> prefix;
    };

    // The arguments an emulator takes before the program it should run, by
    // its executable's base name: "--" for gnome-terminal, "start --" for
    // wezterm, "-x" for xfce4-terminal and mate-terminal, none for kitty and
    // foot, and "-e"
    // (xterm's, which the others follow) for any other name.
    static std::vector<std::string> conventionFor(std::string_view baseName);

    // $TERMINAL's candidate: its convention comes from the program it names
    // once links are resolved, so a link or wrapper name does not hide it.
    static Candidate fromTerminalVariable(const std::string& program);

    // The emulators a desktop ships, by the first name of an
    // XDG_CURRENT_DESKTOP list that has one (GNOME's gnome-terminal, KDE's
    // konsole, xfce4-terminal, LXQt's qterminal, sway's foot, ...).
    static std::vector<std::string> desktopTerminals(std::string_view currentDesktop);

    // The candidates in order, each once: $TERMINAL when set and not empty,
    // the desktop's own, then x-terminal-emulator and the common emulators;
    // open() skips those not found on PATH.
    static std::vector<Candidate> candidates(const std::optional<std::string>& terminalVariable,
                                             std::string_view currentDesktop = {});
    // The same with this process's $TERMINAL and XDG_CURRENT_DESKTOP.
    static std::vector<Candidate> candidates();

    // nullopt when one started; otherwise notStartedCode. A candidate that
    // exits with a failure within `settleSeconds` counts as not started.
    static std::optional<int> open(const std::string& commandLine, double settleSeconds = 0.4);
    static std::optional<int> open(const std::string& commandLine,
                                   const std::vector<Candidate>& candidates, double settleSeconds);
};

} // namespace hearthmill::platform
