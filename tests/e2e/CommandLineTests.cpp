// The real binary's command line: --help and --version answer and exit,
// an unknown option is refused with the usage, and Qt's options and the
// test-only --poll-limit= pass, with and without a GUI application object.
#include <gtest/gtest.h>

#include "platform/ProcessRunner.hpp"
#include "tests/support/ChildProbe.hpp"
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

    ProcessRunner::Outcome run(const std::vector<std::string>& args, double limit = 60) {
        const auto result =
            ProcessRunner::run(HEARTHMILL_MENUBAR, args, "/usr/bin:/bin", limit, env);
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

} // namespace
} // namespace hearthmill::testing
