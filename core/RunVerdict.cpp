/*
 * Judges finished commands: judgeRun for those started from the menu, judgeClickReport for click
 * reports. judgeRun derives the log diagnostic and the row's text separately from the same result,
 * so the two can differ: cancellation changes the text but never the diagnostic. In each path a
 * launch failure is handled first, because only a CommandOutcome has a timeout flag and an exit
 * code to read.
 */
#include "core/RunVerdict.hpp"

#include "core/CliFailureDiagnostic.hpp"

namespace hearthmill {

namespace {

std::optional<std::string> failureMessage(const CommandResult& result, bool cancelled) {
    if (std::holds_alternative<LaunchFailure>(result)) {
        return "The command couldn't start. Check your Hearthmill installation, then retry.";
    }
    // Checked before the timeout and the exit code, so a run that was stopped on request reads as
    // cancelled whatever code it ended with.
    if (cancelled) {
        return "Cancelled. You can retry when you're ready.";
    }
    const auto& outcome = std::get<CommandOutcome>(result);
    if (outcome.timedOut) {
        return "The command took too long and was stopped. Retry or continue in Terminal.";
    }
    if (outcome.exitCode != 0) {
        return "The command didn't finish successfully (exit " + std::to_string(outcome.exitCode) +
               "). Retry or continue in Terminal for details.";
    }
    return std::nullopt;
}

ClientDiagnostic runDiagnostic(const CommandResult& result, bool background) {
    if (const auto* failure = std::get_if<LaunchFailure>(&result)) {
        // Works on a copy because the result is const; only the operation is replaced, and the
        // launch failure's other details are kept.
        ClientDiagnostic d = failure->diagnostic;
        d.operation = DiagnosticOperation::cliRun;
        return d;
    }
    const auto& outcome = std::get<CommandOutcome>(result);
    if (outcome.timedOut) {
        return ClientDiagnostic::of(DiagnosticOperation::cliRun, DiagnosticOutcome::failed,
                                    "process", "TIMEOUT");
    }
    // The envelope is looked for before the exit code is consulted, so one that is found decides
    // the diagnostic.
    if (!background) {
        if (auto found = cliFailureDiagnostic(outcome.stderrText, DiagnosticOperation::cliRun)) {
            return *found;
        }
    }
    return ClientDiagnostic::of(DiagnosticOperation::cliRun,
                                outcome.exitCode == 0 ? DiagnosticOutcome::available
                                                      : DiagnosticOutcome::failed,
                                "exit", std::to_string(outcome.exitCode));
}

} // namespace

RunVerdict judgeRun(const CommandResult& result, bool cancelled, bool background) {
    return {runDiagnostic(result, background), failureMessage(result, cancelled)};
}

// Standard error is not examined here: a failed report is described by its exit code alone, and
// exit code 0 leaves nothing to log.
std::optional<ClientDiagnostic> judgeClickReport(const CommandResult& result) {
    if (const auto* failure = std::get_if<LaunchFailure>(&result)) {
        ClientDiagnostic d = failure->diagnostic;
        d.operation = DiagnosticOperation::menuAnalytics;
        return d;
    }
    const auto& outcome = std::get<CommandOutcome>(result);
    if (outcome.timedOut) {
        return ClientDiagnostic::of(DiagnosticOperation::menuAnalytics, DiagnosticOutcome::failed,
                                    "Hearthmill", "TIMEOUT");
    }
    if (outcome.exitCode == 0) {
        return std::nullopt;
    }
    return ClientDiagnostic::of(DiagnosticOperation::menuAnalytics, DiagnosticOutcome::failed,
                                "exit", std::to_string(outcome.exitCode));
}

} // namespace hearthmill
