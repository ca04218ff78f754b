// The real app on a session whose display Qt cannot reach: it never aborts.
// A Wayland display that does not answer with no X server ends it with one
// line naming what is missing and status 1; with an X server beside it, the
// app starts there instead; with no display at all it keeps running
// without a tray.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ProcessRunner.hpp"
#include "tests/support/BackgroundProcess.hpp"
#include "tests/support/ChildProbe.hpp"
#include "tests/support/TemporaryFolder.hpp"

namespace hearthmill::testing {
namespace {

namespace fs = std::filesystem;
using platform::ProcessRunner;

class DisplayFallback : public ::testing::Test {
  protected:
    TemporaryFolder home;
    std::map<std::string, std::string> env;

    void SetUp() override {
        // QT_QPA_PLATFORM and DISPLAY unset; a Wayland display nobody serves.
        env = {{"HOME", home.path().string()},          {"XDG_CONFIG_HOME", home.file("config")},
               {"XDG_STATE_HOME", home.file("state")},  {"XDG_RUNTIME_DIR", home.path().string()},
               {"XDG_SESSION_TYPE", "wayland"},         {"WAYLAND_DISPLAY", "wayland-nowhere"},
               {"ASAN_OPTIONS", "detect_leaks=0"},      {"HEARTHMILL_CLI_PATH", fakeCli},
               {"HEARTHMILL_MENUBAR_ENV", "production"}};
    }

    ProcessRunner::Outcome run(double limit) {
        const auto result = ProcessRunner::run(HEARTHMILL_MENUBAR, {}, "/usr/bin:/bin", limit, env);
        const auto* o = std::get_if<ProcessRunner::Outcome>(&result);
        if (o == nullptr) {
            ADD_FAILURE() << "the app did not start";
            return {};
        }
        return *o;
    }
};

TEST_F(DisplayFallback, NoReachableDisplayEndsWithOneLineNamingWhatToInstall) {
    const auto o = run(60);
    ASSERT_FALSE(o.timedOut) << o.stderrText;
    EXPECT_EQ(o.exitCode, 1) << o.stderrText;
    const std::string& text = o.stderrText;
    EXPECT_EQ(text.rfind("hearthmill-menubar: cannot open the display: ", 0), 0U) << text;
    EXPECT_NE(text.find("WAYLAND_DISPLAY=wayland-nowhere does not answer"), std::string::npos)
        << text;
    EXPECT_NE(text.find("qt6-wayland"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST_F(DisplayFallback, AnXServerBesideADeadWaylandDisplayIsUsed) {
    if (!programOnPath("Xvfb")) {
        GTEST_SKIP() << "needs Xvfb (Debian: xvfb; scripts/setup installs it)";
    }
    // A busy machine's X servers come and go; one that vanished under the
    // app is tried once more with a new one.
    ProcessRunner::Outcome o;
    for (int attempt = 0; attempt < 2; ++attempt) {
        BackgroundProcess xvfb(
            {"Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"},
            {{"PATH", "/usr/bin:/bin"}});
        const std::string number = xvfb.line(20);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        env["DISPLAY"] = ":" + number;
        // Still running when the limit ends it: it started and waits for a
        // tray.
        o = run(6);
        if (o.stderrText.find("could not connect to display") == std::string::npos) {
            break;
        }
    }
    EXPECT_TRUE(o.timedOut) << o.exitCode << "\n" << o.stderrText;
    EXPECT_EQ(o.stderrText.find("cannot open the display"), std::string::npos) << o.stderrText;
    EXPECT_EQ(o.stderrText.find("platform plugin"), std::string::npos) << o.stderrText;
}

TEST_F(DisplayFallback, NoDisplayAtAllKeepsRunningWithoutATray) {
    env.erase("WAYLAND_DISPLAY");
    env.erase("XDG_SESSION_TYPE");
    const auto o = run(4);
    EXPECT_TRUE(o.timedOut) << o.exitCode << "\n" << o.stderrText;
    EXPECT_NE(o.stderrText.find("no display; running without a tray"), std::string::npos)
        << o.stderrText;
}

} // namespace
} // namespace hearthmill::testing
