/*
 * Checks the log line encoder against a reference encoder from the test support code. Both must
 * give the same text for full, sparse and awkward events, and both must refuse texts that are not
 * UTF-8. The last test parses lines back to confirm that the time survives as an exact number.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/LogEvent.hpp"
#include "tests/support/LogLineReference.hpp"

using namespace hearthmill;
using hearthmill::test_support::referenceLine;

namespace {

LogEvent fullEvent() {
    LogEvent e;
    // A half millisecond prints the same in every shortest form.
    e.time = Instant{} + std::chrono::microseconds(1'765'432'100'123'500);
    e.level = 50;
    e.appVersion = "1.4.0";
    e.cliVersion = "0.9.1";
    e.osVersion = "Linux 6.1.0";
    e.appEnv = "production";
    e.runId = "6F9619FF-8B86-4011-B42D-00C04FC964FF";
    e.requestId = "r-1";
    e.event = LogEventKind::refresh;
    e.diagnostic = {DiagnosticOperation::claudeDesktopRegistry,
                    DiagnosticOutcome::denied,
                    "NSCocoaErrorDomain",
                    "513",
                    "NSPOSIXErrorDomain",
                    "13"};
    e.count = 7;
    e.lostWrites = 3;
    e.trigger = PollTrigger::actionFinished;
    e.durationMs = -1;
    CliRefreshReport report;
    // The names are out of order and differ in case, so a different key order from the reference
    // would show in the comparison.
    report.stageMs = {{"zeta", 1}, {"alpha", 2}, {"Beta", 3}};
    report.requests = {{"a", 599, "x", 0}, {"b-c", std::nullopt, "y-1", 9}};
    e.cli = report;
    e.snapshot = RefreshSnapshot::drawn(12, 340);
    return e;
}

} // namespace

TEST(LogEvent, WritesWhatTheJsonLibraryWrites) {
    std::vector<LogEvent> events;
    events.push_back(fullEvent());
    // Nothing but the time is set, which covers the line written when the other fields keep their
    // defaults.
    LogEvent bare;
    bare.time = Instant{} + std::chrono::milliseconds(5);
    events.push_back(bare);
    // The explicit lengths matter for the text with a zero byte, which would otherwise end at that
    // byte.
    for (const std::string& text :
         std::vector<std::string>{"a/b//c\\/", "quote \" back \\ tab \t nl \n cr \r",
                                  std::string("\x01\x1f\x7f\b\f", 5), std::string("nul\0x", 5),
                                  "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbf", ""}) {
        // The same text goes into plain fields, a stage name and a request, so escaping is checked
        // in each of those places.
        LogEvent e = fullEvent();
        e.osVersion = text;
        e.requestId = text;
        e.cli->stageMs = {{text, 1}};
        e.cli->requests = {{text, std::nullopt, text, 2}};
        events.push_back(e);
    }
    for (const auto& e : events) {
        const auto line = encodeLogLine(e);
        ASSERT_TRUE(line) << e.osVersion;
        EXPECT_EQ(*line, referenceLine(e));
    }
}

// A bad text makes the whole line fail instead of being repaired. The samples include an overlong
// form, an encoded surrogate, a value above U+10FFFF, a sequence cut short and a stray
// continuation byte.
TEST(LogEvent, RefusesTextsThatAreNotUtf8) {
    for (const std::string& bad :
         std::vector<std::string>{"\xff", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                  "\xe2\x82", "\xf5\x80\x80\x80", "ok\x80"}) {
        LogEvent e = fullEvent();
        e.osVersion = bad;
        EXPECT_FALSE(encodeLogLine(e)) << ::testing::PrintToString(bad);
        EXPECT_FALSE(referenceLine(e)) << ::testing::PrintToString(bad);
    }
}

TEST(LogEvent, TimeKeepsItsFraction) {
    // 1765432100000000 microseconds are a whole number of milliseconds, yet the line must still
    // hold a float. One microsecond must come back as 0.001.
    for (auto us : {1'765'432'100'123'456LL, 1'765'432'100'000'000LL, 1'000LL, 1LL}) {
        LogEvent e;
        e.time = Instant{} + std::chrono::microseconds(us);
        const auto parsed = nlohmann::json::parse(*encodeLogLine(e), nullptr, false);
        ASSERT_TRUE(parsed["time"].is_number_float()) << us;
        // The doubles are compared exactly, so the printed digits must be enough to restore the
        // same value.
        EXPECT_EQ(parsed["time"].get<double>(), millisecondsSince1970(e.time)) << us;
    }
}
