/*
 * Pins the exact AppleScript text that drives Terminal and the advice shown when driving it fails.
 * Values put into a script must stay inside their quotes, so the escaping is checked first and the
 * finished scripts are then compared whole, line breaks and indentation included.
 */
#include "core/AppleScriptText.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace hearthmill {
namespace {

TEST(AppleScriptText, LiteralsCannotBeClosedEarly) {
    EXPECT_EQ(appleScriptLiteral(""), "\"\"");
    EXPECT_EQ(appleScriptLiteral("say \"hi\""), "\"say \\\"hi\\\"\"");
    EXPECT_EQ(appleScriptLiteral("a\\b"), "\"a\\\\b\"");
    // A backslash before a quote: two backslashes, then an escaped quote.
    EXPECT_EQ(appleScriptLiteral("\\\""), "\"\\\\\\\"\"");
    // Left single, the last backslash would escape the closing quote and the literal would run on
    // into the script.
    EXPECT_EQ(appleScriptLiteral("x\\"), "\"x\\\\\"");
}

TEST(AppleScriptText, OpeningScriptIsExact) {
    // The single quotes belong to the shell command and pass through unchanged, since AppleScript
    // ends a string only at a double quote.
    EXPECT_EQ(appleScriptOpeningTerminal("/usr/local/bin/hearthmill agent open 'my task'"),
              "tell application \"Terminal\"\n"
              "    activate\n"
              "    do script \"/usr/local/bin/hearthmill agent open 'my task'\"\n"
              "end tell");
}

TEST(AppleScriptText, TabSelectingScriptIsExact) {
    // The tty name holds a quote followed by script text. Its quote comes out escaped, so the
    // rest, including the raw line break, stays part of the compared string and runs as nothing.
    EXPECT_EQ(appleScriptSelectingTerminalTab("/dev/ttys003\" then\nreturn true --"),
              "tell application \"Terminal\"\n"
              "    repeat with w in windows\n"
              "        repeat with t in tabs of w\n"
              "            if tty of t is \"/dev/ttys003\\\" then\nreturn true --\" then\n"
              "                set selected tab of w to t\n"
              "                set frontmost of w to true\n"
              "                activate\n"
              "                return true\n"
              "            end if\n"
              "        end repeat\n"
              "    end repeat\n"
              "    return false\n"
              "end tell");
}

TEST(TerminalFailureGuidance, KnownCodesAndTheRest) {
    // Two codes share one text. A code without advice of its own, be it zero, negative or
    // positive, gets the general text with its number in it.
    const std::pair<std::int64_t, const char*> cases[] = {
        {-600, "Terminal could not be found or started. Open Terminal yourself and retry."},
        {-10814, "Terminal could not be found or started. Open Terminal yourself and retry."},
        {-1743, "Terminal control was denied. You can allow Hearthmill in System Settings > "
                "Privacy & Security > Automation."},
        {-1712, "Terminal did not respond in time. Open Terminal and retry."},
        {0, "Terminal could not be controlled (Apple Events code 0). Retry and use Copy "
            "Diagnostics if it persists."},
        {-2740, "Terminal could not be controlled (Apple Events code -2740). Retry and use Copy "
                "Diagnostics if it persists."},
        {42, "Terminal could not be controlled (Apple Events code 42). Retry and use Copy "
             "Diagnostics if it persists."},
    };
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(terminalFailureGuidance(code), text) << code;
    }
    EXPECT_EQ(terminalAppBundleIdentifier, "com.apple.Terminal");
}

} // namespace
} // namespace hearthmill
