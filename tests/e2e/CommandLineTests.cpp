// The real binary's command line: --help and --version answer and exit,
// an unknown option is refused with the usage, and Qt's options and the
// test-only --poll-limit= pass, with and without a GUI application object.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/ProcessRunner.hpp"
#include "tests/support/ChildProbe.hpp"
#include "tests/support/SpawnedApp.hpp"
#include "tests/support/TemporaryFolder.hpp"

namespace hearthmill::testing {
namespace {

using platform::ProcessRunner;

class AppCommandLine : public ::testing::Test {
  protected:
    TemporaryFolder home;
    std::map<std::string, std::string> env;

    void SetUp() override {
        env = {{"HOME", home.path().string()},         {"XDG_CONFIG_HOME", home.file("config")},
               {"XDG_STATE_HOME", home.file("state")}, {"XDG_RUNTIME_DIR", home.path().string()},
               {"HEARTHMILL_CLI_PATH", fakeCli},       {"HEARTHMILL_MENUBAR_ENV", "production"}};
    }

    ProcessRunner::Outcome run(const std::vector<std::string>& args, double limit = 60,
                               const std::string& program = HEARTHMILL_MENUBAR) {
        const auto result = ProcessRunner::run(program, args, "/usr/bin:/bin", limit, env);
        const auto* o = std::get_if<ProcessRunner::Outcome>(&result);
        if (o == nullptr) {
            ADD_FAILURE() << "the app did not start";
            return {};
        }
        return *o;
    }
};

std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) {
        out += a + " ";
    }
    return out;
}

TEST_F(AppCommandLine, AnswersOrRefusesAndExits) {
    struct Case {
        std::vector<std::string> args;
        bool gui;
        int status;
        const char* stdoutStart;
        const char* stderrHas;
    };
    const std::vector<Case> cases = {
        {{"--help"}, false, 0, "Usage: hearthmill-menubar", nullptr},
        {{"--help"}, true, 0, "Usage: hearthmill-menubar", nullptr},
        {{"--version"}, false, 0, "hearthmill-menubar " HEARTHMILL_VERSION "\n", nullptr},
        {{"--print-menu", "--version"}, false, 0, "hearthmill-menubar ", nullptr},
        {{"--bogus"}, false, 2, "", "unknown option '--bogus'"},
        {{"--bogus"}, true, 2, "", "unknown option '--bogus'"},
        {{"-session", "abc", "stray"}, true, 2, "", "unknown option 'stray'"},
        {{"--print-menu", "--bogus"}, false, 2, "", "Usage: hearthmill-menubar"},
        {{"--print-menu", "--poll-limit=soon"}, false, 2, "", "'--poll-limit=soon'"},
        {{"--print-menu", "--environment-id=a.b"}, false, 2, "", "'--environment-id=a.b'"},
        {{"--environment-id=a_61"}, true, 2, "", "'--environment-id=a_61'"},
        // Qt's options and the poll limit pass: the menu is printed.
        {{"-platform", "offscreen", "--print-menu", "-session", "abc", "--poll-limit=30"},
         false,
         0,
         "header: ",
         nullptr},
    };
    for (const Case& c : cases) {
        if (c.gui) {
            env["QT_QPA_PLATFORM"] = "offscreen";
        } else {
            env.erase("QT_QPA_PLATFORM");
        }
        const auto o = run(c.args);
        EXPECT_FALSE(o.timedOut) << joined(c.args);
        EXPECT_EQ(o.exitCode, c.status) << joined(c.args) << "\n" << o.stderrText;
        EXPECT_EQ(o.stdoutText.substr(0, std::string(c.stdoutStart).size()), c.stdoutStart)
            << joined(c.args) << "\n"
            << o.stdoutText;
        if (c.stderrHas != nullptr) {
            EXPECT_NE(o.stderrText.find(c.stderrHas), std::string::npos) << joined(c.args) << "\n"
                                                                         << o.stderrText;
            EXPECT_NE(o.stderrText.find("Usage: hearthmill-menubar"), std::string::npos)
                << joined(c.args);
        }
    }
}

