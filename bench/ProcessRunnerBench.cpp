// The process runners against a bare posix_spawn + waitpid of the same child,
// measured in the same run: wall time for a trivial child, and the parent's
// own CPU time while a quiet child sleeps.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchSupport.hpp"
#include "platform/BackgroundProcessRunner.hpp"
#include "platform/ProcessRunner.hpp"

// Runs the same child program through a plain posix_spawn and waitpid and through the project's
// runners, then prints how they compare. Trivial children are judged by wall time, sleeping
// children by the CPU time the calling thread uses meanwhile. The sleeping cases publish that
// figure as a counter, which the reporter stores by benchmark name while its base class handles
// the ordinary results. main looks up both sets after the run and prints each comparison with its
// target.
extern char** environ;

using namespace hearthmill;
using platform::BackgroundProcessRunner;
using platform::ProcessRunner;

namespace {

const std::string path = "/usr/bin:/bin";

// Counts only the calling thread, so work a runner does on another thread is not included. A
// reading of 0 s and 2,500,000 ns becomes 2.5 ms.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The baseline. argv must not be empty, and its first entry must be a path, because posix_spawn
// does not search PATH.
void bareSpawnWait(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) {
        // These pointers borrow the strings in argv, which outlive the call. The cast only
        // satisfies the posix_spawn signature.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    // The argument array must end in a null pointer.
    args.push_back(nullptr);
    pid_t pid = 0;
    // A non-zero return means no child was started, so there is nothing to wait for. Otherwise
    // waitpid reaps the child and makes the timing cover its whole life.
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&fa);
}

void runnerRun(const std::vector<std::string>& argv) {
    // Drops the program name, which is passed separately; argv needs at least one element for this
    // range to be valid.
    const std::vector<std::string> rest(argv.begin() + 1, argv.end());
    auto result = ProcessRunner::run(argv[0], rest, path, 60, {});
    benchmark::DoNotOptimize(result);
}

void BM_TrivialChild_BareSpawnWait(benchmark::State& state) {
    for (auto _ : state) {
        bareSpawnWait({"/bin/true"});
    }
}
// Wall time is used because the parent spends much of each iteration blocked, which its CPU time
// would not show.
BENCHMARK(BM_TrivialChild_BareSpawnWait)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(1.0);

void BM_TrivialChild_ProcessRunner(benchmark::State& state) {
    for (auto _ : state) {
        runnerRun({"/bin/true"});
    }
}
BENCHMARK(BM_TrivialChild_ProcessRunner)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(1.0);

// The parent's CPU while the child sleeps: the runner must block, not poll.
template <class Run> void quietChild(benchmark::State& state, Run run) {
    double cpu = 0;
    for (auto _ : state) {
        const double before = threadCpuMs();
        run();
        cpu += threadCpuMs() - before;
    }
    // kAvgIterations divides the sum by the iteration count: 0.4 ms and 0.6 ms over two iterations
    // are reported as 0.5.
    state.counters["parentCpuMs"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void BM_QuietChild2s_BareSpawnWait(benchmark::State& state) {
    quietChild(state, [] { bareSpawnWait({"/bin/sleep", "2"}); });
}
// A fixed count stops the library from repeating a two-second sleep until it has enough samples.
BENCHMARK(BM_QuietChild2s_BareSpawnWait)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_QuietChild2s_ProcessRunner(benchmark::State& state) {
    quietChild(state, [] { runnerRun({"/bin/sleep", "2"}); });
}
BENCHMARK(BM_QuietChild2s_ProcessRunner)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_QuietChild5s_BareSpawnWait(benchmark::State& state) {
    quietChild(state, [] { bareSpawnWait({"/bin/sleep", "5"}); });
}
BENCHMARK(BM_QuietChild5s_BareSpawnWait)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_QuietChild5s_BackgroundRunner(benchmark::State& state) {
    quietChild(state, [] {
        // Each iteration gets a fresh token, and nothing here cancels it, so the child sleeps its
        // full five seconds.
        platform::RunCancellation token;
        auto result = BackgroundProcessRunner::run("/bin/sleep", {"5"}, path, 60, token);
        benchmark::DoNotOptimize(result);
    });
}
BENCHMARK(BM_QuietChild5s_BackgroundRunner)->Unit(benchmark::kMillisecond)->Iterations(1);

class CountersReporter : public bench::CollectingReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (auto it = run.counters.find("parentCpuMs"); it != run.counters.end()) {
                // The key is the full name with its settings suffix, and the value is already
                // averaged per iteration.
                cpuMs[run.benchmark_name()] = it->second.value;
            }
        }
        // The base class must still see the runs, since main reads realNs from it.
        CollectingReporter::ReportRuns(runs);
    }
    std::map<std::string, double> cpuMs;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CountersReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    // Registered names carry their settings ("/min_time:1.000/real_time").
    const auto byPrefix = [](const std::map<std::string, double>& m, const std::string& n) {
        for (const auto& [name, value] : m) {
            // Requiring the slash stops one name from matching a longer one that merely starts the
            // same way. "BM_X" matches "BM_X/iterations:2" but not "BM_XY/iterations:2".
            if (name == n || name.rfind(n + "/", 0) == 0) {
                return value;
            }
        }
        // Zero stands for "not run", for example when a command-line filter left the benchmark
        // out.
        return 0.0;
    };
    const auto real = [&](const char* n) { return byPrefix(reporter.realNs, n); };
    // Guards the division when the baseline has no result. Both times share a unit, so 1200
    // against 1000 gives 1.2, within the target.
    if (real("BM_TrivialChild_BareSpawnWait") > 0) {
        const double ratio =
            real("BM_TrivialChild_ProcessRunner") / real("BM_TrivialChild_BareSpawnWait");
        std::printf("ProcessRunner::run vs bare posix_spawn+waitpid, trivial child: %.3f (target "
                    "<= 1.3)%s\n",
                    ratio, ratio <= 1.3 ? "  [within target]" : "  [OVER TARGET]");
    }
    const auto cpu = [&](const char* measured, const char* baseline, const char* label,
                         double target) {
        const double m = byPrefix(reporter.cpuMs, measured);
        const double b = byPrefix(reporter.cpuMs, baseline);
        // Without both measurements the whole line is skipped.
        if (m <= 0 || b <= 0) {
            return;
        }
        std::printf("%s: %.3f ms parent CPU (bare posix_spawn+waitpid: %.3f ms)", label, m, b);
        if (target > 0) {
            // The comparison is strict: with a target of 5, exactly 5 ms counts as over.
            std::printf(" (target < %.0f ms)%s", target,
                        m < target ? "  [within target]" : "  [OVER TARGET]");
        }
        std::printf("\n");
    };
    cpu("BM_QuietChild2s_ProcessRunner", "BM_QuietChild2s_BareSpawnWait",
        "ProcessRunner, quiet child sleeping 2 s", 5);
    cpu("BM_QuietChild5s_BackgroundRunner", "BM_QuietChild5s_BareSpawnWait",
        "BackgroundProcessRunner, quiet child running 5 s", 1);
    benchmark::Shutdown();
    // A missed target changes only the printed text, not the exit status.
    return 0;
}
