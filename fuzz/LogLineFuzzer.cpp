// The hand-written log line against the JSON library's own writing of the
// same object: any text in any field must give the same bytes, or be refused
// by both.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "core/LogEvent.hpp"
#include "tests/support/LogLineReference.hpp"

using namespace hearthmill;
using hearthmill::test_support::referenceLine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Fields are separated by NUL bytes in the input.
    std::string parts[4];
    std::size_t field = 0;
    for (char c : input) {
        if (c == '\0' && field < 3) {
            ++field;
        } else {
            parts[field] += c;
        }
    }
    LogEvent e;
    // Half milliseconds print alike in every shortest form.
    e.time = Instant{} + std::chrono::microseconds(1'765'432'100'000'500);
    e.osVersion = parts[0];
    e.requestId = parts[1];
    e.appEnv = parts[2];
    e.diagnostic.code = parts[3];
    CliRefreshReport report;
    report.stageMs[parts[1]] = static_cast<std::int64_t>(size);
    report.requests.push_back({parts[0], 200, parts[2], -1});
    e.cli = report;
    e.snapshot = RefreshSnapshot::skippedBecause(SnapshotSkip::cliChanged);

    const auto line = encodeLogLine(e);
    const auto reference = referenceLine(e);
    if (line != reference) {
        std::fprintf(stderr, "ours:      %s\nreference: %s\n", line ? line->c_str() : "(none)",
                     reference ? reference->c_str() : "(none)");
        std::abort();
    }
    return 0;
}
