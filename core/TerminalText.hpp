#pragma once

// The command a terminal runs for a CLI action, as one shell line.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hearthmill {

// One shell word that the shell reads back as exactly `text`: plain words
// (letters, numbers and - _ . / = :) stay as they are, anything else goes in
// single quotes.
std::string shellQuoted(std::string_view text);

// The CLI and its arguments as one shell command line.
std::string terminalCommand(std::string_view cliPath, const std::vector<std::string>& args);

// The alert when a command could not be opened in a terminal, its command
// having gone to the clipboard. The launcher's "could not be found or
// started" (-600, -10814) is worded for a desktop with emulators of many
// names and none called Terminal; any other code keeps the Apple Events
// guidance.
struct TerminalOpenFailure {
    std::string message;
    std::string informative;
};
TerminalOpenFailure terminalOpenFailure(std::int64_t code);

} // namespace hearthmill
