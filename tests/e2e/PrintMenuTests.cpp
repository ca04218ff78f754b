// The real hearthmill-menubar binary with --print-menu against the stand-in
// CLI, each run in its own home, configuration and state folders.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/CliUpdatePresentation.hpp"
#include "platform/FileUserDefaults.hpp"
#include "platform/ProcessRunner.hpp"
#include "tests/support/ChildProbe.hpp"
#include "tests/support/TemporaryFolder.hpp"

namespace hearthmill::testing {
namespace {

using nlohmann::json;
using platform::ProcessRunner;

// The binary's path comes from a build-time macro. One test also hands it to bash as $0, so it is
// kept as a plain string without arguments.
const std::string app = HEARTHMILL_MENUBAR;

// The smallest answer these tests need: one header at the top level and one action under "more".
// Callers get a fresh object each time and may change it before usePayload writes it; the update
// test passes another version to play a CLI that has moved on.
json payload(const std::string& cliVersion = "1.4.2") {
    return json{{"contract", 1},
                {"appEnv", "production"},
                {"cliVersion", cliVersion},
                {"icon", "attention"},
                {"refreshSeconds", 30},
                {"watchPaths", json::array()},
                {"items", json::array({json{{"type", "header"}, {"title", "From the CLI"}}})},
                {"more", json::array({json{{"type", "action"},
                                           {"title", "Open Hearthmill"},
                                           {"url", "https://hearthmill.example"}}})}};
}

// The status starts at -1, which is what run() hands back when the app could not be started, so a
// test expecting 0 or 1 fails as well.
struct AppRun {
    int status = -1;
    std::string out;
    std::string err;
};

// GoogleTest builds a new fixture object for each test, so changes to env stay within one test.
// Inside a test they last: a variable set before one run() is still set for the next unless the
// test changes it.
class PrintMenu : public ::testing::Test {
  protected:
    TemporaryFolder home;
    std::map<std::string, std::string> env{{"HEARTHMILL_CLI_PATH", fakeCli},
                                           {"HEARTHMILL_MENUBAR_ENV", "production"}};

    void SetUp() override {
        // These three point the app away from the settings and logs of whoever runs the tests.
        // refreshLines() and defaultsPath() rely on the same "config" and "state" names, so they
        // must change together.
        env["HOME"] = home.path().string();
        env["XDG_CONFIG_HOME"] = home.file("config");
        env["XDG_STATE_HOME"] = home.file("state");
    }

    // Writes to one fixed path, so a second call in the same test replaces the first answer. The
    // temporary stream closes at the end of its statement, which puts the whole text on disk
    // before the app is started.
    void usePayload(const json& p) {
        const std::string path = home.file("payload.json");
        std::ofstream(path) << p.dump();
        env["FAKE_HEARTHMILL_PAYLOAD"] = path;
    }

    // Extra arguments follow --print-menu. The method returns a value, so it can't use the ASSERT
    // macros: a failed start is recorded with ADD_FAILURE and answered with a default AppRun, and
    // a timeout is recorded while the outcome is still returned.
    AppRun run(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--print-menu"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto result = ProcessRunner::run(app, args, "/usr/bin:/bin", 60, env);
        const auto* o = std::get_if<ProcessRunner::Outcome>(&result);
        if (o == nullptr) {
            ADD_FAILURE() << "the app did not start";
            return {};
        }
        EXPECT_FALSE(o->timedOut);
        return AppRun{o->exitCode, o->stdoutText, o->stderrText};
    }

    // Gives one entry per logged line, oldest first, for runs in the "production" environment. A
    // missing log gives an empty list, and a line that isn't JSON becomes a discarded value
    // instead of throwing, so callers check the size before they index.
    std::vector<json> refreshLines() const {
        std::ifstream in(home.file("state/Hearthmill/logs/production/menubar-refresh.jsonl"));
        std::vector<json> lines;
        std::string line;
        while (std::getline(in, line)) {
            lines.push_back(json::parse(line, nullptr, false));
        }
        return lines;
    }

