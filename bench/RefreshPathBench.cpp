// One refresh of the controller served from a trusted snapshot, against one
// refresh that runs a CLI printing the same payload (the stand-in, and a
// one-line Node program as the real CLI is one); and the whole --print-menu
// process against running the stand-in's `menu` alone. Every figure is a
// ratio to a baseline measured in the same run.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/BenchSupport.hpp"
#include "controller/AppDelegate.hpp"
#include "platform/ClientLogFiles.hpp"
#include "platform/ProcessRunner.hpp"
#include "tests/support/ManualEventLoop.hpp"

using namespace hearthmill;
using nlohmann::json;
using platform::ProcessRunner;

namespace {

// Lays out one temporary directory holding a payload, a snapshot stamped over the same payload and
// a small Node script, then times the controller and the menubar program against them. A
// Controller joins the app delegate to a manual loop and takes it through its launch poll, so the
// benchmarks time later refreshes alone. They report real time to a collecting reporter, in which
// main looks up names to form its ratios. The CPU comparison runs after them and outside the
// benchmark library, as it needs the usage of finished child processes. The directory serves all
// these steps and is removed last.
const std::string searchPath = "/usr/bin:/bin:/usr/local/bin";

struct World {
    std::filesystem::path dir;
    std::string payloadPath;
    std::string nodeCli;
    bool haveNode = false;
};

// The first call makes the directory, its files and the environment variable; later calls return
// the same object.
World& world() {
    static World w = [] {
        World x;
        // mkdtemp overwrites the six X's in place, so the pattern must be a writable array and not
        // a string literal.
        char pattern[] = "/tmp/hm-bench-XXXXXX";
        x.dir = ::mkdtemp(pattern);
        const json identity = {{"apiUrl", "https://api.example"},
                               {"webUrl", "https://example"},
                               {"enrollment", nullptr}};
        // A realistic menu: a header, forty agents, status rows and actions.
        json items = json::array({json{
            {"type", "header"}, {"title", "Hearthmill"}, {"subtitle", "12 of 40 agents working"}}});
        for (int i = 0; i < 40; ++i) {
            items.push_back(json{{"type", "action"},
                                 {"title", "Agent task number " + std::to_string(i)},
                                 {"agent", json{{"id", "s-" + std::to_string(i)},
                                                {"icon", "claude"},
                                                {"status", i % 3 == 0 ? "working" : "idle"},
                                                {"statusLabel", "Working"}}},
                                 {"terminal", json::array({"attach", "s-" + std::to_string(i)})}});
        }
        for (int i = 0; i < 10; ++i) {
            items.push_back(json{{"type", "action"},
                                 {"title", "Command " + std::to_string(i)},
                                 {"run", json::array({"do", std::to_string(i)})}});
        }
        // The payload also names the snapshot files and the identity, which is how a launch poll
        // that runs the CLI can give the controller a snapshot source.
        json p = {{"contract", 1},
                  {"appEnv", "production"},
                  {"cliVersion", "1.4.2"},
                  {"icon", "running"},
                  {"refreshSeconds", 60},
                  {"watchPaths", json::array()},
                  {"items", items},
                  {"more", json::array()},
                  {"snapshotFiles",
                   {{"snapshot", (x.dir / "snapshot.json").string()},
                    {"refreshRequest", (x.dir / "refresh-request").string()},
                    {"openRequest", (x.dir / "open-request").string()}}},
                  {"snapshotIdentity", identity}};
        x.payloadPath = (x.dir / "payload.json").string();
        std::ofstream(x.payloadPath) << p.dump();

        json snap = p;
        // The stamp starts as a copy of the identity the payload carries under snapshotIdentity,
        // so the two agree. A change to either must keep them equal.
        json stamp = identity;
        const auto now = instantFromClock(std::chrono::system_clock::now());
        stamp["version"] = 1;
        stamp["bootId"] = "bench";
        // The benchmark's own pid, so the snapshot names a process that is running for as long as
        // the refreshes are timed.
        stamp["pid"] = static_cast<int>(::getpid());
        stamp["sequence"] = 1;
        stamp["writtenAt"] = iso8601Milliseconds(now);
        stamp["staleAfter"] = iso8601Milliseconds(now + std::chrono::hours(24));
        stamp["readStartedAt"] = iso8601Milliseconds(now + std::chrono::hours(12));
        snap["snapshot"] = stamp;
        std::ofstream(x.dir / "snapshot.json") << snap.dump();

        // The script's first line names /usr/bin/node, so that exact path is tested; a node
        // elsewhere on the search path does not count.
        x.haveNode = ::access("/usr/bin/node", X_OK) == 0;
        x.nodeCli = (x.dir / "node-cli").string();
        std::ofstream(x.nodeCli)
            << "#!/usr/bin/node\nprocess.stdout.write(require('fs').readFileSync('" << x.payloadPath
            << "'))\n";
        ::chmod(x.nodeCli.c_str(), 0755);
        // BM_StandInMenuAlone never calls world() itself, so it relies on main having called it,
        // and so having set this, before the benchmarks run.
        setenv("FAKE_HEARTHMILL_PAYLOAD", x.payloadPath.c_str(), 1);
        return x;
    }();
    return w;
}

// A controller over the manual loop whose poll jobs run on this thread.
struct Controller {
    // The loop starts at the real time because the snapshot's times come from the same clock.
    // Deferred workers hold a poll job until runWorkers is called, which lets a benchmark tell
    // whether a refresh started one.
    explicit Controller(const std::string& cli)
        : loop(ManualEventLoop::Workers::deferred,
               instantFromClock(std::chrono::system_clock::now())) {
        AppDelegate::Dependencies deps;
        deps.loop = &loop;
        deps.variant = Variant{"production"};
        deps.appVersion = "bench";
        deps.clientLog = std::make_unique<ClientLog>(world().dir / "logs", "bench", "production",
                                                     1048576, platform::realClientLogOperations());
        deps.updateDefaults = &defaults;
        deps.actionRunner = std::make_shared<ActionRunner>(loop, ActionRunner::Operations{});
        deps.platform = realControllerPlatform(deps.variant, AppDelegate::pollTimeout);
        // Replaces the real lookup so that the chosen CLI is run. cli is captured by value because
        // the argument can be a temporary, as when FAKE_HEARTHMILL is passed, and would be gone by
        // a later poll.
        deps.platform.locateCli = [cli] { return CliLocator::Located{cli, searchPath}; };
        deps.newId = [] { return std::string("00000000-0000-4000-8000-000000000000"); };
        app = AppDelegate::make(std::move(deps));
        // Launching queues the first poll and runWorkers carries it out on this thread, so the
        // constructor returns with that poll done and outside any timed loop.
        app->applicationDidFinishLaunching(false);
        loop.runWorkers();
    }
    // Declared before app, as defaults is: members are destroyed in reverse order, so app is
    // released while the objects it was given pointers to still exist.
    ManualEventLoop loop;
    InMemoryUserDefaults defaults;
    std::shared_ptr<AppDelegate> app;
};

void BM_RefreshFromSnapshot(benchmark::State& state) {
    Controller c(FAKE_HEARTHMILL);
    if (!c.app->hasSnapshotSource()) {
        state.SkipWithError("the launch poll named no snapshot");
        return;
    }
    for (auto _ : state) {
        c.app->refresh(PollTrigger::timer);
        // A refresh that turned to the CLI would leave its job waiting in the deferred workers, so
        // a poll in flight here means the snapshot was not used.
        if (c.app->pollInFlight()) {
            state.SkipWithError("the snapshot was not drawn");
            return;
        }
    }
}
BENCHMARK(BM_RefreshFromSnapshot)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Calls pollNow and not refresh, since the payload names a snapshot that refresh could draw
// instead. runWorkers then runs the CLI on this thread, inside the timed loop.
void refreshRunning(benchmark::State& state, const std::string& cli) {
    Controller c(cli);
    for (auto _ : state) {
        c.app->pollNow(PollTrigger::timer, std::nullopt);
        c.loop.runWorkers();
        // The launch poll may already have left a payload, so the failure count is tested too, to
        // catch a later run that failed.
        if (!c.app->lastPayload() || c.app->consecutivePollFailures() != 0) {
            state.SkipWithError("the CLI gave no payload");
            return;
        }
    }
}

void BM_RefreshRunningStandIn(benchmark::State& state) {
    refreshRunning(state, FAKE_HEARTHMILL);
}
BENCHMARK(BM_RefreshRunningStandIn)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RefreshRunningNode(benchmark::State& state) {
    if (!world().haveNode) {
        state.SkipWithError("node is not installed");
        return;
    }
    refreshRunning(state, world().nodeCli);
}
BENCHMARK(BM_RefreshRunningNode)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

// Points home, config and state into the temporary directory, away from the user's own, and Qt at
// a platform that needs no display. printMenuAgainstCli adds its own payload path to the copy it
// gets.
std::map<std::string, std::string> appEnvironment() {
    const auto home = world().dir / "home";
    return {{"HOME", home.string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_STATE_HOME", (home / "state").string()},
            {"HEARTHMILL_CLI_PATH", FAKE_HEARTHMILL},
            {"HEARTHMILL_MENUBAR_ENV", "production"},
            {"QT_QPA_PLATFORM", "offscreen"}};
}

void BM_PrintMenuProcess(benchmark::State& state) {
    const auto env = appEnvironment();
    for (auto _ : state) {
        auto r = ProcessRunner::run(HEARTHMILL_MENUBAR, {"--print-menu"}, searchPath, 60, env);
        const auto* o = std::get_if<ProcessRunner::Outcome>(&r);
        if (o == nullptr || o->exitCode != 0) {
            state.SkipWithError("--print-menu failed");
            return;
        }
    }
}
BENCHMARK(BM_PrintMenuProcess)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_StandInMenuAlone(benchmark::State& state) {
    for (auto _ : state) {
        auto r = ProcessRunner::run(FAKE_HEARTHMILL, {"menu"}, searchPath, 60, {});
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_StandInMenuAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();

// RUSAGE_CHILDREN is a running total over children that have ended and been waited for, so callers
// subtract two readings. Microseconds may add up past a second: 1.7 s user and 0.6 s system give 1
// + 1300000 / 1e6 = 2.3.
double childCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU of one whole command (with what it runs and waits for), seconds.
double commandCpu(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env) {
    const double before = childCpuSeconds();
    auto r = ProcessRunner::run(program, args, searchPath, 60, env);
    const auto* o = std::get_if<ProcessRunner::Outcome>(&r);
    if (o == nullptr || o->exitCode != 0) {
        // A difference of two running totals is not negative, so -1 can stand for a command that
        // did not run or exited with an error.
        return -1;
    }
    return childCpuSeconds() - before;
}

// --print-menu against the stand-in's `menu` over the same payload of
// `agents` agent rows and no snapshot, in turn, CPU per run: medians of
// `runs` pairs and of their ratios.
void printMenuAgainstCli(int agents, int runs) {
    json items = json::array();
    for (int i = 0; i < agents; ++i) {
        items.push_back(json{{"type", "action"},
                             {"title", "Agent task number " + std::to_string(i)},
                             {"agent", json{{"id", "s-" + std::to_string(i)},
                                            {"icon", "claude"},
                                            {"status", i % 3 == 0 ? "working" : "idle"},
                                            {"statusLabel", "Idle"}}},
                             {"terminal", json::array({"attach", "s-" + std::to_string(i)})}});
    }
    const json p = {{"contract", 1},     {"appEnv", "production"}, {"cliVersion", "1.4.2"},
                    {"icon", "running"}, {"refreshSeconds", 60},   {"watchPaths", json::array()},
                    {"items", items},    {"more", json::array()}};
    const std::string path =
        (world().dir / ("payload-" + std::to_string(agents) + ".json")).string();
    std::ofstream(path) << p.dump();
    auto env = appEnvironment();
    env["FAKE_HEARTHMILL_PAYLOAD"] = path;
    std::vector<double> app;
    std::vector<double> cli;
    std::vector<double> ratios;
    // One pair more than asked for, as the first is dropped: with runs at 9, ten pairs run and
    // nine count. Taking the two commands in turn spreads any drift of the machine over both.
    for (int i = 0; i < runs + 1; ++i) {
        const double a = commandCpu(HEARTHMILL_MENUBAR, {"--print-menu"}, env);
        const double b = commandCpu(FAKE_HEARTHMILL, {"menu"}, env);
        if (a < 0 || b < 0) {
            std::printf("--print-menu at %d agents: failed\n", agents);
            return;
        }
        if (i == 0) {
            continue; // warm-up
        }
        app.push_back(a);
        cli.push_back(b);
        ratios.push_back(b > 0 ? a / b : 0);
    }
    // Takes a copy, so sorting leaves the caller's order alone. Nine values give index 4, the
    // middle one; an even count gives the upper of the two middle ones. The list must not be
    // empty, so runs must be at least 1.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("--print-menu / the stand-in's menu, %d agents, CPU: %.2fx (%.1f ms / %.1f ms, "
                "medians of %d)\n",
                agents, median(ratios), median(app) * 1000, median(cli) * 1000, runs);
}

} // namespace

int main(int argc, char** argv) {
    world();
    benchmark::Initialize(&argc, argv);
    bench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Names carry suffixes such as "/real_time"; match on the function name.
    auto timeOf = [&](const std::string& name) -> double {
        for (const auto& [key, ns] : reporter.realNs) {
            // The added slash keeps a name from matching a longer one that merely begins with it,
            // while "BM_RefreshFromSnapshot/real_time" still matches.
            if (key == name || key.rfind(name + "/", 0) == 0) {
                return ns;
            }
        }
        return 0;
    };
    // The unit cancels out because the benchmarks here are all registered in microseconds. The
    // result is 0 when either side has no time, for instance when a filter left it out or it was
    // skipped.
    auto ratio = [&](const char* measured, const char* baseline) -> double {
        const double m = timeOf(measured);
        const double b = timeOf(baseline);
        return m > 0 && b > 0 ? m / b : 0;
    };
    std::printf("\n");
    const double standIn = ratio("BM_RefreshRunningStandIn", "BM_RefreshFromSnapshot");
    std::printf("refresh running the stand-in CLI / refresh from the snapshot: %.1fx\n", standIn);
    const double node = ratio("BM_RefreshRunningNode", "BM_RefreshFromSnapshot");
    if (node > 0) {
        std::printf("refresh running a one-line Node CLI / refresh from the snapshot: %.1fx%s\n",
                    node, node >= 50 ? "  [at least 50x: met]" : "  [BELOW 50x]");
    } else {
        std::printf("refresh running a one-line Node CLI: skipped (no node)\n");
    }
    std::printf("whole --print-menu process / the stand-in's menu alone: %.2fx\n",
                ratio("BM_PrintMenuProcess", "BM_StandInMenuAlone"));
    // The second call has a hundred times the rows, so the two lines together show how the ratio
    // moves with the size of the payload.
    printMenuAgainstCli(50, 9);
    printMenuAgainstCli(5000, 9);
    benchmark::Shutdown();
    // With an error code passed in, a failed removal is not thrown out of main.
    std::error_code ec;
    std::filesystem::remove_all(world().dir, ec);
    return 0;
}
