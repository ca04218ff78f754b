// The rich tray menu with fifty agents: merging a refresh into the open menu
// against building that menu from scratch; the CPU an open menu costs with
// five agents pulsing against the same menu with none; and the whole app
// idle for a minute with its menu closed against a bare Qt tray. Every
// figure is printed beside its baseline from the same run.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMenu>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench/BenchSupport.hpp"
#include "tray/MenuBuilder.hpp"
#include "tray/TrayPresenter.hpp"

using namespace hearthmill;
using nlohmann::json;

namespace {

// The usual row count. The opening benchmarks pass their own count to contentOf instead.
constexpr int agents = 50;

MenuAction run(const std::string& title, const std::string& arg) {
    return MenuAction(title, MenuVerb::Run{{arg}});
}

// A header, fifty agents of which `working` work (shifted by `turn`, so
// each turn one agent starts and one stops, as a refresh usually finds), a
// status, a connection and two actions.
MenuContent contentOf(int working, int turn, int count = agents) {
    MenuContent c;
    c.displayName = "Hearthmill";
    c.items.push_back(MenuItem::Header{"Hearthmill", std::to_string(working) + " working", {}});
    for (int i = 0; i < count; ++i) {
        // With 50 agents and 10 working, turn 0 makes agents 0 to 9 busy. Turn 1 makes it 49 and 0
        // to 8, so agent 9 stops and agent 49 starts.
        const bool busy = ((i + turn) % count) < working;
        const std::string id = "agent-" + std::to_string(i);
        // The idle label carries the turn, so idle rows change their text as well. From turn 1 to
        // turn 2, 39 agents stay idle with a new label, one stops and one starts; only the nine
        // busy in both turns keep their row.
        c.items.push_back(MenuItem::Agent{AgentRow{
            id, "claude", busy ? std::optional<std::string>("working") : std::string("idle"),
            busy ? std::optional<std::string>("Working")
                 : std::string("Idle " + std::to_string(turn)),
            run("Open in Claude", "harness-" + id),
            run("Agent task number " + std::to_string(i), id)}});
    }
    c.items.push_back(MenuItem::Status{StatusMark::warn, "Codex needs you to sign in again",
                                       std::string("Sessions keep running until you do"),
                                       run("Dismiss", "dismiss"), std::nullopt});
    c.items.push_back(MenuItem::Connection{ConnectionMark::ok, "GitHub", "connected", {}, {}});
    c.items.push_back(MenuItem::Action{run("Sync all agents", "sync")});
    c.items.push_back(MenuItem::Action{run("Start a new agent…", "start")});
    c.more = std::vector<MenuItem>{MenuItem::Action{run("Open Hearthmill", "open")}};
    return c;
}

// Laid out, as the controller hands it to the tray.
MenuLayout layout(int working, int turn) {
    return layoutMenu(contentOf(working, turn));
}

MenuBuilder& builder() {
    // Built on first use, which comes after main has created the QApplication. Shared by the two
    // build benchmarks and the first merge benchmark.
    static MenuBuilder b("Hearthmill", [](const MenuAction&) {}, {});
    return b;
}

// Handling one event can post another, hence several passes. Objects released with deleteLater are
// still waiting after processEvents here, so their DeferredDelete events are sent explicitly;
// otherwise old widgets would pile up over the iterations.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_BuildMenuFromScratch(benchmark::State& state) {
    const MenuLayout c = layout(10, 0);
    for (auto _ : state) {
        std::unique_ptr<QMenu> menu = builder().build(c);
        benchmark::DoNotOptimize(menu.get());
        // Only build() is timed. Destroying the menu and its leftover events stay outside the
        // clock.
        state.PauseTiming();
        menu.reset();
        settle();
        state.ResumeTiming();
    }
}
// UseRealTime measures wall time and also adds "/real_time" to the reported name, which timeOf in
// main allows for.
BENCHMARK(BM_BuildMenuFromScratch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MergeRefreshIntoOpenMenu(benchmark::State& state) {
    // The builder follows one menu for its life, as the tray's does.
    static QMenu menu;
    // The starting content is turn 0, unlike either layout used in the loop, so the first render
    // already has something to merge.
    builder().render(&menu, layout(10, 0));
    menu.popup(QPoint(0, 0));
    settle();
    int turn = 1;
    const MenuLayout a = layout(10, 1);
    const MenuLayout b = layout(10, 2);
    for (auto _ : state) {
        // An odd turn renders a and an even one b. Two renders in a row never get the same layout,
        // which might leave nothing to do.
        builder().render(&menu, (turn++ % 2) != 0 ? a : b);
    }
    // Checked before hide(), while the menu should still be open. If the builder no longer tracks
    // it or holds a pending layout, the loop did not time merges in place.
    if (!builder().tracking() || builder().holdsPending()) {
        state.SkipWithError("the refresh was not merged in place into an open menu");
    }
    menu.hide();
    settle();
}
BENCHMARK(BM_MergeRefreshIntoOpenMenu)->Unit(benchmark::kMillisecond)->UseRealTime();

// One agent's status changes, nothing else: what most refreshes bring.
MenuLayout oneStatusChanged(bool flipped) {
    MenuContent c = contentOf(10, 0);
    // The header is item 0, so item 20 is agent 19, idle when the first ten work. Its label goes
    // from "Idle 0" to "Idle 1" or "Idle 2", and its status stays as it was. std::get throws if
    // the item is not an agent row.
    auto& row = std::get<MenuItem::Agent>(c.items[20].value).row;
    row.statusLabel = flipped ? "Idle 1" : "Idle 2";
    return layoutMenu(c);
}

void BM_MergeOneStatusIntoOpenMenu(benchmark::State& state) {
    static QMenu menu;
    // A builder of its own, because the shared one already follows the menu of
    // BM_MergeRefreshIntoOpenMenu.
    static MenuBuilder own("Hearthmill", [](const MenuAction&) {}, {});
    own.render(&menu, layout(10, 0));
    menu.popup(QPoint(0, 0));
    settle();
    int turn = 1;
    const MenuLayout a = oneStatusChanged(true);
    const MenuLayout b = oneStatusChanged(false);
    for (auto _ : state) {
        own.render(&menu, (turn++ % 2) != 0 ? a : b);
    }
    if (!own.tracking() || own.holdsPending()) {
        state.SkipWithError("the refresh was not merged in place into an open menu");
    }
    menu.hide();
    settle();
}
BENCHMARK(BM_MergeOneStatusIntoOpenMenu)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the user waits for: a new menu built, shown, laid out and painted.
void BM_BuildAndShowMenuFromScratch(benchmark::State& state) {
    const MenuLayout c = layout(10, 0);
    for (auto _ : state) {
        std::unique_ptr<QMenu> menu = builder().build(c);
        menu->popup(QPoint(0, 0));
        // Inside the timed part, so that the events popup() leaves behind, painting among them,
        // are counted. Hiding and destroying the menu are not.
        settle();
        state.PauseTiming();
        menu->hide();
        menu.reset();
        settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BuildAndShowMenuFromScratch)->Unit(benchmark::kMillisecond)->UseRealTime();

// A merge into the open menu and the repaint it causes.
void BM_MergeAndRepaintOpenMenu(benchmark::State& state) {
    static QMenu menu;
    static MenuBuilder own("Hearthmill", [](const MenuAction&) {}, {});
    own.render(&menu, layout(10, 0));
    menu.popup(QPoint(0, 0));
    settle();
    int turn = 1;
    const MenuLayout a = layout(10, 1);
    const MenuLayout b = layout(10, 2);
    for (auto _ : state) {
        own.render(&menu, (turn++ % 2) != 0 ? a : b);
        // The one difference from BM_MergeRefreshIntoOpenMenu's loop: the events each merge causes
        // are handled on the clock.
        settle();
    }
    if (!own.tracking() || own.holdsPending()) {
        state.SkipWithError("the refresh was not merged in place into an open menu");
    }
    menu.hide();
    settle();
}
BENCHMARK(BM_MergeAndRepaintOpenMenu)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening the tray's menu, whose rows exist only while it is open: built as
// it opens, shown and painted, against the same menu built ahead (closed)
// and then only shown and painted.
void openTrayMenu(benchmark::State& state, bool builtAhead) {
    TrayPresenter tray{"Hearthmill", TrayPresenter::Host::xembed};
    QMenu* menu = tray.menu();
    // The content arrives after the menu() call above, so that call cannot have built these rows.
    // range(0) is the agent count given with Arg, 50 or 500.
    tray.showMenu(layoutMenu(contentOf(10, 0, static_cast<int>(state.range(0)))));
    for (auto _ : state) {
        if (builtAhead) {
            state.PauseTiming();
            // Called for its effect, not its result: it has the rows built while the menu is still
            // closed, with the clock stopped.
            tray.menu();
            state.ResumeTiming();
        }
        tray.openMenuAt(QRect(0, 0, 1, 1));
        settle();
        state.PauseTiming();
        // Each iteration has to start from a closed menu, so closing it and the clean-up that
        // follows are left out of the timing.
        menu->hide();
        settle();
        state.ResumeTiming();
    }
}

void BM_OpenMenuBuiltAsItOpens(benchmark::State& state) {
    openTrayMenu(state, false);
}
// Each Arg runs as a benchmark of its own with the count in its name, as in
// "BM_OpenMenuBuiltAsItOpens/50/real_time".
BENCHMARK(BM_OpenMenuBuiltAsItOpens)
    ->Arg(50)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_OpenMenuBuiltAhead(benchmark::State& state) {
    openTrayMenu(state, true);
}
BENCHMARK(BM_OpenMenuBuiltAhead)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

// User and system time of the whole process, all threads included. 1 s of user time plus 250,000
// µs in each of the two microsecond fields gives 1.5.
double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The share of one core this process uses with the menu open for `seconds`.
double openMenuCpu(int working, double seconds) {
    QMenu menu;
    MenuBuilder b("Hearthmill", [](const MenuAction&) {}, {});
    b.render(&menu, layout(working, 0));
    menu.popup(QPoint(0, 0));
    settle();
    // Read after settle(), so building the menu and first showing it are not charged to the
    // window.
    const double before = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    // A real event loop, because animation timers fire only while events are processed; a plain
    // sleep would measure a frozen menu.
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    const double used = cpuSeconds() - before;
    menu.hide();
    settle();
    // Divides by the time that really passed, not the time asked for. 0.2 s of CPU over 10 s gives
    // 0.02, or 2% of one core.
    return used / (static_cast<double>(wall.elapsed()) / 1000.0);
}

struct ProcessFigures {
    double cpuSeconds = 0;
    long rssKb = 0;
    // Says only that the process was started, set from the pid that spawn returned.
    bool ok = false;
};

// Reads the first word of each line and skips the rest until the key matches: "VmRSS:   35840 kB"
// gives 35840. If the file cannot be opened, as for pid -1, the result is 0.
long readRssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            in >> kb;
            return kb;
        }
        in.ignore(1 << 12, '\n');
    }
    return 0;
}

double readCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself contain spaces or a closing
    // parenthesis, so the last one marks its end. Two characters further on, field 3 begins.
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    // Fields 3 to 13, then utime (14) and stime (15).
    for (int i = 3; i <= 13; ++i) {
        rest >> field;
    }
    rest >> utime >> stime;
    // The kernel counts in clock ticks: 150 ticks at 100 per second are 1.5 s.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

pid_t spawn(const std::string& program, const std::vector<std::string>& args) {
    // By convention the first argument is the program itself. The vector only borrows the strings'
    // buffers, which outlive the call, and the list must end in a null pointer. The casts are
    // there because posix_spawn's signature wants non-const pointers.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, zero on success. It takes program as a path,
    // with no search through PATH, and environ passes on the variables that idleFigures set.
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    return pid;
}

void stop(pid_t pid) {
    // The guard matters: spawn reports failure as -1, and kill(-1, ...) would signal every process
    // this user may signal. The wait then blocks until the child has exited and reaps it.
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}

// The tray app and the bare tray side by side for `seconds` after a settling
// pause: CPU used over the window and resident size at its end.
std::pair<ProcessFigures, ProcessFigures> idleFigures(double seconds) {
    // The process id in the name keeps two runs at the same time apart.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("hm-tray-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "config");
    std::filesystem::create_directories(dir / "state");
    json items = json::array({json{{"type", "header"}, {"title", "Hearthmill"}}});
    // The first five agents work, so the idle figure covers a menu that would have rows to pulse
    // if it were open.
    for (int i = 0; i < agents; ++i) {
        items.push_back(json{{"type", "action"},
                             {"title", "Agent task number " + std::to_string(i)},
                             {"run", {"show", std::to_string(i)}},
                             {"agent",
                              {{"id", "a" + std::to_string(i)},
                               {"icon", "claude"},
                               {"status", i < 5 ? "working" : "idle"},
                               {"harness", {{"title", "Open in Claude"}, {"run", {"open"}}}}}}});
    }
    const json payload{{"contract", 1},     {"appEnv", "production"}, {"cliVersion", "1.4.2"},
                       {"icon", "running"}, {"refreshSeconds", 60},   {"watchPaths", json::array()},
                       {"items", items},    {"more", json::array()}};
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the app starts.
    std::ofstream(dir / "payload.json") << payload.dump();
    // These must be set before spawn, since both children inherit this process's environment. HOME
    // and the XDG directories point into the temporary directory, away from the user's own
    // settings.
    setenv("FAKE_HEARTHMILL_PAYLOAD", (dir / "payload.json").c_str(), 1);
    setenv("HEARTHMILL_CLI_PATH", FAKE_HEARTHMILL, 1);
    setenv("HEARTHMILL_MENUBAR_ENV", "production", 1);
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);

    // Both run over the same window, so other load on the machine falls on the two alike.
    const pid_t app = spawn(HEARTHMILL_MENUBAR, {});
    const pid_t bare = spawn(BARE_TRAY, {});
    std::this_thread::sleep_for(std::chrono::seconds(5));
    // CPU counters run from process start; subtracting this first reading removes the cost of
    // starting up.
    const double appBefore = readCpuSeconds(app);
    const double bareBefore = readCpuSeconds(bare);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    ProcessFigures a{readCpuSeconds(app) - appBefore, readRssKb(app), app > 0};
    ProcessFigures b{readCpuSeconds(bare) - bareBefore, readRssKb(bare), bare > 0};
    // Both processes are gone before their directory is removed.
    stop(app);
    stop(bare);
    std::error_code ec;
    // With an error code, a failed clean-up does not throw and lose the figures.
    std::filesystem::remove_all(dir, ec);
    return {a, b};
}

} // namespace