    std::string defaultsPath() const { return home.file("config/Hearthmill/defaults.json"); }
};

// A huge payload shows at most 500 items per level, then says how many it
// left out; the printed menu is the one the tray would build.
TEST_F(PrintMenu, HugePayloadShowsFiveHundredItemsPerLevelAndCountsTheRest) {
    json p = payload();
    json items = json::array();
    json children = json::array();
    // The top level gets 20,000 actions and the submenu the first 600 of them, which is 500 to
    // show and 100 to count as left out.
    for (int i = 0; i < 20'000; ++i) {
        const json action{{"type", "action"},
                          {"title", "Item " + std::to_string(i)},
                          {"url", "https://hearthmill.example"}};
        items.push_back(action);
        if (i < 600) {
            children.push_back(action);
        }
    }
    // Put in front after the loop, so the submenu takes the first of the top level's places and
    // the total there becomes 20,001.
    items.insert(items.begin(), json{{"type", "submenu"}, {"title", "Many"}, {"items", children}});
    p["items"] = items;
    p["more"] = children;
    usePayload(p);
    const auto r = run();
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> printed;
    for (std::string line; std::getline(lines, line);) {
        printed.push_back(line);
    }
    ASSERT_GT(printed.size(), 1004u);
    EXPECT_EQ(printed[0], "submenu: Many");
    EXPECT_EQ(printed[500], "  action: Item 499");
    EXPECT_EQ(printed[501], "  action: 100 more items not shown [disabled]");
    EXPECT_EQ(printed[502], "action: Item 0");
    // The submenu is one of the top level's 500.
    EXPECT_EQ(printed[1000], "action: Item 498");
    // 20,001 entries less the 500 shown leaves 19,501.
    EXPECT_EQ(printed[1001], "action: 19501 more items not shown [disabled]");
    EXPECT_EQ(printed[1002], "submenu: More");
    EXPECT_EQ(printed[1502], "  action: Item 499");
    EXPECT_EQ(printed[1503], "  action: 100 more items not shown [disabled]");
    // The separator and the app's own entries come after the count line, so a full "more" list
    // doesn't push out Quit.
    EXPECT_EQ(printed[1504], "  ---");
    EXPECT_EQ(printed.back(), "  action: Quit Hearthmill");
}

TEST_F(PrintMenu, GoodPayloadPrintsTheMenuAndExitsZero) {
    usePayload(payload());
    // These two are set for the support facts checked at the end of the test; the printed menu
    // doesn't mention them.
    env["XDG_CURRENT_DESKTOP"] = "TestDesk";
    env["XDG_SESSION_TYPE"] = "wayland";
    const auto r = run();
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole text is compared, so the order counts too: the payload's "more" action comes
    // before the app's own entries, and Launch at Login has no [on] because the new home has no
    // autostart entry.
    EXPECT_EQ(r.out, "header: From the CLI\n"
                     "submenu: More\n"
                     "  action: Open Hearthmill\n"
                     "  ---\n"
                     "  action: Launch at Login\n"
                     "  ---\n"
                     "  action: About Hearthmill\n"
                     "  action: Quit Hearthmill\n");
    const auto lines = refreshLines();
    ASSERT_EQ(lines.size(), 1u); // the open within 5 s of the launch poll is debounced
    EXPECT_EQ(lines[0]["trigger"], "launch");
    EXPECT_EQ(lines[0]["diagnostic"]["outcome"], "available");
    // The support facts, with the session this run was given and no tray.
    const std::string os = lines[0].value("osVersion", "");
    // The search text starts at the first semicolon, so whatever the machine's system is called in
    // front of it doesn't matter. The session type given as "wayland" is logged with a capital.
    EXPECT_NE(os.find("; desktop TestDesk; session Wayland; tray none"), std::string::npos) << os;
}

// Started by a parent that ignores SIGCHLD (a disposition exec keeps): the
// CLI's exit status is still read, so its answer is shown.
TEST_F(PrintMenu, ParentThatIgnoredChildExitsDoesNotFailEveryPoll) {
    usePayload(payload());
    // The empty trap makes bash ignore SIGCHLD, and exec replaces bash with the app, so the exit
    // code read below is the app's own. The first argument after the script becomes $0, which
    // keeps the path out of the script text and its quoting.
    const auto result =
        ProcessRunner::run("/bin/bash", {"-c", "trap '' CHLD; exec \"$0\" --print-menu", app},
                           "/usr/bin:/bin", 60, env);
    const auto* o = std::get_if<ProcessRunner::Outcome>(&result);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->exitCode, 0) << o->stderrText;
    EXPECT_EQ(o->stdoutText.substr(0, o->stdoutText.find('\n')), "header: From the CLI");
}

// The login item's entry is read for the printout and never written by it.
TEST_F(PrintMenu, LaunchAtLoginShowsTheEntryFoundAndLeavesItAlone) {
    usePayload(payload());
    const std::string entry = home.file("config/autostart/hearthmill-menubar.desktop");
    // Contents of nullopt mean that no file is there. The shown text ends in a newline, so an off
    // case can't match a line that goes on with " [on]".
    struct Case {
        const char* name;
        std::optional<std::string> contents;
        const char* shown;
    };
    const Case cases[] = {
        {"no entry", std::nullopt, "  action: Launch at Login\n"},
        {"an entry", "[Desktop Entry]\nType=Application\nExec=x\n",
         "  action: Launch at Login [on]\n"},
        {"a hidden entry", "[Desktop Entry]\nType=Application\nHidden=true\n",
         "  action: Launch at Login\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(entry.c_str());
        // The folder is made for the cases that have a file, so the first case runs with no
        // autostart folder at all. The file of the case before was removed just above.
        if (c.contents) {
            std::filesystem::create_directories(home.file("config/autostart"));
            std::ofstream(entry) << *c.contents;
        }
        const auto r = run();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
        std::ifstream in(entry);
        // A file that can't be opened reads as nullopt, not as empty text, so an entry created by
        // the app in the "no entry" case would show up as a difference.
        const std::optional<std::string> after =
            in ? std::optional(std::string(std::istreambuf_iterator<char>(in), {})) : std::nullopt;
        EXPECT_EQ(after, c.contents);
    }
}

TEST_F(PrintMenu, AnEnvironmentNameThatIsNotUtf8IsLoggedAsUnrecognized) {
    usePayload(payload());
    // The byte 0xff can't occur in UTF-8, so the name can't be written to the JSON log as it
    // stands.
    env["HEARTHMILL_MENUBAR_ENV"] = "dev\xff";
    env["FAKE_HEARTHMILL_STATE"] = home.file("cli-state");
    const auto r = run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("logging is unavailable"), std::string::npos) << r.out;
    // The menu treats the name as a development one, while the log below is filed under
    // "unrecognized".
    EXPECT_NE(r.out.find("Quit Hearthmill Dev"), std::string::npos) << r.out;
    std::ifstream in(home.file("state/Hearthmill/logs/unrecognized/menubar-refresh.jsonl"));
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(json::parse(line, nullptr, false)["appEnv"], "unrecognized");
    // Read as raw bytes: the CLI has to receive the name unchanged, bad byte included, even though
    // the log replaces it.
    std::ifstream sent(home.file("cli-state/menu-env"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(sent), {}), "dev\xff");
}

TEST_F(PrintMenu, PayloadPaddedWithUnicodeWhiteSpaceIsRead) {
    const std::string path = home.file("payload.json");
    // Written by hand because usePayload writes the bare JSON. U+3000 and U+00A0 stand before it,
    // U+2028 and U+0085 after it; JSON's own grammar counts none of these as white space, so a
    // parser given the text untrimmed would refuse it.
    std::ofstream(path, std::ios::binary)
        << "\xE3\x80\x80\xC2\xA0" << payload().dump() << "\xE2\x80\xA8\xC2\x85\n";
    env["FAKE_HEARTHMILL_PAYLOAD"] = path;
    const auto r = run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "header: From the CLI");
}

