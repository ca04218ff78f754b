/*
 * Drives a ClientLog against an in-memory disk and checks the JSON lines it writes, the repeats it
 * holds back and the way it reports its own write failures. A test builds a log through the
 * fixture, feeds it diagnostics with explicit times, then reads the lines back from the FakeDisk
 * or from the log's recent lists. State changes and refreshes go to separate files but share one
 * count of lost writes. The log's callbacks point into the fixture, so a log must not outlive its
 * test. Since times are passed in, the five-minute window can be crossed without waiting.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ClientLog.hpp"

using namespace hearthmill;
using nlohmann::json;

namespace {

// A whole number of seconds, so a fraction in a written time comes only from what a test adds.
const Instant t0 = Instant{} + std::chrono::seconds(1'765'432'100);

// Fractions count: at(299.999) is one millisecond short of the five-minute window.
Instant at(double seconds) {
    return addingSeconds(t0, seconds);
}

ClientDiagnostic diag(DiagnosticOperation op, DiagnosticOutcome outcome,
                      std::optional<std::string> domain = {},
                      std::optional<std::string> code = {}) {
    return {op, outcome, std::move(domain), std::move(code), {}, {}};
}

const ClientDiagnostic pollOk = diag(DiagnosticOperation::menuPoll, DiagnosticOutcome::available);
const ClientDiagnostic pollExit3 =
    diag(DiagnosticOperation::menuPoll, DiagnosticOutcome::failed, "exit", "3");
// Differs from pollExit3 in the code alone, yet that is a change of state: going from one to the
// other writes a new transition line.
const ClientDiagnostic pollExit4 =
    diag(DiagnosticOperation::menuPoll, DiagnosticOutcome::failed, "exit", "4");

// Stands in for the disk: keeps every append and fails while told to.
struct FakeDisk {
    // The path and the views are copied into owned strings, because the caller's buffers need not
    // outlive the append call.
    struct Append {
        std::string directory;
        std::string file;
        std::string bytes;
        std::int64_t maxBytes;
    };
    std::vector<Append> appends;
    // While this is set, every append returns it and stores nothing. Resetting it makes the disk
    // work again.
    std::optional<PlatformError> failWith;

    // Parses the stored appends of one file in write order, one JSON value per append. Exceptions
    // are switched off, so bytes that are not JSON give a discarded value instead of a throw.
    std::vector<json> lines(std::string_view file) const {
        std::vector<json> out;
        for (const auto& a : appends) {
            if (a.file == file) {
                out.push_back(json::parse(a.bytes, nullptr, false));
            }
        }
        return out;
    }
    std::vector<json> transitions() const { return lines(ClientLog::transitionsFile); }
};

// gtest builds a new fixture for each test, so the disk starts empty. Tests that loop over cases
// have to clear the appends themselves between rounds.
struct LogFixture : ::testing::Test {
    FakeDisk disk;
    std::string osVersion = "Linux 6.1.0";

    ClientLogOperations operations() {
        ClientLogOperations ops;
        // An empty optional means the append succeeded; an error is returned as a value, not
        // thrown. The fake only notes maxBytes and never applies the limit.
        ops.append = [this](const std::filesystem::path& dir, std::string_view file,
                            std::string_view bytes, std::int64_t maxBytes) {
            if (disk.failWith) {
                return disk.failWith;
            }
            disk.appends.push_back({dir.string(), std::string(file), std::string(bytes), maxBytes});
            return std::optional<PlatformError>();
        };
        // Reads the member on each call, so a test can change osVersion after the log has been
        // made and still find the new text in the next line.
        ops.osVersion = [this] { return osVersion; };
        // A fixed id keeps the written lines the same from run to run, which the byte-for-byte
        // comparisons need.
        ops.runId = "6F9619FF-8B86-4011-B42D-00C04FC964FF";
        return ops;
    }

    // The directory, environment and size limit given here are repeated in the exact-line
    // expectations, so they have to change together.
    ClientLog makeLog(std::string appVersion = "1.4.0") {
        return ClientLog("/logs/production", std::move(appVersion), "production", 1048576,
                         operations());
    }
};

// Shortens each line to its event and count, such as "repeat:12", so that one vector comparison
// covers order, kinds and counts.
std::vector<std::string> events(const std::vector<json>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        out.push_back(l["event"].get<std::string>() + ":" + std::to_string(l["count"].get<int>()));
    }
    return out;
}

} // namespace

TEST_F(LogFixture, WritesTheTransitionLineExactly) {
    auto log = makeLog();
    log.setCliVersion("0.9.1");
    osVersion = "GNU/Linux 6.1";
    // The time field counts milliseconds with a fraction: 1765432100 s plus 123456 µs is
    // 1765432100123.456.
    log.record(pollExit3, "req-1", t0 + std::chrono::microseconds(123456));

    ASSERT_EQ(disk.appends.size(), 1u);
    EXPECT_EQ(disk.appends[0].directory, "/logs/production");
    EXPECT_EQ(disk.appends[0].file, "menubar.jsonl");
    EXPECT_EQ(disk.appends[0].maxBytes, 1048576);
    // Compared byte for byte: keys are sorted at both levels, the slash in the OS name is written
    // as \/, and the line ends with one newline.
    EXPECT_EQ(
        disk.appends[0].bytes,
        R"({"appEnv":"production","appVersion":"1.4.0","cliVersion":"0.9.1",)"
        R"("component":"menubar","count":1,)"
        R"("diagnostic":{"code":"3","domain":"exit","operation":"menu.poll","outcome":"failed"},)"
        R"("event":"transition","level":50,"lostWrites":0,"osVersion":"GNU\/Linux 6.1",)"
        R"("requestId":"req-1","runId":"6F9619FF-8B86-4011-B42D-00C04FC964FF",)"
        R"("time":1765432100123.456})"
        "\n");
    ASSERT_EQ(log.recent().size(), 1u);
    // The copy kept in memory is the same line without its newline.
    EXPECT_EQ(log.recent()[0] + "\n", disk.appends[0].bytes);
}

TEST_F(LogFixture, WritesTheRefreshLineWithNestedKeysSorted) {
    auto log = makeLog();
    CliRefreshReport report;
    // "spawn" is given first, but the line lists "decode" first, because keys are sorted inside
    // nested objects as well.
    report.stageMs = {{"spawn", 12}, {"decode", 3}};
    // The second request has no status and no id, and its JSON leaves both keys out. The requests
    // themselves keep the order given here.
    report.requests = {{"menu-state", 200, "abc-1", 41}, {"usage", std::nullopt, std::nullopt, 7}};
    log.recordRefresh(pollOk, "poll-1", PollTrigger::directoryChange, 118, report,
                      RefreshSnapshot::skippedBecause(SnapshotSkip::refreshPending), t0);

    ASSERT_EQ(disk.appends.size(), 1u);
    EXPECT_EQ(disk.appends[0].file, "menubar-refresh.jsonl");
    // A refresh is written even when the poll was healthy, at level 30. The time is a
    // floating-point number, so a whole millisecond still prints as 1765432100000.0.
    EXPECT_EQ(
        disk.appends[0].bytes,
        R"({"appEnv":"production","appVersion":"1.4.0",)"
        R"("cli":{"requests":[{"durationMs":41,"requestId":"abc-1","route":"menu-state","status":200},)"
        R"({"durationMs":7,"route":"usage"}],"stageMs":{"decode":3,"spawn":12}},)"
        R"("component":"menubar","count":1,)"
        R"("diagnostic":{"operation":"menu.poll","outcome":"available"},)"
        R"("durationMs":118,"event":"refresh","level":30,"lostWrites":0,)"
        R"("osVersion":"Linux 6.1.0","requestId":"poll-1",)"
        R"("runId":"6F9619FF-8B86-4011-B42D-00C04FC964FF",)"
        R"("snapshot":{"outcome":"refresh-pending"},"time":1765432100000.0,)"
        R"("trigger":"directory-change"})"
        "\n");
    // Refresh lines go to their own list and never mix with the transitions in recent().
    EXPECT_TRUE(log.recent().empty());
    EXPECT_EQ(log.recentRefreshes().size(), 1u);
}

TEST_F(LogFixture, TimeKeepsItsFractionAcrossARoundTrip) {
    auto log = makeLog();
    const Instant when = t0 + std::chrono::microseconds(987654);
    log.recordRefresh(pollOk, "p", PollTrigger::timer, 1, std::nullopt,
                      RefreshSnapshot::drawn(12, 340), when);
    const auto line = disk.lines(ClientLog::refreshFile).at(0);
    // Exact equality of doubles is intended: the text must hold enough digits to read back as the
    // very same value.
    EXPECT_EQ(line["time"].get<double>(), millisecondsSince1970(when));
    EXPECT_EQ(line["snapshot"], json::parse(R"({"ageMs":340,"outcome":"drawn","sequence":12})"));
    EXPECT_FALSE(line.contains("cli"));
}

TEST_F(LogFixture, ReplacesVersionsThatAreNotVersions) {
    struct Case {
        std::string version;
        std::string written;
    };
    // Letters, digits, dots, plus signs, underscores and hyphens pass, up to 80 characters. A
    // space, a slash, an empty string or an 81st character replaces the whole version.
    const std::vector<Case> cases = {
        {"1.4.0+build_7-rc", "1.4.0+build_7-rc"},
        {"1.4 beta", "unrecognized"},
        {std::string(80, '9'), std::string(80, '9')},
        {std::string(81, '9'), "unrecognized"},
        {"", "unrecognized"},
        {"1.4/2", "unrecognized"},
    };
    for (const auto& c : cases) {
        disk.appends.clear();
        // A new log per case starts without a streak, so the same failure is written again instead
        // of being held back as a repeat.
        auto log = makeLog(c.version);
        log.setCliVersion(c.version);
        log.record(pollExit3, "r", t0);
        const auto line = disk.transitions().at(0);
        EXPECT_EQ(line["appVersion"], c.written) << c.version;
        EXPECT_EQ(line["cliVersion"], c.written) << c.version;
    }
    disk.appends.clear();
    // A version that was never set leaves the key out, whereas one set to an empty string is
    // written as "unrecognized".
    auto log = makeLog();
    log.record(pollExit3, "r", t0);
    EXPECT_FALSE(disk.transitions().at(0).contains("cliVersion"));
}

TEST_F(LogFixture, AnEnvironmentNameThatIsNotUtf8IsWrittenAsUnrecognized) {
    // Only the encoding matters here, so an accented name is kept. The byte FF cannot occur in
    // UTF-8, and C0 AF is an overlong form that UTF-8 forbids.
    const std::pair<std::string, std::string> cases[] = {
        {"staging", "staging"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"dev\xFF", "unrecognized"},
        {"\xC0\xAF", "unrecognized"},
    };
    for (const auto& [env, written] : cases) {
        disk.appends.clear();
        ClientLog log("/logs/x", "1.4.0", env, 1048576, operations());
        log.record(pollExit3, "r", t0);
        ASSERT_EQ(disk.transitions().size(), 1u) << env;
        EXPECT_EQ(disk.transitions()[0]["appEnv"], written) << env;
        // The bad name is replaced before the line is encoded, so the line still gets written and
        // nothing is counted as lost.
        EXPECT_EQ(log.lostWrites(), 0) << env;
    }
}

TEST_F(LogFixture, HealthyFirstLookWritesNothingAndFailuresCarryTheirLevel) {
    auto log = makeLog();
    log.record(pollOk, "r", t0);
    // notNeeded counts as healthy for an operation that has no history, just like available.
    log.record(diag(DiagnosticOperation::terminalOpen, DiagnosticOutcome::notNeeded), "r", t0);
    EXPECT_TRUE(disk.appends.empty());

    log.record(diag(DiagnosticOperation::cliRun, DiagnosticOutcome::denied, "POSIX", "EACCES"), "r",
               t0);
    log.record(pollExit3, "r", t0);
    log.record(diag(DiagnosticOperation::terminalFocus, DiagnosticOutcome::missing), "r", t0);
    const auto lines = disk.transitions();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(events(lines),
              (std::vector<std::string>{"transition:1", "transition:1", "transition:1"}));
    // The levels follow the outcome: denied gives 40, failed 50 and missing 30. A missing result
    // is therefore still written, though at the level a healthy refresh has.
    EXPECT_EQ(lines[0]["level"], 40);
    EXPECT_EQ(lines[1]["level"], 50);
    EXPECT_EQ(lines[2]["level"], 30);
}

TEST_F(LogFixture, SuppressesRepeatsForFiveMinutesThenWritesTheirCount) {
    auto log = makeLog();
    log.record(pollExit3, "r0", at(0));
    // The last of these falls at 290 s, so all ten stay inside the window that opened with the
    // line at 0.
    for (int i = 1; i <= 10; ++i) {
        log.record(pollExit3, "r", at(i * 29.0));
    }
    EXPECT_EQ(disk.transitions().size(), 1u);
    log.record(pollExit3, "r", at(299.999));
    EXPECT_EQ(disk.transitions().size(), 1u);

    // The window closes at exactly 300 s. The count of 12 is made up of the ten from the loop, the
    // one at 299.999 and this one.
    log.record(pollExit3, "r12", at(300));
    auto lines = disk.transitions();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(events(lines)[1], "repeat:12");
    EXPECT_EQ(lines[1]["requestId"], "r12");
    EXPECT_EQ(lines[1]["diagnostic"], pollExit3.toJson());

    // The next window counts from that repeat line.
    log.record(pollExit3, "r", at(400));
    log.record(pollExit3, "r", at(599));
    EXPECT_EQ(disk.transitions().size(), 2u);
    // 300 s after the repeat line at 300. The records at 400, 599 and 600 make the count 3.
    log.record(pollExit3, "r", at(600));
    EXPECT_EQ(events(disk.transitions())[2], "repeat:3");
}

TEST_F(LogFixture, ChangesOfStateWritePendingRepeatsFirst) {
    struct Case {
        const char* name;
        ClientDiagnostic next;
        std::vector<std::string> written;
    };
    // In each case three repeats are unwritten when the state changes at 10 s, long before the
    // window ends. Their line has to come first, or the count would follow the state that replaced
    // it. Only available is written as a recovery; notNeeded ends the failure as a plain
    // transition.
    const std::vector<Case> cases = {
        {"other failure", pollExit4, {"transition:1", "repeat:3", "transition:1"}},
        {"recovery", pollOk, {"transition:1", "repeat:3", "recovery:1"}},
        {"not needed",
         diag(DiagnosticOperation::menuPoll, DiagnosticOutcome::notNeeded),
         {"transition:1", "repeat:3", "transition:1"}},
    };
    for (const auto& c : cases) {
        disk.appends.clear();
        auto log = makeLog();
        log.record(pollExit3, "r", at(0));
        for (int i = 1; i <= 3; ++i) {
            log.record(pollExit3, "r", at(i));
        }
        log.record(c.next, "r", at(10));
        const auto lines = disk.transitions();
        EXPECT_EQ(events(lines), c.written) << c.name;
        ASSERT_EQ(lines.size(), 3u) << c.name;
        // The repeat line carries the old diagnostic, since the count belongs to the state that is
        // ending.
        EXPECT_EQ(lines[1]["diagnostic"], pollExit3.toJson()) << c.name;
        EXPECT_EQ(lines[2]["diagnostic"], c.next.toJson()) << c.name;
    }
    // Without unwritten repeats a recovery is one line.
    disk.appends.clear();
    auto log = makeLog();
    log.record(pollExit3, "r", at(0));
    log.record(pollOk, "r", at(1));
    // The operation is already healthy by now, so this second success writes nothing.
    log.record(pollOk, "r", at(2));
    EXPECT_EQ(events(disk.transitions()), (std::vector<std::string>{"transition:1", "recovery:1"}));
}

TEST_F(LogFixture, OperationsKeepSeparateStreaks) {
    auto log = makeLog();
    const auto runFailed =
        diag(DiagnosticOperation::cliRun, DiagnosticOutcome::failed, "exit", "1");
    log.record(pollExit3, "r", at(0));
    log.record(runFailed, "r", at(1));
    log.record(pollExit3, "r", at(2));
    log.record(runFailed, "r", at(3));
    log.record(runFailed, "r", at(4));
    EXPECT_EQ(disk.transitions().size(), 2u);
    // The first record of each operation was written, so it is not pending: two polls leave 1 and
    // three runs leave 2.
    EXPECT_EQ(log.streaks().at(DiagnosticOperation::menuPoll).pending, 1);
    EXPECT_EQ(log.streaks().at(DiagnosticOperation::cliRun).pending, 2);
}

TEST_F(LogFixture, FlushWritesOnlyPendingCountsWithTheRunId) {
    auto log = makeLog();
    const auto runFailed =
        diag(DiagnosticOperation::cliRun, DiagnosticOutcome::failed, "exit", "1");
    log.record(pollExit3, "r", at(0));
    log.record(pollExit3, "r", at(1));
    log.record(pollExit3, "r", at(2));
    log.record(runFailed, "r", at(3));
    // Empties only the fake disk. The log keeps its streaks, so whatever appears next comes from
    // the flush.
    disk.appends.clear();

    // The cliRun failure was recorded once and written at once, so it has nothing pending and gets
    // no line.
    log.flush(at(50));
    const auto lines = disk.transitions();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(events(lines)[0], "repeat:2");
    // No single request causes a flush, so the run id takes the place of the request id.
    EXPECT_EQ(lines[0]["requestId"], log.runId());
    EXPECT_EQ(lines[0]["diagnostic"], pollExit3.toJson());
    EXPECT_EQ(lines[0]["time"].get<double>(), millisecondsSince1970(at(50)));

    // The first flush set the pending count back to zero, which leaves this one nothing to write.
    log.flush(at(60));
    EXPECT_EQ(disk.transitions().size(), 1u);
    // lastWritten is untouched: the window still counts from the first line.
    log.record(pollExit3, "r", at(300));
    // The window runs from the line at 0, not from the flush at 50, so a record at 300 is due. It
    // counts 1 because the flush already took the other two.
    EXPECT_EQ(events(disk.transitions())[1], "repeat:1");
}

TEST_F(LogFixture, AFailingFileCountsLostLinesAndIsRetriedOnEveryRecord) {
    auto log = makeLog();
    disk.failWith = PlatformError::posix(EACCES);
    log.record(pollExit3, "r", at(0));
    EXPECT_EQ(log.lostWrites(), 1);
    ASSERT_TRUE(log.writeFailure());
    EXPECT_EQ(log.writeFailure()->summary(), "menu.poll denied NSPOSIXErrorDomain 13");
    // A line the disk refused is still kept in memory, so the support summary can show it.
    EXPECT_EQ(log.recent().size(), 1u);

    // The same state is written again while the file fails, healthy ones too.
    log.record(pollExit3, "r", at(1));
    // A healthy first look normally writes nothing. While the file is failing it is tried anyway,
    // and so it becomes the third lost line and the operation named in writeFailure().
    log.record(diag(DiagnosticOperation::terminalOpen, DiagnosticOutcome::available), "r", at(2));
    EXPECT_EQ(log.lostWrites(), 3);
    EXPECT_EQ(log.writeFailure()->operation, DiagnosticOperation::terminalOpen);
    EXPECT_EQ(log.recent().size(), 3u);

    disk.failWith.reset();
    log.record(pollExit3, "r", at(3));
    EXPECT_FALSE(log.writeFailure());
    // A successful write clears the failure but not the count, which covers everything lost so
    // far.
    EXPECT_EQ(log.lostWrites(), 3);
    const auto lines = disk.transitions();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["lostWrites"], 3);
    // No earlier line for this state reached the disk, so the first one that does is a transition
    // and not a repeat.
    EXPECT_EQ(lines[0]["event"], "transition");
    // Written once it stuck: suppressed again.
    log.record(pollExit3, "r", at(4));
    EXPECT_EQ(disk.transitions().size(), 1u);
}

TEST_F(LogFixture, WriteFailurePrefersTheTransitionsFile) {
    auto log = makeLog();
    disk.failWith = PlatformError::posix(ENOSPC);
    // A healthy poll can still report a write failure: the operation names the record being
    // written, while the outcome and code come from the disk error.
    log.recordRefresh(pollOk, "p", PollTrigger::timer, 5, std::nullopt, std::nullopt, t0);
    EXPECT_EQ(log.writeFailure()->summary(), "menu.poll failed NSPOSIXErrorDomain 28");
    disk.failWith = PlatformError::posix(EWOULDBLOCK);
    log.record(diag(DiagnosticOperation::cliRun, DiagnosticOutcome::failed), "r", t0);
    // The transitions file's failure hides the older refresh one. 11 is the Linux value of
    // EWOULDBLOCK.
    EXPECT_EQ(log.writeFailure()->summary(), "cli.run failed NSPOSIXErrorDomain 11");
    EXPECT_EQ(log.failures().size(), 2u);

    disk.failWith.reset();
    // This healthy record is tried because the transitions file is failing. Its success clears
    // that file's failure alone, so the refresh failure shows again.
    log.record(diag(DiagnosticOperation::cliRun, DiagnosticOutcome::available), "r", t0);
    EXPECT_EQ(log.writeFailure()->summary(), "menu.poll failed NSPOSIXErrorDomain 28");
    log.recordRefresh(pollOk, "p", PollTrigger::timer, 5, std::nullopt, std::nullopt, t0);
    EXPECT_FALSE(log.writeFailure());
    // One refused line per file; the later successes do not lower the total.
    EXPECT_EQ(log.lostWrites(), 2);
}

TEST_F(LogFixture, ATextThatCannotBeEncodedIsALostLine) {
    // The byte FF cannot occur in UTF-8. Unlike a version or an environment name, the OS text is
    // not replaced, so the whole line fails to encode.
    osVersion = "Linux bad\xff";
    ClientLog log("/logs/x", "1.0", "production", 1048576, operations());
    log.record(pollExit3, "r", t0);
    EXPECT_TRUE(disk.appends.empty());
    // Unlike a line the disk refused, this one never became text, so there is nothing to keep in
    // memory.
    EXPECT_TRUE(log.recent().empty());
    EXPECT_EQ(log.lostWrites(), 1);
    ASSERT_TRUE(log.writeFailure());
    EXPECT_EQ(log.writeFailure()->operation, DiagnosticOperation::menuPoll);
    // The failure is reported in the POSIX domain even though no append was attempted.
    EXPECT_EQ(log.writeFailure()->domain, "NSPOSIXErrorDomain");
}

TEST_F(LogFixture, KeepsTheLastTwentyAndTenLines) {
    auto log = makeLog();
    for (int i = 0; i < 25; ++i) {
        // A different code each round makes every record a new state, so none of the 25 is held
        // back as a repeat.
        log.record(diag(DiagnosticOperation::menuPoll, DiagnosticOutcome::failed, "exit",
                        std::to_string(i)),
                   "r", at(i));
        log.recordRefresh(pollOk, "p" + std::to_string(i), PollTrigger::timer, 1, std::nullopt,
                          std::nullopt, at(i));
    }
    ASSERT_EQ(log.recent().size(), 20u);
    ASSERT_EQ(log.recentRefreshes().size(), 10u);
    // With 25 lines numbered from 0, keeping 20 leaves 5 to 24, and keeping 10 refreshes leaves 15
    // to 24.
    EXPECT_NE(log.recent().front().find(R"("code":"5")"), std::string::npos);
    EXPECT_NE(log.recent().back().find(R"("code":"24")"), std::string::npos);
    EXPECT_NE(log.recentRefreshes().front().find(R"("requestId":"p15")"), std::string::npos);
}

TEST_F(LogFixture, SupportSummary) {
    auto log = makeLog();
    EXPECT_EQ(log.supportSummary(), "No client error transitions recorded this run.");

    log.recordRefresh(pollOk, "p1", PollTrigger::launch, 1, std::nullopt, std::nullopt, t0);
    // A refresh is not a transition, so the opening sentence stays and the refresh section follows
    // it.
    EXPECT_EQ(log.supportSummary(), "No client error transitions recorded this run.\n"
                                    "Recent menu refreshes:\n" +
                                        log.recentRefreshes()[0]);

    log.record(pollExit3, "r", t0);
    // Once there is a transition, its line replaces the opening sentence.
    EXPECT_EQ(log.supportSummary(),
              log.recent()[0] + "\nRecent menu refreshes:\n" + log.recentRefreshes()[0]);
}

TEST_F(LogFixture, SupportSummaryEndsWithTheLoggingUnavailableLine) {
    auto log = makeLog();
    log.record(pollExit3, "r", t0);
    disk.failWith = PlatformError::posix(EACCES);
    // A new code is a new state, so it is written at once and meets the failing disk. The lost
    // line still appears in the summary, taken from memory.
    log.record(pollExit4, "r", t0);
    EXPECT_EQ(log.supportSummary(),
              log.recent()[0] + "\n" + log.recent()[1] +
                  "\nLocal diagnostic logging unavailable: menu.poll denied NSPOSIXErrorDomain 13."
                  " Lost writes: 1.");
    // The lost refresh raises the shared count to 2. The line about unavailable logging stays
    // ahead of the refresh section.
    log.recordRefresh(pollOk, "p", PollTrigger::timer, 1, std::nullopt, std::nullopt, t0);
    const std::string summary = log.supportSummary();
    EXPECT_EQ(summary.substr(summary.find("Lost writes")),
              "Lost writes: 2.\nRecent menu refreshes:\n" + log.recentRefreshes()[0]);
}
