// Full decode (parse plus conversion into the model) against the bare parse
// of the same bytes by the document reader the decoder uses, and by the JSON
// library the decoder used before it.

#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "bench/BenchSupport.hpp"
#include "core/JsonDocument.hpp"
#include "core/PayloadDecoding.hpp"

using namespace hearthmill;
using nlohmann::json;

namespace {

// A fixed time, so the decoder gets the same "now" on each run and in each iteration. Counted from
// the Unix epoch it is 09:30:00 UTC on 1 March 2026, about four minutes after the lastActivityAt
// that agentItem writes, in line with its "4m ago" title.
const Instant now = Instant{} + std::chrono::seconds(1'772'357'400);

// Indexed with i % 5 in agentItem, so the modulus there has to follow the number of entries here.
const char* const harnesses[] = {"claude", "codex", "cursor", "chatgpt", "terminal"};

// The row varies with i: 7 gives the icon "cursor" (7 % 5 = 2) and an idle status, while 9 gives
// "terminal" and, as 9 % 3 is 0, a working one.
json agentItem(int i) {
    const std::string id = "session-" + std::to_string(i) + "-8f3a2c1e-4b7d-4e1a-9c3f";
    // The JSON library turns a braced list into an object when each element is a two-element list
    // starting with a string, and into an array otherwise. So {"attach", id} becomes an array of
    // two strings, while the list of pairs under "agent" becomes an object.
    return {{"type", "action"},
            {"title",
             "Refactor the payment reconciliation job " + std::to_string(i) + " \u00B7 4m ago"},
            {"focus", {{"tty", "/dev/ttys0" + std::to_string(i % 90)}, {"appPid", 1000 + i}}},
            {"terminal", {"attach", id}},
            {"reportClick", {"report-agent-click", id, "menu"}},
            {"agent",
             {{"id", id},
              {"icon", harnesses[i % 5]},
              {"status", i % 3 == 0 ? "working" : "idle"},
              {"statusLabel", i % 3 == 0 ? "Working" : "Idle"},
              {"lastActivityAt", "2026-03-01T09:26:00.123Z"},
              {"harness",
               {{"title", "Open in Claude"},
                {"url", "claude://resume/" + id},
                {"reportClick", {"report-agent-click", id, "harness"}}}}}}};
}

// Adds five fixed items around the agents (header, section, separator, connection and status) and
// one more entry under "more".
std::string payload(int agents) {
    json items = json::array();
    items.push_back({{"type", "header"},
                     {"title", "Hearthmill"},
                     {"subtitle", "3 agents working"},
                     {"trailing", "ada@example.com"}});
    items.push_back({{"type", "section"}, {"title", "Agents"}});
    for (int i = 0; i < agents; ++i) {
        items.push_back(agentItem(i));
    }
    items.push_back({{"type", "separator"}});
    items.push_back({{"type", "connection"},
                     {"mark", "ok"},
                     {"name", "GitHub"},
                     {"state", "connected"},
                     {"checkedAt", "2026-03-01T09:25:00Z"}});
    items.push_back({{"type", "status"},
                     {"mark", "warn"},
                     {"title", "Two sessions need review"},
                     {"dismiss", {{"title", "Dismiss"}, {"run", {"dismiss", "review"}}}}});
    // This json type keeps object keys sorted, so the order written here is not the order in the
    // bytes: within an agent row "agent" comes first and "type" last.
    json doc = {
        {"contract", 1},
        {"appEnv", "production"},
        {"cliVersion", "1.4.2"},
        {"icon", "running"},
        {"refreshSeconds", 30},
        {"watchPaths", {"/home/ada/.hearthmill/sessions"}},
        {"snapshotFiles",
         {{"snapshot", "/home/ada/.hearthmill/menu/snapshot.json"},
          {"refreshRequest", "/home/ada/.hearthmill/menu/refresh"},
          {"openRequest", "/home/ada/.hearthmill/menu/open"}}},
        {"desktopDiagnostic",
         {{"outcome", "available"},
          {"stageMs", {{"sessions", 12.5}, {"connections", 3}}},
          {"requests", {{{"route", "agents"}, {"status", 200}, {"durationMs", 41}}}}}},
        {"items", items},
        {"more", {{{"type", "action"}, {"title", "Copy Diagnostics"}, {"diagnostics", true}}}}};
    // With no indent argument the text is compact, so the byte rates are not inflated by
    // whitespace.
    return doc.dump();
}

const std::string& small() {
    // 44 agents, the five fixed items and the one under "more" make the 50 of the benchmark names.
    // The static is built once and reused, however often the library calls a benchmark function.
    static const std::string s = payload(44);
    return s;
}

const std::string& large() {
    // 2,000 agents give 2,006 entries by the same count. The size in the benchmark names is
    // nominal; main prints the exact one.
    static const std::string s = payload(2000);
    return s;
}

void decode(benchmark::State& state, const std::string& bytes) {
    for (auto _ : state) {
        // The result lives inside the loop, so freeing the model is timed along with building it,
        // as it is for the parsed values in the two baselines.
        auto r = decodeMenuPayload(bytes, now);
        benchmark::DoNotOptimize(r);
    }
    // Total bytes over all iterations, from which the library reports a throughput. The cast keeps
    // the product signed.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void bareParse(benchmark::State& state, const std::string& bytes) {
    for (auto _ : state) {
        // No callback, and false turns exceptions off: malformed text would give a discarded value
        // instead of a throw.
        auto j = json::parse(bytes, nullptr, false);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void bareDocument(benchmark::State& state, const std::string& bytes) {
    for (auto _ : state) {
        auto d = JsonDocument::parse(bytes);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void BM_Decode50Items(benchmark::State& s) {
    decode(s, small());
}
void BM_BareParse50Items(benchmark::State& s) {
    bareParse(s, small());
}
void BM_BareDocument50Items(benchmark::State& s) {
    bareDocument(s, small());
}
void BM_Decode1MB(benchmark::State& s) {
    decode(s, large());
}
void BM_BareParse1MB(benchmark::State& s) {
    bareParse(s, large());
}
void BM_BareDocument1MB(benchmark::State& s) {
    bareDocument(s, large());
}

// A benchmark is registered under its function's name, and main looks the results up by these
// strings, so a rename has to be made in both places.
BENCHMARK(BM_Decode50Items);
BENCHMARK(BM_BareParse50Items);
BENCHMARK(BM_BareDocument50Items);
BENCHMARK(BM_Decode1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareParse1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareDocument1MB)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // These calls also build both payloads before the first benchmark starts, which keeps that
    // work out of the timings.
    std::printf("payload sizes: 50 items %zu bytes, large %zu bytes\n", small().size(),
                large().size());
    // Each row holds a label, the benchmark on top of the ratio, the one below it and a figure,
    // which is non-zero only for the 1 MB decode against the library's parse.
    return hearthmill::bench::runWithRatios(
        argc, argv,
        {{"decode / library's bare parse, 50 items", "BM_Decode50Items", "BM_BareParse50Items", 0},
         {"decode / library's bare parse, 1 MB", "BM_Decode1MB", "BM_BareParse1MB", 1.3},
         {"decode / bare document parse, 50 items", "BM_Decode50Items", "BM_BareDocument50Items",
          0},
         {"decode / bare document parse, 1 MB", "BM_Decode1MB", "BM_BareDocument1MB", 0}});
}