TEST_F(PrintMenu, DemoMenuOfTheStandInPrintsEveryKindOfEntry) {
    const auto r = run();
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* expected :
         {"header: ", "section: ", "agent [claude]: ", "connection ", "update: ", "status ",
          "submenu: More\n", "  action: Quit Hearthmill\n"}) {
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
    }
}

TEST_F(PrintMenu, NoCliFoundShowsTheInstallEntry) {
    // The path lies in this test's own new home, where nothing has been created under that name.
    env["HEARTHMILL_CLI_PATH"] = home.file("no-such-cli");
    const auto r = run();
    // A menu is still printed when the CLI can't be used; the exit status is what tells a script
    // that the poll failed.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "status ! The Hearthmill CLI isn't installed | Install the CLI to connect this "
              "app. -> Copy Install Command");
    // Here at() throws on an empty log, so a missing line fails the test instead of reading past
    // the end.
    EXPECT_EQ(refreshLines().at(0)["diagnostic"]["code"], "CLI_NOT_FOUND");
}

TEST_F(PrintMenu, CliThatExitsThreeIsLoggedWithOrWithoutItsEnvelope) {
    struct Case {
        std::string fail;
        std::string domain;
        std::string code;
    };
    // Without an envelope the log falls back to the domain "exit" and the status 3 as code; with
    // one, the domain and code are those it names. The failure variable is set in the loop and not
    // removed, so the case without it has to come first.
    for (const Case& c : {Case{"", "exit", "3"}, Case{"denied:POSIX:EACCES", "POSIX", "EACCES"}}) {
        SCOPED_TRACE(c.fail);
        // Each case logs to its own folder, so the first line read below belongs to this run.
        // refreshLines() can't be used, as it looks under the fixture's home.
        TemporaryFolder state;
        env["XDG_STATE_HOME"] = state.path().string();
        env["FAKE_HEARTHMILL_EXIT"] = "3";
        if (!c.fail.empty()) {
            env["FAKE_HEARTHMILL_FAIL"] = c.fail;
        }
        const auto r = run();
        EXPECT_EQ(r.status, 1);
        // One failure soon after launch still reads as connecting.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
                  "status (checking) Connecting to the Hearthmill CLI\u2026");
        std::ifstream in(state.file("Hearthmill/logs/production/menubar-refresh.jsonl"));
        std::string line;
        std::getline(in, line);
        const auto j = json::parse(line, nullptr, false);
        EXPECT_EQ(j["diagnostic"]["domain"], c.domain);
        EXPECT_EQ(j["diagnostic"]["code"], c.code);
        // No message text, path or payload content reaches the log.
        EXPECT_EQ(line.find(fakeCli), std::string::npos);
        EXPECT_EQ(line.find("Reopen"), std::string::npos);
    }
}

