/*
 * Keeps the times of finished runs under their benchmark names while passing the results on to the
 * usual console table, then divides one named time by another once the whole run is over. The
 * names in a Ratio must match the registered names exactly, because a pair with a side missing
 * prints nothing. A missed target changes only the text of its line; the exit status stays 0.
 */
#pragma once

// Runs the registered benchmarks and prints "name: a / b = ratio" lines for
// pairs measured in the same run, so every figure has its baseline beside it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace hearthmill::bench {

class CollectingReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            // Aggregates such as mean and median are left out; with repetitions, the last one's
            // time stays.
            if (run.run_type == Run::RT_Iteration) {
                realNs[run.benchmark_name()] = run.GetAdjustedRealTime();
                cpuNs[run.benchmark_name()] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> realNs;
    std::map<std::string, double> cpuNs;
};

struct Ratio {
    std::string label;
    std::string measured;
    std::string baseline;
    double target = 0; // 0: report only
};

inline int runWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios) {
    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    for (const auto& r : ratios) {
        auto m = reporter.realNs.find(r.measured);
        auto b = reporter.realNs.find(r.baseline);
        // A benchmark filter can leave out either side.
        if (m == reporter.realNs.end() || b == reporter.realNs.end() || b->second <= 0) {
            continue;
        }
        const double ratio = m->second / b->second;
        std::printf("%s: %.3f (measured %s, baseline %s)%s\n", r.label.c_str(), ratio,
                    r.measured.c_str(), r.baseline.c_str(),
                    r.target > 0 ? (ratio <= r.target ? "  [within target]" : "  [OVER TARGET]")
                                 : "");
    }
    benchmark::Shutdown();
    return 0;
}

} // namespace hearthmill::bench
