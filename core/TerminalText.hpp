#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hearthmill {

inline constexpr std::string_view terminalAppBundleIdentifier = "com.apple.Terminal";

// One shell word that the shell reads back as exactly `text`: plain words
// (letters, numbers and - _ . / = :) stay as they are, anything else goes in
// single quotes.
std::string shellQuoted(std::string_view text);

// The CLI and its arguments as one shell command line.
std::string terminalCommand(std::string_view cliPath, const std::vector<std::string>& args);

// A double-quoted AppleScript string that cannot be closed early by `text`.
std::string appleScriptLiteral(std::string_view text);

// Opens a new Terminal window running `command`.
std::string appleScriptOpeningTerminal(std::string_view command);

// Brings forward the Terminal tab on `tty`; the script returns whether one was
// found.
std::string appleScriptSelectingTerminalTab(std::string_view tty);

// What to tell the user when a Terminal script failed with an Apple Events code.
std::string terminalFailureGuidance(std::int64_t code);

} // namespace hearthmill