TEST_F(PrintMenu, CliOfAnotherContractShowsTheTooOldEntry) {
    json p = payload();
    // One above the 1 this app speaks. The entry names both numbers, so the expected text changes
    // whenever the app moves to a new format.
    p["contract"] = 2;
    usePayload(p);
    const auto r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "status ! This app is too old for the installed Hearthmill CLI | The CLI now speaks "
              "menu format 2; this app speaks 1. Update the app. -> Copy Diagnostics");
}

TEST_F(PrintMenu, CliThatHangsPastTheLimitIsStopped) {
    usePayload(payload());
    env["FAKE_HEARTHMILL_HANG"] = "1";
    const auto start = std::chrono::steady_clock::now();
    // The poll limit is one second. The 15 second bound leaves room for a slow machine but lies
    // well below the 60 seconds run() allows, so passing it means the app gave up on the CLI by
    // itself.
    const auto r = run({"--poll-limit=1"});
    EXPECT_LT(secondsSince(start), 15);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Connecting to the Hearthmill CLI"), std::string::npos) << r.out;
    const auto lines = refreshLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0]["diagnostic"]["domain"], "process");
    // Domain and code tell a stopped CLI apart from one that ended with a failing status, which is
    // logged under "exit".
    EXPECT_EQ(lines[0]["diagnostic"]["code"], "TIMEOUT");
}

