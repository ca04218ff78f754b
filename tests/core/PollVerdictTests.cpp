// Judging one finished `hearthmill menu` run, case by case.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/PollVerdict.hpp"

namespace hearthmill {
namespace {

using nlohmann::json;

// judgePoll requires a time, but no expected value below refers to it.
const Instant now = Instant(std::chrono::seconds(1'800'000'000));

// The diagnostic line comes after an unrelated one, so the reader has to look past the first line
// of stderr to find it.
const std::string envelope = "noise\nHEARTHMILL_DIAGNOSTIC "
                             "{\"version\":1,\"failure\":{\"outcome\":\"denied\",\"domain\":"
                             "\"POSIX\",\"code\":\"EACCES\"}}\n";

// A complete document for whichever contract is asked for. Its strict keys must all stay readable,
// or a foreign contract would come out as invalid instead of as a mismatch.
json payload(int contract = 1) {
    return json{{"contract", contract},
                {"appEnv", "production"},
                {"cliVersion", "1.4.2"},
                {"icon", "running"},
                {"refreshSeconds", 30},
                {"watchPaths", json::array()},
                {"items", json::array({json{{"type", "header"}, {"title", "Hearthmill"}}})},
                {"more", json::array()}};
}

CommandOutcome exited(std::string out, std::int32_t code = 0, std::string err = {}) {
    CommandOutcome o;
    o.stdoutText = std::move(out);
    o.stderrText = std::move(err);
    o.exitCode = code;
    return o;
}

// Keeps the output it is given, so a test can pair a finished payload with an expired limit.
CommandOutcome timedOut(std::string out) {
    CommandOutcome o = exited(std::move(out), -1);
    o.timedOut = true;
    return o;
}

enum class Kind { noCli, failed, mismatch, answered };

// Answered is what remains after the other three are ruled out, so a new kind of verdict would be
// counted as answered until it gets its own check.
Kind kindOf(const PollVerdict& v) {
    if (v.as<PollVerdict::NoCli>()) {
        return Kind::noCli;
    }
    if (v.as<PollVerdict::Failed>()) {
        return Kind::failed;
    }
    if (v.as<PollVerdict::ContractMismatch>()) {
        return Kind::mismatch;
    }
    return Kind::answered;
}

TEST(PollVerdict, EachKindOfRunGivesItsVerdictMessageAndDiagnostic) {
    // The expected message and diagnostic fields are taken from this object, which checks that the
    // launch failure's own details reach the verdict unchanged.
    const LaunchFailure spawnFailure{
        ClientDiagnostic::system(PlatformError::posix(13), DiagnosticOperation::menuPoll)};
    CommandOutcome capped = exited("");
    capped.stdoutCapped = true;
    // A message belongs to failed verdicts only; the other kinds expect nullopt. Domain and code
    // are optional because a good answer has neither.
    struct Case {
        const char* name;
        std::optional<CommandResult> result;
        Kind kind;
        std::optional<std::string> message;
        DiagnosticOutcome outcome;
        std::optional<std::string> domain;
        std::optional<std::string> code;
    };
    // A timeout or a nonzero exit wins even when stdout holds a complete payload. An envelope
    // changes the diagnostic from the exit code to its own domain and code, but the sentence still
    // begins with "exited 3". A mismatch reports the contract it found as text, here "7".
    const Case cases[] = {
        {"no CLI", std::nullopt, Kind::noCli, std::nullopt, DiagnosticOutcome::missing, "locator",
         "CLI_NOT_FOUND"},
        {"spawn failure", spawnFailure, Kind::failed,
         "hearthmill menu couldn't start: " + spawnFailure.diagnostic.summary(),
         spawnFailure.diagnostic.outcome, spawnFailure.diagnostic.domain,
         spawnFailure.diagnostic.code},
        {"complete payload, then the limit ran out", timedOut(payload().dump()), Kind::failed,
         "hearthmill menu didn't answer within 90 seconds", DiagnosticOutcome::failed, "process",
         "TIMEOUT"},
        {"exit 3 with a payload and no envelope", exited(payload().dump(), 3), Kind::failed,
         "hearthmill menu exited 3: menu.poll failed exit 3. Reopen the menu to retry.",
         DiagnosticOutcome::failed, "exit", "3"},
        {"exit 3 with an envelope", exited("", 3, envelope), Kind::failed,
         "hearthmill menu exited 3: menu.poll denied POSIX EACCES. Reopen the menu to retry.",
         DiagnosticOutcome::denied, "POSIX", "EACCES"},
        {"exit 0, blank output", exited(" \n\t\n"), Kind::failed,
         "hearthmill menu answered with something unreadable. Reopen the menu to retry.",
         DiagnosticOutcome::failed, "payload", "INVALID_JSON"},
        {"exit 0, output past the cap", capped, Kind::failed,
         "hearthmill menu answered with something unreadable. Reopen the menu to retry.",
         DiagnosticOutcome::failed, "payload", "INVALID_JSON"},
        {"exit 0, contract 7", exited(payload(7).dump()), Kind::mismatch, std::nullopt,
         DiagnosticOutcome::failed, "contract", "7"},
        {"exit 0, payload between blank lines", exited("\n\n  " + payload().dump() + "  \n"),
         Kind::answered, std::nullopt, DiagnosticOutcome::available, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PollVerdict v = judgePoll(c.result, now);
        EXPECT_EQ(kindOf(v), c.kind);
        const auto* failed = v.as<PollVerdict::Failed>();
        // Any other kind maps to nullopt, so one comparison checks both the wording and that no
        // message exists where none is due.
        EXPECT_EQ(failed ? std::optional(failed->message) : std::nullopt, c.message);
        // Holds for every kind, including a missing CLI and a good answer.
        EXPECT_EQ(v.diagnostic.operation, DiagnosticOperation::menuPoll);
        EXPECT_EQ(v.diagnostic.outcome, c.outcome);
        EXPECT_EQ(v.diagnostic.domain, c.domain);
        EXPECT_EQ(v.diagnostic.code, c.code);
    }
}

TEST(PollVerdict, GoodAnswerCarriesTheDecodedPayloadAndTheMismatchItsVersion) {
    const auto answered = judgePoll(CommandResult(exited(payload().dump())), now);
    // Points into answered, which therefore has to outlive it.
    const auto* good = answered.as<PollVerdict::Answered>();
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(good->payload.cliVersion, "1.4.2");
    EXPECT_EQ(good->payload.refreshSeconds, 30);

    // The number found is kept as an integer in the verdict, beside its text form in the
    // diagnostic.
    const auto mismatch = judgePoll(CommandResult(exited(payload(2).dump())), now);
    ASSERT_NE(mismatch.as<PollVerdict::ContractMismatch>(), nullptr);
    EXPECT_EQ(mismatch.as<PollVerdict::ContractMismatch>()->found, 2);
}

TEST(PollVerdict, OutputIsTrimmedOfUnicodeWhiteSpaceAndNewlines) {
    // White space has to be matched as whole UTF-8 sequences, not single bytes. The zero-width
    // space E2 80 8B shares its first two bytes with the thin space E2 80 89, yet must stay. Only
    // the ends are trimmed, and text made up of white space alone becomes empty.
    const std::pair<std::string, std::string> cases[] = {
        {" \t\r\n{}\n\n", "{}"},
        {"\xC2\xA0{}\xC2\xA0", "{}"},                       // no-break space
        {"\xE2\x80\xA8{}\xE2\x80\xA9", "{}"},               // line and paragraph separators
        {"\xC2\x85{}\xC2\x85", "{}"},                       // next line
        {"\xE3\x80\x80\xE2\x80\x89 {} \xE2\x80\xAF", "{}"}, // ideographic, thin, narrow spaces
        {"{ \xC2\xA0 }", "{ \xC2\xA0 }"},                   // inside stays
        {"\xC3\xA9", "\xC3\xA9"},                           // é is not white space
        {"x\xE2\x80\x8B", "x\xE2\x80\x8B"},                 // nor is a zero-width space
        {"\xC2\xA0\xE2\x80\xA8", ""},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(trimmedCliOutput(text), expected) << text;
    }
    // JSON itself allows only space, tab, line feed and carriage return around a value, so this
    // output parses only if judgePoll trims it first.
    const std::string padded = "\xE3\x80\x80\xC2\xA0" + payload().dump() + "\xE2\x80\xA8\xC2\x85";
    EXPECT_NE(judgePoll(CommandResult(exited(padded)), now).as<PollVerdict::Answered>(), nullptr);
}

} // namespace
} // namespace hearthmill
