/*
 * Turns the result of one `hearthmill menu` run into a verdict for the menu, paired with a
 * diagnostic. judgePoll deals with the failures first: no result, a failed launch, a timeout, a
 * non-zero exit. Only a run that ended in time with code 0 has its output trimmed, decoded and
 * judged by judgeAnswer.
 */
#include "core/PollVerdict.hpp"

#include "core/CliFailureDiagnostic.hpp"
#include "core/PayloadDecoding.hpp"
#include "core/UnicodeClass.hpp"
#include "core/Utf8.hpp"

namespace hearthmill {

namespace {

PollVerdict failed(std::string message, ClientDiagnostic diagnostic) {
    return {PollVerdict::Failed{std::move(message)}, std::move(diagnostic)};
}

PollVerdict judgeAnswer(const std::string& stdoutText, Instant now, std::size_t keep) {
    auto decoded = decodeMenuPayload(trimmedCliOutput(stdoutText), now, keep);
    if (auto* good = std::get_if<MenuDecodeResult::Payload>(&decoded.value)) {
        return {PollVerdict::Answered{std::move(good->payload)},
                ClientDiagnostic::of(DiagnosticOperation::menuPoll, DiagnosticOutcome::available,
                                     std::nullopt, std::nullopt)};
    }
    if (const auto* mismatch = decoded.as<MenuDecodeResult::ContractMismatch>()) {
        return {PollVerdict::ContractMismatch{mismatch->found},
                ClientDiagnostic::of(DiagnosticOperation::menuPoll, DiagnosticOutcome::failed,
                                     "contract", std::to_string(mismatch->found))};
    }
    // The decoder's reason names payload content: neither shown nor logged.
    return failed("hearthmill menu answered with something unreadable. Reopen the menu to retry.",
                  ClientDiagnostic::of(DiagnosticOperation::menuPoll, DiagnosticOutcome::failed,
                                       "payload", "INVALID_JSON"));
}

} // namespace

// Returns a view into the given text, so that text must outlive the result. Text made up of white
// space alone gives an empty view.
std::string_view trimmedCliOutput(std::string_view text) {
    // Unicode white space too: a no-break space or a line separator around a
    // payload is still only padding.
    std::size_t first = 0;
    while (first < text.size()) {
        std::size_t next = first;
        const auto c = nextCodePoint(text, next);
        if (!c || !isUnicodeWhiteSpace(*c)) {
            break;
        }
        // first moves only past a code point known to be white space, so bytes that do not decode
        // stay in the result.
        first = next;
    }
    std::size_t last = text.size();
    while (last > first) {
        // The last code point starts at most three continuation bytes back.
        std::size_t start = last - 1;
        // A no-break space is the bytes C2 A0: the search starts on A0, sees a continuation byte
        // and steps back to C2.
        while (start > first && last - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        std::size_t next = start;
        const auto c = nextCodePoint(text, next);
        // The code point must end exactly at last. For a space followed by a stray 80 byte, the
        // step back lands on the space, which decodes to one byte and ends too early, so nothing
        // is cut.
        if (!c || next != last || !isUnicodeWhiteSpace(*c)) {
            break;
        }
        last = start;
    }
    return text.substr(first, last - first);
}

PollVerdict judgePoll(const std::optional<CommandResult>& result, Instant now, std::size_t keep) {
    if (!result) {
        return {PollVerdict::NoCli{},
                ClientDiagnostic::of(DiagnosticOperation::menuPoll, DiagnosticOutcome::missing,
                                     "locator", "CLI_NOT_FOUND")};
    }
    if (const auto* failure = std::get_if<LaunchFailure>(&*result)) {
        return failed("hearthmill menu couldn't start: " + failure->diagnostic.summary(),
                      failure->diagnostic);
    }
    const auto& outcome = std::get<CommandOutcome>(*result);
    // Tested before the exit code, so a run that hit the limit is reported as a timeout whatever
    // code it carries.
    if (outcome.timedOut) {
        // Output is ignored, however complete.
        return failed("hearthmill menu didn't answer within 90 seconds",
                      ClientDiagnostic::of(DiagnosticOperation::menuPoll, DiagnosticOutcome::failed,
                                           "process", "TIMEOUT"));
    }
    if (outcome.exitCode != 0) {
        const std::string code = std::to_string(outcome.exitCode);
        // A diagnostic found in the error output wins; without one, exit code 3 is reported as
        // domain "exit" with code "3".
        auto diagnostic =
            cliFailureDiagnostic(outcome.stderrText, DiagnosticOperation::menuPoll)
                .value_or(ClientDiagnostic::of(DiagnosticOperation::menuPoll,
                                               DiagnosticOutcome::failed, "exit", code));
        // The summary has to be read before the diagnostic is moved away in the return below.
        const std::string message = "hearthmill menu exited " + code + ": " + diagnostic.summary() +
                                    ". Reopen the menu to retry.";
        return failed(message, std::move(diagnostic));
    }
    return judgeAnswer(outcome.stdoutText, now, keep);
}

} // namespace hearthmill
