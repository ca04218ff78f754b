// Judging a finished command from the menu and a click report.
#include <gtest/gtest.h>

#include "core/RunVerdict.hpp"

namespace hearthmill {
namespace {

// A valid envelope, so where a case below does not use it, the kind of run is the reason and not
// its form.
const std::string envelope = "HEARTHMILL_DIAGNOSTIC "
                             "{\"version\":1,\"failure\":{\"outcome\":\"denied\",\"domain\":"
                             "\"POSIX\",\"code\":\"EACCES\"}}\n";

// Leaves stdout empty, as these verdicts are expected to follow from the exit code, the timeout
// flag and stderr.
CommandOutcome outcome(std::int32_t code, bool timedOut = false, std::string err = {}) {
    CommandOutcome o;
    o.exitCode = code;
    o.timedOut = timedOut;
    o.stderrText = std::move(err);
    return o;
}

// The texts are written out in full, so any change of wording fails here. The exit code is part of
// the sentence, which ties this one to the cases with code 3.
const std::string exitMessage3 =
    "The command didn't finish successfully (exit 3). Retry or continue in Terminal for details.";
const std::string timeoutMessage =
    "The command took too long and was stopped. Retry or continue in Terminal.";
const std::string cancelMessage = "Cancelled. You can retry when you're ready.";
const std::string spawnMessage =
    "The command couldn't start. Check your Hearthmill installation, then retry.";

// For the message a failed launch comes first, then cancelling, then a timeout, then the exit
// code. The diagnostic ignores cancelling: a cancelled run that timed out still reports TIMEOUT,
// and one that ended with -1 reports exit -1.
TEST(RunVerdict, MessagesAndDiagnosticsInTheirOrderOfPrecedence) {
    // Built with the menuPoll operation on purpose for the check below: the verdict has to carry
    // cliRun, so the operation must be replaced, not copied.
    const LaunchFailure spawnFailure{
        ClientDiagnostic::system(PlatformError::posix(2), DiagnosticOperation::menuPoll)};
    // Domain and code are plain strings here because every run yields both, a success included,
    // which reports "exit" and "0".
    struct Case {
        const char* name;
        CommandResult result;
        bool cancelled;
        bool background;
        std::optional<std::string> message;
        DiagnosticOutcome outcome;
        std::string domain;
        std::string code;
    };
    const Case cases[] = {
        {"success", outcome(0), false, false, std::nullopt, DiagnosticOutcome::available, "exit",
         "0"},
        {"exit 3", outcome(3), false, false, exitMessage3, DiagnosticOutcome::failed, "exit", "3"},
        {"exit 3, envelope", outcome(3, false, envelope), false, false, exitMessage3,
         DiagnosticOutcome::denied, "POSIX", "EACCES"},
        // A background run's output is a terminal's: an envelope in it is not believed.
        {"background exit 3, envelope", outcome(3, false, envelope), false, true, exitMessage3,
         DiagnosticOutcome::failed, "exit", "3"},
        {"timeout", outcome(-1, true), false, false, timeoutMessage, DiagnosticOutcome::failed,
         "process", "TIMEOUT"},
        {"timeout with an envelope", outcome(-1, true, envelope), false, false, timeoutMessage,
         DiagnosticOutcome::failed, "process", "TIMEOUT"},
        {"cancelled beats the timeout", outcome(-1, true), true, true, cancelMessage,
         DiagnosticOutcome::failed, "process", "TIMEOUT"},
        {"cancelled background run", outcome(-1), true, true, cancelMessage,
         DiagnosticOutcome::failed, "exit", "-1"},
        {"spawn failure beats cancelling", spawnFailure, true, false, spawnMessage,
         DiagnosticOutcome::missing, "NSPOSIXErrorDomain", "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunVerdict v = judgeRun(c.result, c.cancelled, c.background);
        // An empty message is what marks success; the diagnostic is filled in either way.
        EXPECT_EQ(v.failureMessage, c.message);
        EXPECT_EQ(v.diagnostic.operation, DiagnosticOperation::cliRun);
        EXPECT_EQ(v.diagnostic.outcome, c.outcome);
        EXPECT_EQ(v.diagnostic.domain, c.domain);
        EXPECT_EQ(v.diagnostic.code, c.code);
    }
}

TEST(RunVerdict, ClickReportsSayNothingOnSuccess) {
    const LaunchFailure spawnFailure{
        ClientDiagnostic::system(PlatformError::posix(2), DiagnosticOperation::menuPoll)};
    struct Case {
        const char* name;
        CommandResult result;
        std::optional<std::string> domain;
        std::optional<std::string> code;
    };
    // A timeout is filed under "Hearthmill" here, while judgeRun files it under "process". Exit
    // codes and launch failures use the same domains in both.
    const Case cases[] = {
        {"exit 0", outcome(0), std::nullopt, std::nullopt},
        {"timeout", outcome(-1, true), "Hearthmill", "TIMEOUT"},
        {"exit 2", outcome(2), "exit", "2"},
        {"spawn failure", spawnFailure, "NSPOSIXErrorDomain", "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = judgeClickReport(c.result);
        // A case without a code expects no diagnostic at all, so the loop moves on before d is
        // dereferenced.
        if (!c.code) {
            EXPECT_FALSE(d.has_value());
            continue;
        }
        ASSERT_TRUE(d.has_value());
        // The launch failure arrives marked menuPoll and must leave marked menuAnalytics, like the
        // other failures of a click report.
        EXPECT_EQ(d->operation, DiagnosticOperation::menuAnalytics);
        EXPECT_EQ(d->domain, c.domain);
        EXPECT_EQ(d->code, c.code);
    }
}

} // namespace
} // namespace hearthmill