int main(int argc, char** argv) {
    // The last argument, 0, keeps a platform the caller has already set. It must come before the
    // QApplication, which picks its platform when constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // Takes the benchmark library's own flags out of the argument list.
    benchmark::Initialize(&argc, argv);
    bench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto timeOf = [&](const std::string& name) -> double {
        for (const auto& [key, ns] : reporter.realNs) {
            // The slash guards against a longer name with the same start:
            // "BM_OpenMenuBuiltAhead/50" matches "BM_OpenMenuBuiltAhead/50/real_time" but not the
            // "/500/real_time" one. A benchmark that did not run, because of a filter for
            // instance, gives 0, and the summaries below are then left out.
            if (key == name || key.rfind(name + "/", 0) == 0) {
                return ns;
            }
        }
        return 0;
    };
    std::printf("\n");
    // In the benchmarks' unit, milliseconds.
    const double merge = timeOf("BM_MergeRefreshIntoOpenMenu");
    const double build = timeOf("BM_BuildMenuFromScratch");
    if (merge > 0 && build > 0) {
        // Two separate targets: the merge's own time, and its share of a full build. A merge of 3
        // ms against a build of 20 ms meets the second (0.15) but not the first.
        std::printf("merge into the open %d-agent menu: %.3f ms (target 2 ms)%s\n", agents, merge,
                    merge <= 2 ? "  [within target]" : "  [OVER TARGET]");
        std::printf("merge / build from scratch (no widget shown): %.3f (target 0.25)%s\n",
                    merge / build, merge / build <= 0.25 ? "  [within target]" : "  [OVER TARGET]");
    }
    const double one = timeOf("BM_MergeOneStatusIntoOpenMenu");
    if (one > 0 && build > 0) {
        std::printf("one agent's status merged / build from scratch: %.3f (%.3f ms; target "
                    "0.05)%s\n",
                    one / build, one,
                    one / build <= 0.05 ? "  [within target]" : "  [OVER TARGET]");
    }
    const double mergeShown = timeOf("BM_MergeAndRepaintOpenMenu");
    const double buildShown = timeOf("BM_BuildAndShowMenuFromScratch");
    if (mergeShown > 0 && buildShown > 0) {
        std::printf("merge and repaint / build, show and paint from scratch: %.3f (%.3f ms / "
                    "%.3f ms; target 0.25)%s\n",
                    mergeShown / buildShown, mergeShown, buildShown,
                    mergeShown / buildShown <= 0.25 ? "  [within target]" : "  [OVER TARGET]");
    }

    for (const char* count : {"50", "500"}) {
        const double lazy = timeOf(std::string("BM_OpenMenuBuiltAsItOpens/") + count);
        const double ahead = timeOf(std::string("BM_OpenMenuBuiltAhead/") + count);
        if (lazy > 0 && ahead > 0) {
            std::printf("open the %s-agent menu, rows built as it opens / built ahead: %.3f ms / "
                        "%.3f ms (%.2f)\n",
                        count, lazy, ahead, lazy / ahead);
        }
    }

    // The variable shortens or lengthens the measuring windows. atof gives 0 for text that is not
    // a number.
    const double window = std::getenv("HEARTHMILL_BENCH_SECONDS") != nullptr
                              ? std::atof(std::getenv("HEARTHMILL_BENCH_SECONDS"))
                              : 60.0;
    // The open-menu runs are capped at 10 s each: the default of 60 becomes 10, while a window of
    // 5 stays 5.
    const double pulsing = openMenuCpu(5, std::min(window, 10.0));
    const double still = openMenuCpu(0, std::min(window, 10.0));
    // The target is held against the pulsing menu's whole share, not its excess over the still
    // one.
    std::printf("open menu, five agents pulsing: %.2f%% of one core (none pulsing: %.2f%%; "
                "target 2%%)%s\n",
                pulsing * 100, still * 100,
                pulsing <= 0.02 ? "  [within target]" : "  [OVER TARGET]");

    // Comes last because it changes HOME and other variables for this process too. The names
    // follow the order of the returned pair: app first, bare tray second.
    const auto [tray, bare] = idleFigures(window);
    if (tray.ok && bare.ok) {
        const double appMb = static_cast<double>(tray.rssKb) / 1024.0;
        const double bareMb = static_cast<double>(bare.rssKb) / 1024.0;
        std::printf("idle %.0f s, menu closed: app %.0f ms CPU, bare Qt tray %.0f ms CPU\n", window,
                    tray.cpuSeconds * 1000, bare.cpuSeconds * 1000);
        // Only the app's own size is held against the target. The ratio prints as 0 when the bare
        // tray's size could not be read, which avoids dividing by zero.
        std::printf("resident: app %.1f MB, bare Qt tray %.1f MB, ratio %.2f (target 35 MB)%s\n",
                    appMb, bareMb, bareMb > 0 ? appMb / bareMb : 0.0,
                    appMb <= 35 ? "  [within target]" : "  [OVER TARGET]");
    } else {
        std::printf("idle figures: skipped (a process did not start)\n");
    }
    benchmark::Shutdown();
    return 0;
}
