// The real hearthmill-menubar binary, running (no tray, no display) against
// a stand-in CLI that hangs, then told to quit.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProbe.hpp"

namespace hearthmill::testing {
namespace {

// Waits up to `seconds` for the process to end; its wait status, or nullopt.
std::optional<int> waitForExit(pid_t pid, double seconds) {
    const auto stop = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        if (std::chrono::steady_clock::now() >= stop) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string textOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return "the app's standard error:\n" + s.str();
}

std::string describeStatus(int status) {
    if (WIFEXITED(status)) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status));
    }
    return "wait status " + std::to_string(status);
}

TEST(Quit, SigtermDuringAHangingPollLeavesNoCliChildBehind) {
    for (const bool ignoresTerm : {false, true}) {
        SCOPED_TRACE(ignoresTerm ? "CLI ignores SIGTERM" : "CLI hangs");
        TempDir home;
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
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                env.push_back(std::string(name) + "=" + value);
            }
        }
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::string program = HEARTHMILL_MENUBAR;
        std::vector<char*> argv = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const std::string errors = home.file("stderr");
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT, 0600);
        pid_t app = -1;
        ASSERT_EQ(::posix_spawn(&app, program.c_str(), &actions, nullptr, argv.data(), envp.data()),
                  0);
        posix_spawn_file_actions_destroy(&actions);

        // The launch poll's CLI has answered and hangs.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!readJson(probe).contains("pid") && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const auto probed = readJson(probe);
        if (!probed.contains("pid")) {
            ::kill(app, SIGKILL);
            waitForExit(app, 5);
            FAIL() << "the CLI never ran\n" << textOf(errors);
        }
        const auto cli = probed["pid"].get<pid_t>();

        ASSERT_EQ(::kill(app, SIGTERM), 0);
        const auto status = waitForExit(app, 20); // far below the poll's 90 s limit
        if (!status) {
            ::kill(app, SIGKILL);
            waitForExit(app, 5);
        }
        ASSERT_TRUE(status.has_value()) << "the app did not quit\n" << textOf(errors);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << describeStatus(*status) << "\n"
            << textOf(errors);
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
