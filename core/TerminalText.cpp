#include "core/TerminalText.hpp"

#include <optional>

#include "core/UnicodeClass.hpp"
#include "core/Utf8.hpp"

namespace hearthmill {

namespace {

bool isPlainAscii(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '/' || c == '=' || c == ':';
}

// Letters and numbers in the Unicode sense, a combining mark counting as part
// of the letter it follows. None of these means anything to a shell.
bool needsNoQuoting(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Every character before this one passed, so a mark here extends one.
        const bool first = pos == 0;
        const auto cp = nextCodePoint(text, pos);
        if (!cp) {
            return false;
        }
        if (*cp < 0x80) {
            if (!isPlainAscii(*cp)) {
                return false;
            }
        } else if (!isUnicodeLetterOrNumber(*cp) && (first || !isUnicodeMark(*cp))) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string shellQuoted(std::string_view text) {
    if (needsNoQuoting(text)) {
        return std::string(text);
    }
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

std::string terminalCommand(std::string_view cliPath, const std::vector<std::string>& args) {
    std::string line = shellQuoted(cliPath);
    for (const auto& arg : args) {
        line += ' ';
        line += shellQuoted(arg);
    }
    return line;
}

std::string appleScriptLiteral(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string appleScriptOpeningTerminal(std::string_view command) {
    return "tell application \"Terminal\"\n    activate\n    do script " +
           appleScriptLiteral(command) + "\nend tell";
}

std::string appleScriptSelectingTerminalTab(std::string_view tty) {
    return "tell application \"Terminal\"\n"
           "    repeat with w in windows\n"
           "        repeat with t in tabs of w\n"
           "            if tty of t is " +
           appleScriptLiteral(tty) +
           " then\n"
           "                set selected tab of w to t\n"
           "                set frontmost of w to true\n"
           "                activate\n"
           "                return true\n"
           "            end if\n"
           "        end repeat\n"
           "    end repeat\n"
           "    return false\n"
           "end tell";
}

std::string terminalFailureGuidance(std::int64_t code) {
    if (code == -600 || code == -10814) {
        return "Terminal could not be found or started. Open Terminal yourself and retry.";
    }
    if (code == -1743) {
        return "Terminal control was denied. You can allow Hearthmill in System Settings > "
               "Privacy & Security > Automation.";
    }
    if (code == -1712) {
        return "Terminal did not respond in time. Open Terminal and retry.";
    }
    return "Terminal could not be controlled (Apple Events code " + std::to_string(code) +
           "). Retry and use Copy Diagnostics if it persists.";
}

} // namespace hearthmill
