// The real hearthmill-menubar binary, running (no tray, no display) or
// printing its menu, against a stand-in CLI that hangs, then told to quit.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ChildProbe.hpp"
#include "tests/support/SpawnedApp.hpp"
#include "tests/support/TemporaryFolder.hpp"

namespace hearthmill::testing {
namespace {

// Starts the app once for a CLI that hangs and once for one also told to ignore SIGTERM, and
// expects SIGTERM to the app to end both processes. The probe file links the steps: the test polls
// it until the CLI's pid appears, then signals the app, waits for its exit status and checks that
// the pid is dead. The order matters, since a signal sent before the CLI runs would leave no child
// to clean up. The app's standard error goes to a file that is quoted in failure messages.
std::string errorsOf(const std::string& path) {
    return "the app's standard error:\n" + contentsOf(path);
}

// The tray app quits cleanly; --print-menu (whose launch poll runs on its
// only thread) ends as not showing the payload.
TEST(Quit, SigtermDuringAHangingPollLeavesNoCliChildBehind) {
    struct Case {
        std::vector<std::string> arguments;
        bool ignoresTerm;
        int exitStatus;
    };
    const Case cases[] = {
        {{}, false, 0},
        {{}, true, 0},
        {{"--print-menu"}, false, 1},
        {{"--print-menu"}, true, 1},
    };
    for (const auto& [arguments, ignoresTerm, exitStatus] : cases) {
        SCOPED_TRACE(std::string(arguments.empty() ? "tray" : "--print-menu") +
                     (ignoresTerm ? ", CLI ignores SIGTERM" : ", CLI hangs"));
        TemporaryFolder home;
        const std::string probe = home.file("probe");
        std::vector<std::string> env = {
            "HOME=" + home.path().string(),
            "XDG_CONFIG_HOME=" + home.file("config"),
            "XDG_STATE_HOME=" + home.file("state"),
            "PATH=/usr/bin:/bin",
            "HEARTHMILL_CLI_PATH=" + fakeCli,
            "HEARTHMILL_MENUBAR_ENV=production",
            "FAKE_HEARTHMILL_HANG=1",
            "FAKE_HEARTHMILL_PROBE=" + probe,
        };
        if (ignoresTerm) {
            env.push_back("FAKE_HEARTHMILL_IGNORE_TERM=1");
        }
        passSanitizerOptions(env);
        const std::string errors = home.file("stderr");
        const pid_t app = spawnProgram(HEARTHMILL_MENUBAR, arguments, std::move(env), errors);
        ASSERT_NE(app, -1);

        // The launch poll's CLI has answered and hangs.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!readJson(probe).contains("pid") && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const auto probed = readJson(probe);
        if (!probed.contains("pid")) {
            ::kill(app, SIGKILL);
            waitForExit(app, 5);
            FAIL() << "the CLI never ran\n" << errorsOf(errors);
        }
        const auto cli = probed["pid"].get<pid_t>();

        ASSERT_EQ(::kill(app, SIGTERM), 0);
        const auto status = waitForExit(app, 20); // far below the poll's 90 s limit
        if (!status) {
            ::kill(app, SIGKILL);
            waitForExit(app, 5);
        }
        ASSERT_TRUE(status.has_value()) << "the app did not quit\n" << errorsOf(errors);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == exitStatus)
            << describeWaitStatus(*status) << "\n"
            << errorsOf(errors);
        // Not left running, re-parented to init.
        const bool dead = processDead(cli, 1);
        if (!dead) {
            ::kill(cli, SIGKILL);
        }
        EXPECT_TRUE(dead);
    }
}

} // namespace
} // namespace hearthmill::testing
