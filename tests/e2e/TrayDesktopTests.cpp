// The real app on a virtual X desktop with an XEmbed tray (Xvfb and trayer),
// driven with xdotool like a user: the icon opens the menu, each of an agent
// row's two targets lights alone under the pointer, a click runs that
// target's command through the stand-in CLI, and the refresh that opening
// the menu starts leaves it open where it was. The bolt follows the tray's
// colours and a tray restarted in another. Skipped when the desktop tools
// are missing (scripts/setup installs them).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <QImage>
#include <xcb/xcb.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/ProcessRunner.hpp"
#include "tests/support/BackgroundProcess.hpp"
#include "tests/support/ChildProbe.hpp"
#include "tests/support/SpawnedApp.hpp"
#include "tests/support/TemporaryFolder.hpp"

extern char** environ;

namespace hearthmill::testing {
namespace {

using nlohmann::json;
using platform::ProcessRunner;
namespace fs = std::filesystem;

// Serves both as the app's PATH and as the search path handed to ProcessRunner.
const std::string searchPath = "/usr/bin:/bin";

// The folders are tried in order and the first executable match wins. An empty result is what
// makes a test skip.
std::optional<std::string> tool(const std::string& name) {
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
        const std::string path = dir + name;
        if (::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return std::nullopt;
}

// Polls every 100 ms and asks once more after the deadline, so a condition met during the last
// sleep still counts. Callers also use the predicate to store what it found, such as a window's
// position.
bool waitFor(const std::function<bool()>& done, double seconds) {
    const auto stop = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < stop) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    // The last column inside the rectangle, not the one after it: x 700 with width 320 gives 1019.
    int right() const { return x + width - 1; }
};

struct Color {
    int r = 0, g = 0, b = 0;
    // Straight-line distance between two colours with channels from 0 to 255. From (10,10,10) to
    // (50,50,50) it is the root of 4800, about 69. The tests take more than 60 as lit and less
    // than 30 as unlit, so a value in between fails either check.
    double distance(const Color& o) const {
        return std::sqrt(
            double((r - o.r) * (r - o.r) + (g - o.g) * (g - o.g) + (b - o.b) * (b - o.b)));
    }
};

// A long-lived child with its own environment; stopped at the end.
class Child {
  public:
    // The child gets exactly the given environment and inherits no other variables. argv and envp
    // point into the strings of `all` and `envText`, so both lists are complete before a pointer
    // is taken and must outlive the spawn call.
    Child(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env) {
        std::vector<std::string> envText;
        for (const auto& [k, v] : env) {
            envText.push_back(k + "=" + v);
        }
        std::vector<char*> envp;
        for (auto& e : envText) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // posix_spawn returns an error number and does not search PATH, so the program must be a
        // path. After a failure the pid's value is unspecified, hence the reset to -1.
        if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) !=
            0) {
            pid_ = -1;
        }
    }
    // Asks with SIGTERM, allows about 5 s, then kills and reaps. The check for a positive pid
    // matters: kill with -1 would signal every process this user may signal.
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Killed only while still unreaped: a reaped pid may name another process.
            if (!processGone(pid_, 0) && !waitForExit(pid_, 5) &&
                ::waitpid(pid_, nullptr, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
    }
    // Two copies would each signal and reap the same pid.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // True once the process was spawned, which does not mean it is ready; callers wait for a
    // window or a file as well.
    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

// The two commands differ in their second word, so the click log shows which target ran: for a1
// the row's own command has "hearthmill-a1" and the harness command has "harness-a1".
json agentItem(const std::string& id, bool working) {
    return json{
        {"type", "action"},
        {"title", "Agent " + id},
        {"run", {"report-agent-click", "hearthmill-" + id, "x"}},
        {"agent",
         {{"id", id},
          {"icon", "claude"},
          {"status", working ? "working" : "idle"},
          {"statusLabel", working ? "Working" : "Idle"},
          {"harness",
           {{"title", "Open in Claude"}, {"run", {"report-agent-click", "harness-" + id, "x"}}}}}}};
}

class TrayDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"Xvfb", "trayer", "xdotool", "convert"}) {
            if (!tool(name)) {
                GTEST_SKIP() << "needs " << name
                             << " (Debian: xvfb, trayer, xdotool, imagemagick; scripts/setup "
                                "installs them)";
            }
        }
        env = {{"HOME", home.path().string()},
               {"XDG_CONFIG_HOME", home.file("config")},
               {"XDG_STATE_HOME", home.file("state")},
               {"XDG_RUNTIME_DIR", home.path().string()},
               {"PATH", searchPath},
               // The app's exit after SIGTERM is not under test.
               {"ASAN_OPTIONS", "detect_leaks=0"},
               {"HEARTHMILL_CLI_PATH", fakeCli},
               {"HEARTHMILL_MENUBAR_ENV", "production"},
               {"FAKE_HEARTHMILL_STATE", home.file("cli")},
               {"FAKE_HEARTHMILL_PAYLOAD", home.file("payload.json")}};
        fs::create_directories(home.file("cli"));
        writePayload(false);
        // The server picks a free display itself: choosing one by looking for
        // its lock file races with other servers starting at the same time.
        xvfb = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{*tool("Xvfb"), "-displayfd", "1", "-screen", "0",
                                     "1024x768x" + std::to_string(screenDepth()), "-nolisten",
                                     "tcp"},
            env);
        const std::string number = xvfb->line();
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        display = ":" + number;
        env["DISPLAY"] = display;
        ASSERT_TRUE(startTrayer(trayTint()));
    }

    // (Re)starts the tray, painted `tint` (0xRRGGBB) when one is given.
    bool startTrayer(const std::string& tint) {
        trayer.reset();
        waitFor([&] { return search({"--class", "trayer"}).empty(); }, 10);
        std::vector<std::string> args{"--edge",        trayEdge(), "--align",  "right",
                                      "--widthtype",   "request",  "--height", "24",
                                      "--SetDockType", "true"};
        if (!tint.empty()) {
            args.insert(args.end(), {"--transparent", "true", "--alpha", "0", "--tint", tint});
        }
        trayer = std::make_unique<Child>(*tool("trayer"), args, env);
        return waitFor([&] { return !search({"--class", "trayer"}).empty(); }, 10);
    }

    // The screen edge the tray lies along.
    virtual std::string trayEdge() const { return "top"; }
    // The tray's own colour; empty for its theme's.
    virtual std::string trayTint() const { return ""; }
    // Bits per pixel of the screen.
    virtual int screenDepth() const { return 24; }

    void writePayload(bool secondWorking) {
        writeItems(json::array({agentItem("a1", true), agentItem("a2", secondWorking)}));
    }

    void writeItems(json items) {
        const json payload{{"contract", 1},
                           {"appEnv", "production"},
                           {"cliVersion", "1.4.2"},
                           {"icon", "running"},
                           {"refreshSeconds", 60},
                           {"watchPaths", json::array()},
                           {"items", std::move(items)},
                           {"more", json::array()}};
        std::ofstream(home.file("payload.tmp")) << payload.dump();
        fs::rename(home.file("payload.tmp"), home.file("payload.json"));
    }

    // The program must be one that tool() finds. The exit code is not looked at, and a run without
    // an outcome gives empty text, which a polling caller takes as "not yet".
    std::string run(const std::string& program, const std::vector<std::string>& args) {
        const auto result = ProcessRunner::run(*tool(program), args, searchPath, 20, env);
        const auto* o = std::get_if<ProcessRunner::Outcome>(&result);
        return o != nullptr ? o->stdoutText : std::string();
    }

    // xdotool prints one window id per line. No match gives an empty list.
    std::vector<std::string> search(const std::vector<std::string>& args) {
        std::vector<std::string> all{"search"};
        all.insert(all.end(), args.begin(), args.end());
        std::istringstream out(run("xdotool", all));
        std::vector<std::string> ids;
        for (std::string id; out >> id;) {
            ids.push_back(id);
        }
        return ids;
    }

    // The output is made of KEY=value lines such as WIDTH=320, and keys not needed here are passed
    // over. A window that closed in the meantime yields no lines and so a rectangle of zeros,
    // which appWindow rejects by its size.
    Rect geometry(const std::string& window) {
        std::istringstream out(run("xdotool", {"getwindowgeometry", "--shell", window}));
        Rect r;
        for (std::string line; std::getline(out, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) {
                continue;
            }
            const std::string key = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (key == "X") {
                r.x = value;
            } else if (key == "Y") {
                r.y = value;
            } else if (key == "WIDTH") {
                r.width = value;
            } else if (key == "HEIGHT") {
                r.height = value;
            }
        }
        return r;
    }

    // The app's visible window at least `minWidth` wide: its icon in the
    // tray, or its menu.
    std::optional<Rect> appWindow(int minWidth, int maxWidth) {
        // The icon and the menu share this class name, so the width range tells them apart:
        // callers ask for 16 to 64 for the icon and 300 to 2000 for the menu.
        for (const auto& id : search({"--onlyvisible", "--classname", "hearthmill-menubar"})) {
            const Rect r = geometry(id);
            if (r.width >= minWidth && r.width <= maxWidth && r.height >= 16) {
                return r;
            }
        }
        return std::nullopt;
    }

    // The app's tray icon once it is docked and the app has the CLI's first
    // answer; none when either does not come in time.
    std::optional<Rect> dockedIcon() {
        std::optional<Rect> icon;
        if (!waitFor([&] { return (icon = appWindow(16, 64)).has_value(); }, 20) ||
            !waitFor([&] { return fs::exists(home.file("cli/last-menu")); }, 20)) {
            return std::nullopt;
        }
        return icon;
    }

    // The pause gives the app time to repaint the highlight before a pixel is read.
    void pointAt(int x, int y) {
        run("xdotool", {"mousemove", std::to_string(x), std::to_string(y)});
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }

    // Move and press go in one xdotool call, with no pause between them for a hover to settle.
    void click(int x, int y) {
        run("xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    }

    // A digest of the screen's pixels in `r`.
    std::string picture(const Rect& r) {
        const std::string shot = home.file("shot.png");
        run("import", {"-window", "root", shot});
        return run("convert", {shot, "-crop",
                               std::to_string(r.width) + "x" + std::to_string(r.height) + "+" +
                                   std::to_string(r.x) + "+" + std::to_string(r.y),
                               "+repage", "-format", "%#", "info:"});
    }

    // The colour of the screen at one point.
    Color pixel(int x, int y) {
        const std::string shot = home.file("shot.png");
        // Captures the whole screen, so the tray and the menu are seen as composed there,
        // whichever process drew them.
        run("import", {"-window", "root", shot});
        const std::string text = run(
            "convert", {shot, "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y),
                        "-format", "%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]", "info:"});
        // The fx channels run from 0 to 1, so scaling by 255 makes white "255 255 255". With no
        // output the colour stays black.
        Color c;
        std::istringstream(text) >> c.r >> c.g >> c.b;
        return c;
    }

    // Empty until the CLI has logged a first click, so callers can poll it before the file exists.
    std::string clicks() {
        std::ifstream in(home.file("cli/clicks.log"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Members are destroyed in reverse order: the tray stops before the X server it draws on, and
    // the folder goes last. An app local to a test body stops before any of them.
    TemporaryFolder home;
    std::string display;
    std::map<std::string, std::string> env;
    std::unique_ptr<BackgroundProcess> xvfb;
    std::unique_ptr<Child> trayer;
};

TEST_F(TrayDesktop, TheIconOpensTheMenuWhoseAgentTargetsLightAloneAndRunTheirCommands) {
    Child app(HEARTHMILL_MENUBAR, {}, env);
    ASSERT_TRUE(app.started());
    // The menu shows the first answer before it is opened.
    const std::optional<Rect> icon = dockedIcon();
    ASSERT_TRUE(icon) << "no tray icon, or no first answer";
    std::this_thread::sleep_for(std::chrono::seconds(1));

    // Opening the menu also refreshes it; the refresh finds the second agent
    // working now, a change of the same shape.
    writePayload(true);
    click(icon->x + icon->width / 2, icon->y + icon->height / 2);
    std::optional<Rect> menu;
    ASSERT_TRUE(waitFor([&] { return (menu = appWindow(300, 2000)).has_value(); }, 10))
        << "the menu did not open";

    // Rows are 28 high from just under the menu's frame.
    const int rowCentre = menu->y + 18;
    const Color ground = pixel(menu->x + 8, menu->y + 18 + 28);
    const int mainX = menu->x + 8;
    const int boltX = menu->right() - 17;
    const int boltY = rowCentre - 8;

    pointAt(menu->right() - 10, rowCentre);
    EXPECT_GT(pixel(boltX, boltY).distance(ground), 60) << "the bolt square is not lit";
    EXPECT_LT(pixel(mainX, rowCentre).distance(ground), 30) << "the main area is lit too";

    pointAt(menu->x + 120, rowCentre);
    EXPECT_GT(pixel(mainX, rowCentre).distance(ground), 60) << "the main area is not lit";
    EXPECT_LT(pixel(boltX, boltY).distance(ground), 30) << "the bolt square is lit too";

    // A refresh while open: still open, in the same place, still lit.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::optional<Rect> after = appWindow(300, 2000);
    ASSERT_TRUE(after.has_value()) << "the menu closed on a refresh";
    EXPECT_EQ(after->x, menu->x);
    EXPECT_EQ(after->y, menu->y);
    EXPECT_EQ(after->height, menu->height);
    EXPECT_GT(pixel(mainX, rowCentre).distance(ground), 60);

    // The bolt runs the agent's Hearthmill command.
    pointAt(menu->right() - 10, rowCentre);
    click(menu->right() - 10, rowCentre);
    ASSERT_TRUE(waitFor([&] { return clicks().find("hearthmill-a1 x") != std::string::npos; }, 15))
        << clicks();
    EXPECT_EQ(clicks().find("harness-a1"), std::string::npos);
    EXPECT_FALSE(waitFor([&] { return appWindow(300, 2000).has_value(); }, 0.5));

    // The second row's main area runs its harness command.
    click(icon->x + icon->width / 2, icon->y + icon->height / 2);
    ASSERT_TRUE(waitFor([&] { return (menu = appWindow(300, 2000)).has_value(); }, 10));
    pointAt(menu->x + 120, rowCentre + 28);
    click(menu->x + 120, rowCentre + 28);
    ASSERT_TRUE(waitFor([&] { return clicks().find("harness-a2 x") != std::string::npos; }, 15))
        << clicks();
}

// The menu opened while the CLI fails stays open when the CLI answers again
// and the failure rows give way to the agents, and it is then the size it
// is when opened on them.
TEST_F(TrayDesktop, AMenuOpenWhileTheCliFailsStaysOpenAsTheAgentsReplaceTheFailure) {
    const std::string failing = home.file("failing");
    const std::string calls = home.file("calls");
    std::ofstream(failing).close();
    const std::string wrapper = home.file("hearthmill");
    std::ofstream(wrapper) << "#!/bin/sh\n"
                           << "echo \"$1\" >> '" << calls << "'\n"
                           << "if [ -e '" << failing << "' ]; then exec '" << fakeCli
                           << "' --fake-exit=3 --fake-stderr='could not reach the daemon' "
                              "\"$@\"; fi\n"
                           // Slow to answer: the menu opens on the failure.
                           << "exec '" << fakeCli << "' --fake-sleep=2 \"$@\"\n";
    fs::permissions(wrapper, fs::perms(0755));
    env["HEARTHMILL_CLI_PATH"] = wrapper;
    const auto menuRuns = [&] {
        std::ifstream in(calls);
        int n = 0;
        for (std::string line; std::getline(in, line);) {
            n += line == "menu" ? 1 : 0;
        }
        return n;
    };

    Child app(HEARTHMILL_MENUBAR, {}, env);
    ASSERT_TRUE(app.started());
    const std::optional<Rect> icon = dockedIcon();
    ASSERT_TRUE(icon) << "no tray icon, or no first answer";
    // The launch's run and its one retry have failed; opening the menu after
    // that runs the CLI again, and now it answers.
    ASSERT_TRUE(waitFor([&] { return menuRuns() >= 2; }, 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    fs::remove(failing);
    click(icon->x + icon->width / 2, icon->y + icon->height / 2);
    std::optional<Rect> menu;
    ASSERT_TRUE(waitFor([&] { return (menu = appWindow(300, 2000)).has_value(); }, 10))
        << "the menu did not open";
    const int failureHeight = menu->height;
    ASSERT_TRUE(waitFor([&] { return menuRuns() >= 3; }, 10)) << "opening ran no refresh";
    // Watched for a while: a menu that closes does so within seconds.
    const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    while (std::chrono::steady_clock::now() < stop) {
        ASSERT_TRUE((menu = appWindow(300, 2000)).has_value())
            << "the menu closed as the CLI answered again";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(menu->height, failureHeight) << "the menu kept the failure rows";

    click(icon->x + icon->width / 2, icon->y + icon->height / 2);
    ASSERT_TRUE(waitFor([&] { return !appWindow(300, 2000).has_value(); }, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    click(icon->x + icon->width / 2, icon->y + icon->height / 2);
    std::optional<Rect> reopened;
    ASSERT_TRUE(waitFor([&] { return (reopened = appWindow(300, 2000)).has_value(); }, 10));
    EXPECT_EQ(reopened->height, menu->height) << "the merged menu was not sized to its rows";
    EXPECT_EQ(reopened->y, menu->y);
}

// A working agent's icon fades on the screen itself, over what the row draws
// under it: the menu's panel, or the selection when its main area is lit.
TEST_F(TrayDesktop, AWorkingAgentsIconFadesOnScreenOverWhatItsRowDrawsUnderIt) {
    Child app(HEARTHMILL_MENUBAR, {}, env);
    ASSERT_TRUE(app.started());
    const std::optional<Rect> icon = dockedIcon();
    ASSERT_TRUE(icon) << "no tray icon, or no first answer";
    click(icon->x + icon->width / 2, icon->y + icon->height / 2);
    std::optional<Rect> menu;
    ASSERT_TRUE(waitFor([&] { return (menu = appWindow(300, 2000)).has_value(); }, 10))
        << "the menu did not open";

    // The first row (its agent works) is 28 high from just under the menu's
    // frame; its 16-point icon starts 14 in, 6 down, its glyph 2 further down.
    const int rowCentre = menu->y + 18;
    const Rect square{menu->x + 15, rowCentre - 8, 16, 16};
    for (const bool lit : {false, true}) {
        SCOPED_TRACE(lit ? "main area lit" : "not lit");
        pointAt(menu->x + 120, lit ? rowCentre : rowCentre + 28);
        // The highlight follows the pointer a paint later; a loaded machine
        // may be read between the row's paint and the square's.
        Color ground = pixel(menu->x + 8, rowCentre);
        waitFor(
            [&] {
                ground = pixel(menu->x + 8, rowCentre);
                return pixel(square.x + 8, square.y).distance(ground) < 30;
            },
            2);
        EXPECT_LT(pixel(square.x + 8, square.y).distance(ground), 30)
            << "the square over the icon is not the row's own background";
        std::set<std::string> seen;
        for (int i = 0; i < 8; ++i) {
            seen.insert(picture(square));
            std::this_thread::sleep_for(std::chrono::milliseconds(70));
        }
        EXPECT_GE(seen.size(), 3u) << "the icon does not fade on the screen";
    }
}

// The tray along the bottom edge, the menu taller than the screen: it opens
// above the icon, not over it, so the release of the opening click chooses
// nothing, whether the click is quick, held or a right click; it stays open and still until
// a second click on the icon closes it; pressing on the icon and dragging
// onto a row chooses that row.
class TrayDesktopAtBottom : public TrayDesktop {
  protected:
    std::string trayEdge() const override { return "bottom"; }
};

TEST_F(TrayDesktopAtBottom, AClickOpensATallMenuAboveTheIconThatOnlyTheNextClickCloses) {
    json items = json::array();
    for (int i = 0; i < 50; ++i) {
        items.push_back(agentItem("a" + std::to_string(i), false));
    }
    writeItems(std::move(items));
    Child app(HEARTHMILL_MENUBAR, {}, env);
    ASSERT_TRUE(app.started());
    const std::optional<Rect> icon = dockedIcon();
    ASSERT_TRUE(icon) << "no tray icon, or no first answer";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string cx = std::to_string(icon->x + icon->width / 2);
    const std::string cy = std::to_string(icon->y + icon->height / 2);
    const auto menuShown = [&] { return appWindow(300, 2000).has_value(); };
    const auto clickIcon = [&] { run("xdotool", {"mousemove", cx, cy, "click", "1"}); };

    struct Opening {
        const char* what;
        std::vector<std::string> xdotool;
    };
    const std::vector<Opening> openings{
        {"a quick click", {"mousemove", cx, cy, "click", "1"}},
        {"a press held, then released",
         {"mousemove", cx, cy, "mousedown", "1", "sleep", "0.8", "mouseup", "1"}},
        {"a right click", {"mousemove", cx, cy, "click", "3"}},
    };
    for (const Opening& opening : openings) {
        SCOPED_TRACE(opening.what);
        run("xdotool", opening.xdotool);
        std::optional<Rect> menu;
        ASSERT_TRUE(waitFor([&] { return (menu = appWindow(300, 2000)).has_value(); }, 10))
            << "the menu did not open";
        EXPECT_LT(menu->y + menu->height, icon->y + 1) << "the menu is not above the icon";
        // Resting on the icon, the pointer neither closes nor scrolls it (a
        // scroll would start at once and take seconds).
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const Rect top{menu->x, menu->y, menu->width, 120};
        const std::string before = picture(top);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_TRUE(menuShown()) << "the opening click closed the menu";
        EXPECT_EQ(picture(top), before) << "the menu scrolled by itself";
        EXPECT_EQ(clicks(), "") << "the opening click chose a row";
        clickIcon();
        EXPECT_TRUE(waitFor([&] { return !menuShown(); }, 5))
            << "a second click on the icon did not close the menu";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    // Pressed on the icon, dragged onto the fourth row, released there.
    run("xdotool", {"mousemove", cx, cy, "mousedown", "1"});
    std::optional<Rect> menu;
    ASSERT_TRUE(waitFor([&] { return (menu = appWindow(300, 2000)).has_value(); }, 10));
    const std::string rowX = std::to_string(menu->x + 120);
    run("xdotool", {"mousemove", rowX, std::to_string(menu->y + 300)});
    run("xdotool", {"mousemove", rowX, std::to_string(menu->y + 18 + 3 * 28)});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run("xdotool", {"mouseup", "1"});
    ASSERT_TRUE(waitFor([&] { return clicks().find("harness-a3 x") != std::string::npos; }, 15))
        << clicks();
    EXPECT_TRUE(waitFor([&] { return !menuShown(); }, 5));
}

// The open menu as a screen reader meets it, over AT-SPI on the same desktop
// (a private session bus, the accessibility bus it starts, and a script
// reading with pyatspi as Orca does): what each entry says, its role and
// states, and both of an agent's targets opened through their buttons'
// actions. Skipped where AT-SPI cannot run here.
TEST_F(TrayDesktop, AScreenReaderHearsEveryRowAndOpensBothAgentTargets) {
    const std::string python = "/usr/bin/python3";
    if (!tool("dbus-daemon") || ::access(python.c_str(), X_OK) != 0 ||
        !fs::exists("/usr/libexec/at-spi-bus-launcher")) {
        GTEST_SKIP() << "needs dbus-daemon, python3 and at-spi2-core (scripts/setup installs them)";
    }
    const std::string bus = "unix:path=" + home.file("bus");
    Child daemon(*tool("dbus-daemon"), {"--session", "--nofork", "--address=" + bus}, env);
    ASSERT_TRUE(waitFor([&] { return fs::exists(home.file("bus")); }, 10));
    env["DBUS_SESSION_BUS_ADDRESS"] = bus;
    env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    // The accessibility bus up before the app starts, so the app joins it
    // at once and hears of the reader's listeners as they come.
    if (tool("dbus-send")) {
        run("dbus-send", {"--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                          "org.a11y.Bus.GetAddress"});
    }
    const json agent = agentItem("a1", true);
    json idle = agentItem("a2", false);
    idle["agent"].erase("harness");
    const json payload{
        {"contract", 1},
        {"appEnv", "production"},
        {"cliVersion", "1.4.2"},
        {"icon", "running"},
        {"refreshSeconds", 60},
        {"watchPaths", json::array()},
        {"items",
         json::array(
             {{{"type", "header"}, {"title", "1 of 2 agents working"}, {"subtitle", "Hearthmill"}},
              {{"type", "section"}, {"title", "Agents"}},
              agent,
              idle,
              {{"type", "status"},
               {"mark", "warn"},
               {"title", "Codex needs you to sign in again"},
               {"subtitle", "Run codex login"},
               {"dismiss",
                {{"title", "Dismiss"}, {"run", {"report-agent-click", "dismiss", "x"}}}}},
              {{"type", "connection"}, {"mark", "ok"}, {"name", "GitHub"}, {"state", "connected"}},
              {{"type", "connection"},
               {"mark", "warn"},
               {"name", "Linear"},
               {"state", "slow to answer"}},
              {{"type", "action"},
               {"title", "Nightly sync"},
               {"badge", "paused"},
               {"copy", "x"}}})},
        {"more", json::array()}};
    std::ofstream(home.file("payload.tmp")) << payload.dump();
    fs::rename(home.file("payload.tmp"), home.file("payload.json"));

    Child app(HEARTHMILL_MENUBAR, {}, env);
    ASSERT_TRUE(app.started());
    const std::optional<Rect> icon = dockedIcon();
    ASSERT_TRUE(icon) << "no tray icon, or no first answer";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto openMenu = [&] {
        click(icon->x + icon->width / 2, icon->y + icon->height / 2);
        return waitFor([&] { return appWindow(300, 2000).has_value(); }, 10);
    };
    const auto reader = [&](const std::vector<std::string>& args) {
        std::vector<std::string> all{ATSPI_MENU_SCRIPT, "Hearthmill"};
        all.insert(all.end(), args.begin(), args.end());
        const auto result = ProcessRunner::run(python, all, searchPath, 60, env);
        const auto* o = std::get_if<ProcessRunner::Outcome>(&result);
        return o != nullptr ? *o : ProcessRunner::Outcome{};
    };

    ASSERT_TRUE(openMenu()) << "the menu did not open";
    const auto dump = reader({"dump"});
    if (dump.exitCode == 77) {
        GTEST_SKIP() << dump.stderrText;
    }
    ASSERT_EQ(dump.exitCode, 0) << dump.stderrText;
    const json menu = json::parse(dump.stdoutText, nullptr, false);
    ASSERT_TRUE(menu.is_object()) << dump.stdoutText;
    EXPECT_EQ(menu["role"], "popup menu");
    EXPECT_EQ(menu["name"], "Hearthmill");
    const json& entries = menu["children"];
    struct Expected {
        std::string role;
        std::string name;
        bool focusable;
    };
    const std::vector<Expected> expected{
        {"label", "1 of 2 agents working, Hearthmill", false},
        {"label", "Agents", false},
        {"menu item", "Open in Claude: Agent a1, Working", true},
        {"menu item", "Open in Hearthmill: Agent a2, Idle", true},
        {"menu item", "Warning, Codex needs you to sign in again, Run codex login, Dismiss", true},
        {"label", "GitHub, connected", false},
        {"label", "Warning, Linear, slow to answer", false},
        {"menu item", "Syncing paused, Nightly sync", true},
    };
    ASSERT_GE(entries.size(), expected.size()) << dump.stdoutText;
    const auto has = [](const json& e, const std::string& state) {
        return std::find(e["states"].begin(), e["states"].end(), state) != e["states"].end();
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(entries[i]["role"], expected[i].role);
        EXPECT_EQ(entries[i]["name"], expected[i].name);
        EXPECT_EQ(entries[i]["index"], static_cast<int>(i));
        EXPECT_EQ(has(entries[i], "focusable"), expected[i].focusable);
    }
    // An agent's two targets: buttons listed by their entry, each pressable.
    const json& targets = entries[2]["children"];
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0]["role"], "push button");
    EXPECT_EQ(targets[0]["name"], "Open in Claude: Agent a1, Working");
    EXPECT_EQ(targets[1]["name"], "Open in Hearthmill: Agent a1");
    for (const json& target : targets) {
        EXPECT_EQ(target["actions"], json::array({"Press"}));
        EXPECT_TRUE(has(target, "sensitive"));
    }
    // Without a harness its button is there but unavailable.
    EXPECT_FALSE(has(entries[3]["children"][0], "sensitive"));
    EXPECT_EQ(entries[4]["children"][0]["name"], "Dismiss");
    // Launch at Login, in "More", says whether it is on.
    const json& more = entries.back();
    EXPECT_EQ(more["name"], "More");
    bool sawLogin = false;
    for (const json& e : more["children"][0]["children"]) {
        if (e["name"] == "Launch at Login") {
            sawLogin = true;
            EXPECT_EQ(e["role"], "check box");
        }
    }
    EXPECT_TRUE(sawLogin) << dump.stdoutText;

    // Both targets, through the screen reader's actions.
    const auto pressed = reader({"press", "Open in Hearthmill: Agent a1"});
    ASSERT_EQ(pressed.exitCode, 0) << pressed.stderrText;
    ASSERT_TRUE(waitFor([&] { return clicks().find("hearthmill-a1 x") != std::string::npos; }, 15))
        << clicks();
    EXPECT_TRUE(waitFor([&] { return !appWindow(300, 2000).has_value(); }, 5));
    ASSERT_TRUE(openMenu());
    const auto harness = reader({"press", "Open in Claude: Agent a1, Working"});
    ASSERT_EQ(harness.exitCode, 0) << harness.stderrText;
    ASSERT_TRUE(waitFor([&] { return clicks().find("harness-a1 x") != std::string::npos; }, 15))
        << clicks();
}

// The tray manager's _NET_SYSTEM_TRAY_COLORS, set and removed over a
// connection of the test's own, as a tray that names its icons' colours
// would.
class TrayColours {
  public:
    explicit TrayColours(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {}
    ~TrayColours() { xcb_disconnect(c_); }
    TrayColours(const TrayColours&) = delete;
    TrayColours& operator=(const TrayColours&) = delete;

    // The foreground as 16-bit channels, or none to remove the property.
    bool set(std::optional<std::array<std::uint32_t, 3>> foreground) {
        const xcb_window_t owner = manager();
        const xcb_atom_t colours = atom("_NET_SYSTEM_TRAY_COLORS");
        if (owner == XCB_WINDOW_NONE || colours == XCB_ATOM_NONE) {
            return false;
        }
        if (foreground) {
            // Foreground, error, warning, success: the same colour.
            std::array<std::uint32_t, 12> values{};
            for (std::size_t i = 0; i < values.size(); ++i) {
                values[i] = (*foreground)[i % 3];
            }
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, owner, colours, XCB_ATOM_CARDINAL, 32,
                                static_cast<std::uint32_t>(values.size()), values.data());
        } else {
            xcb_delete_property(c_, owner, colours);
        }
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        return true;
    }

  private:
    xcb_atom_t atom(const std::string& name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
            nullptr);
        const xcb_atom_t a = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return a;
    }

    xcb_window_t manager() {
        xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
            c_, xcb_get_selection_owner(c_, atom("_NET_SYSTEM_TRAY_S0")), nullptr);
        const xcb_window_t owner = reply != nullptr ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
        std::free(reply);
        return owner;
    }

    xcb_connection_t* c_;
};

// A tray painted one colour, which names no colours of its own until told;
// on a screen of 24 bits a pixel, and of 16, whose pixels the app reads in
// another layout.
class TintedTray : public TrayDesktop, public ::testing::WithParamInterface<int> {
  protected:
    std::string trayTint() const override { return lightTint; }
    int screenDepth() const override { return GetParam(); }

    // How many of the icon's pixels are drawn in `ink`: the bolt's body in
    // the ink it takes is some 140 of its 22 x 22, the thin edge of the
    // other ink some 50.
    int inkPixels(QRgb ink) {
        const std::optional<Rect> icon = appWindow(16, 64);
        if (!icon) {
            return 0;
        }
        const std::string shot = home.file("shot.png");
        run("import", {"-window", "root", shot});
        const QImage screen(QString::fromStdString(shot));
        int count = 0;
        for (int y = icon->y; y < icon->y + icon->height; ++y) {
            for (int x = icon->x; x < icon->x + icon->width; ++x) {
                const QRgb p = screen.valid(x, y) ? screen.pixel(x, y) : 0;
                const int distance = std::abs(qRed(p) - qRed(ink)) +
                                     std::abs(qGreen(p) - qGreen(ink)) +
                                     std::abs(qBlue(p) - qBlue(ink));
                count += distance < 45 ? 1 : 0;
            }
        }
        return count;
    }

    // Waits until the bolt's body is drawn in `ink`; the last count seen
    // goes to `seen`.
    bool drawnIn(QRgb ink, double seconds, int& seen) {
        return waitFor([&] { return (seen = inkPixels(ink)) >= 100; }, seconds);
    }

    static constexpr QRgb darkInk = 0xff1a1a1aU;
    static constexpr QRgb lightInk = 0xfff2f2f2U;
    static constexpr QRgb red = 0xffff0000U;
    static inline const std::string lightTint = "0xeeeeee";
    static inline const std::string darkTint = "0x1f1f1f";
    // Well inside the slowest look the app takes at the panel (once a
    // minute) and its old polling (every 15 s): only an answer to the
    // change itself is in time.
    static constexpr double followSeconds = 5;
};

// The tray's colours, when it names them, are taken as soon as they
// change, and its pixels again once it stops naming them.
TEST_P(TintedTray, TheBoltFollowsTheColoursTheTrayNamesAsTheyChange) {
    Child app(HEARTHMILL_MENUBAR, {}, env);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(dockedIcon()) << "no tray icon, or no first answer";
    int seen = 0;
    ASSERT_TRUE(drawnIn(darkInk, 20, seen)) << seen << " pixels of dark ink on the light tray";

    TrayColours colours(display);
    ASSERT_TRUE(colours.set(std::array<std::uint32_t, 3>{0xffff, 0, 0}));
    EXPECT_TRUE(drawnIn(red, followSeconds, seen)) << seen << " pixels of the tray's red";
    ASSERT_TRUE(colours.set(std::nullopt));
    EXPECT_TRUE(drawnIn(darkInk, followSeconds, seen)) << seen << " pixels of dark ink again";
}

// A tray restarted in another colour takes the icon in again: the bolt
// turns to the other ink, and the new tray's colours are followed too.
TEST_P(TintedTray, ATrayRestartedInAnotherColourIsFollowed) {
    Child app(HEARTHMILL_MENUBAR, {}, env);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(dockedIcon()) << "no tray icon, or no first answer";
    int seen = 0;
    ASSERT_TRUE(drawnIn(darkInk, 20, seen)) << seen << " pixels of dark ink on the light tray";

    ASSERT_TRUE(startTrayer(darkTint));
    EXPECT_TRUE(drawnIn(lightInk, followSeconds, seen))
        << seen << " pixels of light ink on the dark tray";
    TrayColours colours(display);
    ASSERT_TRUE(colours.set(std::array<std::uint32_t, 3>{0xffff, 0, 0}));
    EXPECT_TRUE(drawnIn(red, followSeconds, seen)) << seen << " pixels of the new tray's red";
}

INSTANTIATE_TEST_SUITE_P(Depths, TintedTray, ::testing::Values(24, 16),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return std::to_string(param.param) + "Bits";
                         });

} // namespace
} // namespace hearthmill::testing
