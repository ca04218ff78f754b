#pragma once

// The texts of the macOS Terminal path, kept exact for the macOS build: the
// AppleScript that opens a Terminal window or brings a session's tab forward,
// and the guidance for the Apple Events codes such a script fails with. On
// Linux no AppleScript runs, but the terminal launcher reports its failures
// through the same codes, so the guidance serves both.

#include <cstdint>
#include <string>
#include <string_view>

namespace hearthmill {

inline constexpr std::string_view terminalAppBundleIdentifier = "com.apple.Terminal";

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
