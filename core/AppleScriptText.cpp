/*
 * Builds the AppleScript sources that drive Terminal and words the errors such scripts end in. The
 * functions return text and run nothing; both script builders pass their argument through the same
 * quoting function, so a command or tty stays inside its string.
 */
#include "core/AppleScriptText.hpp"

#include <string>

namespace hearthmill {

std::string appleScriptLiteral(std::string_view text) {
    std::string out = "\"";
    // Each input character is handled once, so a backslash added before a quote is not itself
    // doubled. The input a"b\c comes out as "a\"b\\c", outer quotes included.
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
    // The script returns at the first match, and activate sits inside that branch, so a search
    // without a match does not bring Terminal forward.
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
    // Codes without their own advice keep their number in the text, so a user can report it.
    return "Terminal could not be controlled (Apple Events code " + std::to_string(code) +
           "). Retry and use Copy Diagnostics if it persists.";
}

} // namespace hearthmill
