#pragma once

// The command a terminal runs for a CLI action, as one shell line.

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

} // namespace hearthmill