TEST_F(PrintMenu, TrustedSnapshotIsDrawnOnMenuOpenWithoutRunningTheCliAgain) {
    const std::string dir = home.file("snap");
    std::filesystem::create_directory(dir);
    // The same identity goes into the CLI's payload and into the snapshot's stamp. Keep both built
    // from this one value, so that the snapshot is from the same source as the CLI's answer.
    const json identity = {
        {"apiUrl", "https://api.example"}, {"webUrl", "https://example"}, {"enrollment", nullptr}};
    json p = payload();
    p["snapshotFiles"] = {{"snapshot", dir + "/snapshot.json"},
                          {"refreshRequest", dir + "/refresh-request"},
                          {"openRequest", dir + "/open-request"}};
    p["snapshotIdentity"] = identity;
    usePayload(p);

    const auto now = instantFromClock(std::chrono::system_clock::now());
    // A copy of the payload with another header: the first printed line then tells whether the
    // menu was drawn from the snapshot or from the CLI's answer.
    json snap = p;
    snap["items"] = json::array({json{{"type", "header"}, {"title", "From the snapshot"}}});
    json stamp = identity;
    stamp["version"] = 1;
    stamp["bootId"] = "boot-e2e";
    stamp["pid"] = static_cast<int>(::getpid()); // alive for the whole test
    stamp["sequence"] = 5;
    stamp["writtenAt"] = iso8601Milliseconds(now);
    // The snapshot must still be fresh when the menu opens, and an hour is far more than the run
    // can take. Its read start is half an hour ahead, which puts it later than the poll the app
    // makes at launch.
    stamp["staleAfter"] = iso8601Milliseconds(now + std::chrono::hours(1));
    stamp["readStartedAt"] = iso8601Milliseconds(now + std::chrono::minutes(30));
    snap["snapshot"] = stamp;
    std::ofstream(dir + "/snapshot.json") << snap.dump();

    const auto r = run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "header: From the snapshot");
    const auto lines = refreshLines();
    // The launch poll writes the first line and the opened menu the second. With no snapshot files
    // in the payload the same run logs one line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["trigger"], "menu-open");
    EXPECT_EQ(lines[1]["snapshot"]["outcome"], "drawn");
    EXPECT_EQ(lines[1]["snapshot"]["sequence"], 5);
    // Opening the menu asked the CLI for a fresh snapshot.
    EXPECT_TRUE(std::filesystem::exists(dir + "/open-request"));
}

TEST_F(PrintMenu, UpdateIsFollowedAcrossRunsThroughTheStoredPresentation) {
    {
        // Plays an app that started an update and then quit. The inner block ends the store's life
        // before the app runs and opens the same file, and the key is for "production", as in the
        // fixture's environment.
        CliUpdatePresentation started;
        CliUpdate u;
        u.phase = CliUpdate::Phase::available;
        u.target = "1.5.0";
        u.installedVersion = "1.4.2";
        u.run = {"update", "--background"};
        u.logPath = home.file("update.log");
        started.start(u, {}, fakeCli, instantFromClock(std::chrono::system_clock::now()));
        platform::FileUserDefaults store(defaultsPath());
        ASSERT_TRUE(storePresentation(store, "production", started));
    }
    usePayload(payload("1.4.2"));
    // The CLI still reports 1.4.2 while the stored target is 1.5.0, so the update reads as under
    // way and its button is disabled.
    auto r = run();
    EXPECT_NE(
        r.out.find("update: Hearthmill CLI 1.5.0 is available. | Updating CLI\u2026 [disabled]\n"),
        std::string::npos)
        << r.out;

    // Now the CLI reports the stored target, which is what turns the entry into "updated".
    usePayload(payload("1.5.0"));
    r = run();
    EXPECT_NE(r.out.find("update: Hearthmill CLI updated to 1.5.0 [disabled]\n"), std::string::npos)
        << r.out;
    // Shown in the opened menu, then cleared when it closed.
    platform::FileUserDefaults after(defaultsPath());
    EXPECT_EQ(after.data(cliUpdatePresentationKey("production")), std::nullopt);

    // With the presentation gone from the settings, the same payload gives no update line: the
    // success is told once.
    r = run();
    EXPECT_EQ(r.out.find("update:"), std::string::npos) << r.out;
}

TEST_F(PrintMenu, DamagedSettingsFileDoesNotStopTheApp) {
    // The app hasn't run in this home yet, so the folder has to be made before the damaged file
    // can be put in it.
    std::filesystem::create_directories(home.file("config/Hearthmill"));
    std::ofstream(defaultsPath()) << "\x01garbage{";
    usePayload(payload());
    const auto r = run();
    EXPECT_EQ(r.status, 0);
}