TEST_F(AppCommandLine, TrayLaunchWithQtsOwnOptionsKeepsRunning) {
    env["QT_QPA_PLATFORM"] = "offscreen";
    const auto o = run({"-session", "1234abcd", "-reverse"}, 2);
    EXPECT_TRUE(o.timedOut) << "exited with " << o.exitCode << "\n" << o.stderrText;
    EXPECT_EQ(o.stderrText.find("unknown option"), std::string::npos) << o.stderrText;
}

// The login item names its environment as an id; the fake CLI's header
// shows the environment it was asked for.
TEST_F(AppCommandLine, EnvironmentIdNamesTheEnvironmentOverTheVariable) {
    env["HEARTHMILL_MENUBAR_ENV"] = "staging";
    const auto o = run({"--environment-id=a_2eb_5c", "--print-menu"});
    EXPECT_EQ(o.exitCode, 0) << o.stderrText;
    const std::string header = o.stdoutText.substr(0, o.stdoutText.find('\n'));
    EXPECT_TRUE(header.ends_with("| a.b\\")) << header;
}

std::string writeScript(const std::string& path, const std::string& body) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
}

// The launcher tells the tray app where it is; the tray app's children (the
// CLI, terminals, opened files) run other programs, perhaps another
// install's launcher, which must find its own tray app and nothing else.
TEST_F(AppCommandLine, TheLauncherPathReachesOnlyTheTrayAppAndNeverAChild) {
    // A launcher elsewhere, with a tray app that must never run.
    const std::string planted = home.file("elsewhere");
    writeScript(planted + "/hearthmill-menubar", "exit 0\n");
    writeScript(planted + "/hearthmill-menubar-qt", "touch \"$0.ran\"\n");
    env["HEARTHMILL_MENUBAR_LAUNCHER"] = planted + "/hearthmill-menubar";
    const auto version = run({"--version"});
    EXPECT_EQ(version.exitCode, 0) << version.stderrText;
    EXPECT_EQ(version.stdoutText, "hearthmill-menubar " HEARTHMILL_VERSION "\n");
    EXPECT_FALSE(std::filesystem::exists(planted + "/hearthmill-menubar-qt.ran"));

    // The CLI, started by the launcher's printout and by the tray app (its
    // screenshots poll once too), is never told.
    const std::string seen = home.file("cli-environment");
    env["HEARTHMILL_CLI_PATH"] =
        writeScript(home.file("cli/hearthmill"),
                    "env > \"" + seen + "\"\nexec \"" + std::string(fakeCli) + "\" \"$@\"\n");
    env["HEARTHMILL_MENUBAR_LAUNCHER"] = HEARTHMILL_MENUBAR;
    const std::string trayApp =
        (std::filesystem::path(HEARTHMILL_MENUBAR).parent_path() / "hearthmill-menubar-qt")
            .string();
    const std::pair<std::string, std::vector<std::string>> runs[] = {
        {HEARTHMILL_MENUBAR, {"--print-menu"}},
        {trayApp, {"--screenshot", home.file("shots")}},
    };
    for (const auto& [program, args] : runs) {
        SCOPED_TRACE(program);
        std::filesystem::remove(seen);
        const auto ran = run(args, 60, program);
        EXPECT_EQ(ran.exitCode, 0) << ran.stderrText;
        const std::string environment = contentsOf(seen);
        EXPECT_NE(environment.find("HEARTHMILL_MENUBAR_ENV="), std::string::npos) << environment;
        EXPECT_EQ(environment.find("HEARTHMILL_MENUBAR_LAUNCHER="), std::string::npos)
            << environment;
    }
}

} // namespace
} // namespace hearthmill::testing
