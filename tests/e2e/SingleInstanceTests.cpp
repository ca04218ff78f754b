// The real hearthmill-menubar binary (no display, so no tray) launched
// twice for one environment, and again after the first was killed.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ChildProbe.hpp"
#include "tests/support/SpawnedApp.hpp"
#include "tests/support/TemporaryFolder.hpp"

namespace hearthmill::testing {
namespace {

class SingleInstance : public ::testing::Test {
  protected:
    TemporaryFolder home;
    std::string runtime = home.file("runtime");
    std::vector<pid_t> running;
    int launches = 0;

    void SetUp() override { ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0); }

    void TearDown() override {
        for (pid_t pid : running) {
            // Only those still ours to reap: a reaped pid may name another process.
            if (::waitpid(pid, nullptr, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                waitForExit(pid, 10);
            }
        }
    }

    struct Launch {
        pid_t pid = -1;
        std::string errPath;
    };

    Launch launch(const std::string& appEnv, std::vector<std::string> arguments = {}) {
        Launch l;
        l.errPath = home.file("err-" + std::to_string(++launches));
        std::vector<std::string> env = {
            "HOME=" + home.path().string(),
            "XDG_CONFIG_HOME=" + home.file("config"),
            "XDG_STATE_HOME=" + home.file("state"),
            "XDG_RUNTIME_DIR=" + runtime,
            "PATH=/usr/bin:/bin",
            "HEARTHMILL_CLI_PATH=" + fakeCli,
            "HEARTHMILL_MENUBAR_ENV=" + appEnv,
        };
        passSanitizerOptions(env);
        l.pid = spawnProgram(HEARTHMILL_MENUBAR, arguments, std::move(env), l.errPath);
        EXPECT_NE(l.pid, -1);
        running.push_back(l.pid);
        return l;
    }

    // The instance for the environment listens.
    bool listening(const std::string& id) {
        const std::string socket = runtime + "/" + id + ".socket";
        const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < stop) {
            if (std::filesystem::exists(socket)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // A launch that ends at once with status 0 and one line saying so.
    void expectTurnedAway(const Launch& l, const std::string& displayName) {
        const auto status = waitForExit(l.pid, 15);
        ASSERT_TRUE(status.has_value()) << "the second launch kept running";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        const std::string err = contentsOf(l.errPath);
        EXPECT_EQ(err, "hearthmill-menubar: " + displayName +
                           " is already running; opening its menu there.\n");
    }

    // Still running after a while: it holds the guard.
    static bool keepsRunning(const Launch& l) { return !waitForExit(l.pid, 1.5).has_value(); }
};

TEST_F(SingleInstance, ASecondLaunchForTheEnvironmentEndsAndAKilledFirstNeverBlocks) {
    const Launch first = launch("staging");
    ASSERT_TRUE(listening("hearthmill-menubar-staging"));
    expectTurnedAway(launch("staging"), "Hearthmill Staging");

    // Another environment is not turned away, and the one-shot modes never are.
    const Launch production = launch("production");
    EXPECT_TRUE(listening("hearthmill-menubar"));
    EXPECT_TRUE(keepsRunning(production));
    const Launch printing = launch("staging", {"--print-menu"});
    const auto printed = waitForExit(printing.pid, 60);
    ASSERT_TRUE(printed.has_value());
    EXPECT_EQ(contentsOf(printing.errPath).find("already running"), std::string::npos);

    // A crash leaves the lock file and the socket behind; neither blocks.
    ASSERT_EQ(::kill(first.pid, SIGKILL), 0);
    waitForExit(first.pid, 10);
    const Launch again = launch("staging");
    EXPECT_TRUE(keepsRunning(again));
    expectTurnedAway(launch("staging"), "Hearthmill Staging");
}

// A stopped first instance (or one whose main thread is stuck) takes no
// request: the next launch says so and ends, however many came before it.
TEST_F(SingleInstance, ALaunchWhileTheFirstIsNotAnsweringSaysSoAndEnds) {
    const Launch first = launch("staging");
    ASSERT_TRUE(listening("hearthmill-menubar-staging"));
    ASSERT_EQ(::kill(first.pid, SIGSTOP), 0);
    const Launch second = launch("staging");
    const auto status = waitForExit(second.pid, 30);
    ::kill(first.pid, SIGCONT);
    ASSERT_TRUE(status.has_value()) << "the second launch kept waiting";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
    EXPECT_EQ(contentsOf(second.errPath),
              "hearthmill-menubar: Hearthmill Staging is already running but is not answering.\n");
}

} // namespace
} // namespace hearthmill::testing