TEST(UnregisterLoginItem, RemovesTheEntryAndTheFirstLaunchKeyWhateverTheOtherArguments) {
    TemporaryFolder home;
    const std::string config = home.file("config");
    std::filesystem::create_directories(config + "/autostart");
    std::ofstream(config + "/autostart/hearthmill-menubar.desktop") << "[Desktop Entry]\n";
    {
        // Closed before the app runs, and the result is read back below through a new store, so
        // the check sees what the app left on disk.
        platform::FileUserDefaults store(config + "/Hearthmill/defaults.json");
        store.setBoolean("registeredLaunchAtLoginOnFirstLaunch", true);
    }
    const std::map<std::string, std::string> env{{"HOME", home.path().string()},
                                                 {"XDG_CONFIG_HOME", config},
                                                 {"HEARTHMILL_MENUBAR_ENV", "production"}};
    // The flag comes second, after an argument with no meaning here, to show that its position
    // doesn't matter.
    auto result = ProcessRunner::run(app, {"--something", "--unregister-login-item"},
                                     "/usr/bin:/bin", 20, env);
    ASSERT_TRUE(std::holds_alternative<ProcessRunner::Outcome>(result));
    EXPECT_EQ(std::get<ProcessRunner::Outcome>(result).exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(config + "/autostart/hearthmill-menubar.desktop"));
    platform::FileUserDefaults store(config + "/Hearthmill/defaults.json");
    // nullopt means the key is gone, which is different from a stored false.
    EXPECT_EQ(store.boolean("registeredLaunchAtLoginOnFirstLaunch"), std::nullopt);
    // Nothing registered: still success.
    result = ProcessRunner::run(app, {"--unregister-login-item"}, "/usr/bin:/bin", 20, env);
    EXPECT_EQ(std::get<ProcessRunner::Outcome>(result).exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(home.file("state")));
}

TEST(UnregisterLoginItem, StagingRemovesOnlyItsOwnEntryAndKey) {
    TemporaryFolder home;
    const std::string config = home.file("config");
    std::filesystem::create_directories(config + "/autostart");
    // Both environments are installed side by side; production's file name has no suffix.
    for (const char* name : {"hearthmill-menubar", "hearthmill-menubar-staging"}) {
        std::ofstream(config + "/autostart/" + name + ".desktop") << "[Desktop Entry]\n";
    }
    {
        platform::FileUserDefaults store(config + "/Hearthmill/defaults.json");
        // The keys follow the same pattern as the files: production's is bare and staging's ends
        // in ".staging". One is the start of the other, so a removal by prefix would take too much
        // or too little.
        store.setBoolean("registeredLaunchAtLoginOnFirstLaunch", true);
        store.setBoolean("registeredLaunchAtLoginOnFirstLaunch.staging", true);
    }
    const std::map<std::string, std::string> env{{"HOME", home.path().string()},
                                                 {"XDG_CONFIG_HOME", config},
                                                 {"HEARTHMILL_MENUBAR_ENV", "staging"}};
    auto result = ProcessRunner::run(app, {"--unregister-login-item"}, "/usr/bin:/bin", 20, env);
    ASSERT_TRUE(std::holds_alternative<ProcessRunner::Outcome>(result));
    EXPECT_EQ(std::get<ProcessRunner::Outcome>(result).exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(config + "/autostart/hearthmill-menubar-staging.desktop"));
    // Production's entry, and its key below, must outlive the removal of staging, since both share
    // one autostart folder and one settings file.
    EXPECT_TRUE(std::filesystem::exists(config + "/autostart/hearthmill-menubar.desktop"));
    platform::FileUserDefaults store(config + "/Hearthmill/defaults.json");
    EXPECT_EQ(store.boolean("registeredLaunchAtLoginOnFirstLaunch.staging"), std::nullopt);
    EXPECT_EQ(store.boolean("registeredLaunchAtLoginOnFirstLaunch"), true);
}

} // namespace
} // namespace hearthmill::testing
