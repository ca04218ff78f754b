// One refresh line through the whole log (line building, encoding, the
// locked append) against the bare system calls of one append of the same
// number of bytes, measured in the same run.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/BenchSupport.hpp"
#include "core/ClientLog.hpp"
#include "platform/ClientLogFiles.hpp"

using namespace hearthmill;
namespace fs = std::filesystem;

namespace {

// No rotation in either case: the baseline does not rotate.
constexpr std::int64_t noRotation = std::int64_t{1} << 40;

struct ScratchDir {
    fs::path path;
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "hm-bench-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const ClientDiagnostic pollOk{
    DiagnosticOperation::menuPoll, DiagnosticOutcome::available, {}, {}, {}, {}};

CliRefreshReport typicalReport() {
    CliRefreshReport r;
    r.stageMs = {{"spawn", 41}, {"sessions", 12}, {"render", 3}};
    r.requests = {{"menu-state", 200, "9b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0", 38}};
    return r;
}

std::size_t refreshLineSize = 0;

void recordRefresh(benchmark::State& state) {
    ScratchDir dir;
    ClientLog log(dir.path, "1.4.0", "production", noRotation, platform::realClientLogOperations());
    log.setCliVersion("0.9.1");
    const auto report = typicalReport();
    const auto snapshot = RefreshSnapshot::skippedBecause(SnapshotSkip::stale);
    const std::string id = "0E8F4A1B-2C3D-4E5F-8A9B-0C1D2E3F4A5B";
    for (auto _ : state) {
        log.recordRefresh(pollOk, id, PollTrigger::timer, 118, report, snapshot,
                          instantFromClock(std::chrono::system_clock::now()));
    }
    if (log.lostWrites() != 0) {
        state.SkipWithError("lines were lost");
    }
    refreshLineSize = log.recentRefreshes().back().size() + 1;
}

// open, lock, stat, open, write, close: the least one locked append can do.
void bareAppend(benchmark::State& state) {
    ScratchDir dir;
    const std::string lockPath = (dir.path / "write.lock").string();
    const std::string filePath = (dir.path / "menubar-refresh.jsonl").string();
    const std::string line(refreshLineSize > 0 ? refreshLineSize - 1 : 480, 'x');
    const std::string bytes = line + "\n";
    for (auto _ : state) {
        const int lock = ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ::flock(lock, LOCK_EX | LOCK_NB);
        struct stat st {};
        ::stat(filePath.c_str(), &st);
        benchmark::DoNotOptimize(st.st_size);
        const int fd = ::open(filePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
        ::close(fd);
        ::close(lock);
    }
}

// The line alone, for seeing where the time goes.
void buildRefreshLine(benchmark::State& state) {
    LogEvent e;
    e.time = instantFromClock(std::chrono::system_clock::now());
    e.appVersion = "1.4.0";
    e.cliVersion = "0.9.1";
    e.osVersion = "Linux 6.1.0-18-amd64";
    e.appEnv = "production";
    e.runId = "6F9619FF-8B86-4011-B42D-00C04FC964FF";
    e.requestId = "0E8F4A1B-2C3D-4E5F-8A9B-0C1D2E3F4A5B";
    e.event = LogEventKind::refresh;
    e.diagnostic = pollOk;
    e.trigger = PollTrigger::timer;
    e.durationMs = 118;
    e.cli = typicalReport();
    e.snapshot = RefreshSnapshot::skippedBecause(SnapshotSkip::stale);
    for (auto _ : state) {
        benchmark::DoNotOptimize(encodeLogLine(e));
    }
}

} // namespace

// Registered in this order so the baseline uses the real line's size.
BENCHMARK(recordRefresh);
BENCHMARK(bareAppend);
BENCHMARK(buildRefreshLine);

int main(int argc, char** argv) {
    return hearthmill::bench::runWithRatios(
        argc, argv,
        {{"recordRefresh / bare append syscalls", "recordRefresh", "bareAppend", 1.5},
         {"line building / bare append syscalls", "buildRefreshLine", "bareAppend"}});
}
