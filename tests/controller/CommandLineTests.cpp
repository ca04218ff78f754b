#include "controller/CommandLine.hpp"

#include <gtest/gtest.h>

namespace hearthmill {
namespace {

using Mode = CommandLine::Mode;
using Strings = std::vector<std::string>;

TEST(CommandLine, ModesOptionsAndWhatIsLeftUnknown) {
    struct Case {
        std::vector<std::string_view> arguments;
        Mode mode;
        std::optional<double> pollLimit;
        Strings unknown;
    };
    const std::vector<Case> cases = {
        {{}, Mode::tray, std::nullopt, {}},
        {{"--print-menu"}, Mode::printMenu, std::nullopt, {}},
        {{"--print-menu", "--poll-limit=2.5"}, Mode::printMenu, 2.5, {}},
        {{"--unregister-login-item"}, Mode::unregisterLoginItem, std::nullopt, {}},
        {{"--print-menu", "--unregister-login-item"}, Mode::unregisterLoginItem, std::nullopt, {}},
        {{"--help", "--unregister-login-item", "--bogus"},
         Mode::unregisterLoginItem,
         std::nullopt,
         {"--bogus"}},
        {{"--version", "--print-menu"}, Mode::version, std::nullopt, {}},
        {{"--version", "--help"}, Mode::help, std::nullopt, {}},
        {{"-h"}, Mode::help, std::nullopt, {}},
        {{"--screenshot", "--print-menu"}, Mode::screenshot, std::nullopt, {}},
        {{"--print-menu", "--screenshot", "/tmp/shots"}, Mode::printMenu, std::nullopt, {}},
        // Without its folder it is not taken.
        {{"--screenshot"}, Mode::tray, std::nullopt, {"--screenshot"}},
        // Help and version still say what else was wrong, for the caller to
        // ignore.
        {{"--bogus", "--help"}, Mode::help, std::nullopt, {"--bogus"}},
        {{"--bogus"}, Mode::tray, std::nullopt, {"--bogus"}},
        {{"print-menu", "-x"}, Mode::tray, std::nullopt, {"print-menu", "-x"}},
        {{"--print-menu=yes"}, Mode::tray, std::nullopt, {"--print-menu=yes"}},
        // A limit that is no number of seconds in (0, 3600] is not taken.
        {{"--poll-limit="}, Mode::tray, std::nullopt, {"--poll-limit="}},
        {{"--poll-limit=0"}, Mode::tray, std::nullopt, {"--poll-limit=0"}},
        {{"--poll-limit=3601"}, Mode::tray, std::nullopt, {"--poll-limit=3601"}},
        {{"--poll-limit=5s"}, Mode::tray, std::nullopt, {"--poll-limit=5s"}},
        {{"--poll-limit=nan"}, Mode::tray, std::nullopt, {"--poll-limit=nan"}},
        {{"--poll-limit"}, Mode::tray, std::nullopt, {"--poll-limit"}},
        // Qt's options, with their values, in the forms Qt reads.
        {{"-platform", "offscreen", "--print-menu"}, Mode::printMenu, std::nullopt, {}},
        {{"--platform", "xcb", "-session", "1234abcd"}, Mode::tray, std::nullopt, {}},
        {{"-style=fusion", "-reverse", "-qmljsdebugger=port:1234"}, Mode::tray, std::nullopt, {}},
        // The value of a Qt option is never read as ours.
        {{"-session", "--print-menu"}, Mode::tray, std::nullopt, {}},
        {{"-reverse", "--bogus"}, Mode::tray, std::nullopt, {"--bogus"}},
        {{"-platformx", "y"}, Mode::tray, std::nullopt, {"-platformx", "y"}},
        // A Qt option without its value at the end takes nothing more.
        {{"--print-menu", "-session"}, Mode::printMenu, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto a : c.arguments) {
            joined += std::string(a) + " ";
        }
        const CommandLine line = parseCommandLine(c.arguments);
        EXPECT_EQ(line.mode, c.mode) << joined;
        EXPECT_EQ(line.pollLimit, c.pollLimit) << joined;
        EXPECT_EQ(line.unknown, c.unknown) << joined;
    }
}

TEST(CommandLine, ScreenshotTakesTheNextArgumentAsItsFolder) {
    const CommandLine line = parseCommandLine({"-platform", "offscreen", "--screenshot", "-x"});
    EXPECT_EQ(line.mode, Mode::screenshot);
    EXPECT_EQ(line.screenshotFolder, "-x");
    EXPECT_TRUE(line.unknown.empty());
}

} // namespace
} // namespace hearthmill
