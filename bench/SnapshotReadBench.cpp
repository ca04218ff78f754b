// One snapshot refresh (the whole-file read, the decode and the trust checks)
// against reading the same file and parsing it bare, with the document reader
// the decoder uses (and, for comparison, with the JSON library); and the
// one-read file reader against a stream read of the same file.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "bench/BenchSupport.hpp"
#include "core/JsonDocument.hpp"
#include "core/PayloadDecoding.hpp"
#include "core/SnapshotReader.hpp"
#include "platform/FileSystem.hpp"
#include "platform/ProcessLiveness.hpp"

using namespace hearthmill;
using nlohmann::json;

namespace {

// Set before main runs. The dereference relies on the literal being a valid time. The same value
// serves when the identity is taken from the text and when each refresh is judged.
const Instant now = *parseMenuTime(std::string_view("2026-03-01T09:30:00Z"));

// About 100 KB: the fixture's stamp and identity with many agent rows.
std::string snapshotText() {
    std::ifstream in(std::string(HEARTHMILL_FIXTURES) + "/snapshots/snapshot.json");
    std::stringstream ss;
    ss << in.rdbuf();
    // Called without the no-exceptions flag, so a fixture that cannot be opened leaves empty text
    // and this throws instead of benchmarking nothing.
    json doc = json::parse(ss.str());
    // The liveness callback in BM_SnapshotRefresh asks about a process id; this one belongs to a
    // process that is certainly running.
    doc["snapshot"]["pid"] = static_cast<std::int32_t>(::getpid());
    // A copy, not a reference: push_back below can move the array's elements.
    const json agent = doc["items"][1];
    // The document is serialised again on each pass to measure it, which is slow but happens once,
    // outside the timings. The loop stops at the first size of 100,000 bytes or more, so it
    // overshoots by less than one row.
    for (int i = 0; doc.dump().size() < 100'000; ++i) {
        json row = agent;
        row["title"] = "Refactor the payment reconciliation job " + std::to_string(i);
        row["agent"]["id"] = "s-" + std::to_string(i);
        row["terminal"] = {"attach", "s-" + std::to_string(i)};
        doc["items"].push_back(row);
    }
    return doc.dump();
}

// Owns the temporary file. The text is filled in by its initialiser before the constructor body
// writes it out. A copy would unlink the same path a second time, so file() hands out only a
// reference.
struct SnapshotFile {
    std::string path;
    std::string text = snapshotText();
    SnapshotIdentity identity;
    SnapshotFile() {
        char pattern[] = "/tmp/hearthmill-bench-XXXXXX";
        // mkstemp replaces the X's in the array itself, so the pattern must be writable and the
        // path is taken from it afterwards.
        const int fd = ::mkstemp(pattern);
        // A short write counts as a failure too, since a truncated file would no longer match the
        // text.
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            std::abort();
        }
        ::close(fd);
        path = pattern;
        // Taken from the very text in the file, so the identity each refresh expects is the one it
        // finds.
        identity = decodeMenuSnapshot(text, now)->stamp.identity;
    }
    ~SnapshotFile() { ::unlink(path.c_str()); }
};

const SnapshotFile& file() {
    static const SnapshotFile f;
    return f;
}

void BM_SnapshotRefresh(benchmark::State& state) {
    const auto& f = file();
    for (auto _ : state) {
        auto data = platform::snapshotFileData(f.path);
        auto read = readMenuSnapshot(data, f.identity, std::nullopt, now, [](std::int32_t pid) {
            return platform::processIsRunning(pid);
        });
        // Without this check a snapshot turned down early would pass for a fast refresh.
        if (!read.is<SnapshotRead::Draw>()) {
            state.SkipWithError("the snapshot was not drawn");
        }
        benchmark::DoNotOptimize(read);
    }
}

void BM_ReadAndBareParse(benchmark::State& state) {
    const auto& f = file();
    for (auto _ : state) {
        // The read is repeated inside the loop because the refresh pays for it as well.
        auto data = platform::readWholeFile(f.path);
        auto d = JsonDocument::parse(*data.bytes);
        benchmark::DoNotOptimize(d);
    }
}

void BM_ReadAndLibraryParse(benchmark::State& state) {
    const auto& f = file();
    for (auto _ : state) {
        auto data = platform::readWholeFile(f.path);
        auto j = json::parse(*data.bytes, nullptr, false);
        benchmark::DoNotOptimize(j);
    }
}

void BM_ReadWholeFile(benchmark::State& state) {
    const auto& f = file();
    for (auto _ : state) {
        auto data = platform::readWholeFile(f.path);
        benchmark::DoNotOptimize(data);
    }
}

void BM_StreamRead(benchmark::State& state) {
    const auto& f = file();
    for (auto _ : state) {
        std::ifstream in(f.path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        // str() copies the stream's buffer, so this baseline holds the content twice.
        auto data = ss.str();
        benchmark::DoNotOptimize(data);
    }
}

// All five share one unit, so their times can be divided directly.
BENCHMARK(BM_SnapshotRefresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadAndBareParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadAndLibraryParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadWholeFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamRead)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // The first call to file(), which writes the temporary file before any benchmark runs.
    std::printf("snapshot file: %zu bytes\n", file().text.size());
    return hearthmill::bench::runWithRatios(
        argc, argv,
        {{"snapshot refresh / read and bare parse", "BM_SnapshotRefresh", "BM_ReadAndBareParse",
          1.3},
         {"snapshot refresh / read and the library's bare parse", "BM_SnapshotRefresh",
          "BM_ReadAndLibraryParse", 0},
         {"one-read file reader / stream read", "BM_ReadWholeFile", "BM_StreamRead", 1.0}});
}
