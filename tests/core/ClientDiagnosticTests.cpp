/*
 * Pins how errors turn into compact diagnostic records and how those records travel as text and
 * JSON. Platform errors and result codes go through the ClientDiagnostic factories, the output of
 * a failed command goes through cliFailureDiagnostic, and the results are compared with records
 * built by hand. Two helpers, one for expected records and one for envelope lines, let a case show
 * only the values it varies. The last tests hold the JSON spelling fixed in both directions. No
 * test relies on state left by another.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "core/CliFailureDiagnostic.hpp"
#include "core/ClientDiagnostic.hpp"

using namespace hearthmill;

namespace {

// The underlying pair defaults to absent, so a case names it only when the error has a cause. The
// strings are moved into the result by position, so this order has to follow the field order of
// ClientDiagnostic.
ClientDiagnostic record(DiagnosticOperation op, DiagnosticOutcome outcome,
                        std::optional<std::string> domain, std::optional<std::string> code,
                        std::optional<std::string> underlyingDomain = std::nullopt,
                        std::optional<std::string> underlyingCode = std::nullopt) {
    return {op,
            outcome,
            std::move(domain),
            std::move(code),
            std::move(underlyingDomain),
            std::move(underlyingCode)};
}

// The trailing space is part of the marker: a line whose brace follows the word directly is among
// the rejected cases below.
const std::string envelope = "HEARTHMILL_DIAGNOSTIC ";

// Pastes its arguments into the JSON without escaping, so they must not hold quotes or
// backslashes. No line end is added; a caller appends the one it wants to test.
std::string envelopeLine(const std::string& outcome, const std::string& domain,
                         const std::string& code, int version = 1) {
    return envelope + R"({"version":)" + std::to_string(version) + R"(,"failure":{"outcome":")" +
           outcome + R"(","domain":")" + domain + R"(","code":")" + code + R"("}})";
}

} // namespace

TEST(SystemDiagnostic, ClassifiesPlatformErrors) {
    const auto poll = DiagnosticOperation::menuPoll;
    const PlatformError cocoa4{cocoaErrorDomain, 4, nullptr};
    const PlatformError cocoa260{cocoaErrorDomain, 260, nullptr};
    const PlatformError cocoa257{cocoaErrorDomain, 257, nullptr};
    const PlatformError cocoa513{cocoaErrorDomain, 513, nullptr};
    // A domain outside the platform list. Its name must not show up in a record, which says
    // "other" instead, while its code 7 is kept.
    const PlatformError foreign{"com.example.Thing", 7, nullptr};
    struct Case {
        PlatformError error;
        ClientDiagnostic expected;
    };
    // Each row compares the whole record, so a wrong domain or code fails as surely as a wrong
    // outcome. The POSIX codes are written as plain errno numbers: EACCES is 13, EPERM 1, ENOENT 2
    // and EIO 5.
    const Case cases[] = {
        {PlatformError::posix(EACCES),
         record(poll, DiagnosticOutcome::denied, posixErrorDomain, "13")},
        {PlatformError::posix(EPERM),
         record(poll, DiagnosticOutcome::denied, posixErrorDomain, "1")},
        {PlatformError::posix(ENOENT),
         record(poll, DiagnosticOutcome::missing, posixErrorDomain, "2")},
        {PlatformError::posix(EIO), record(poll, DiagnosticOutcome::failed, posixErrorDomain, "5")},
        {cocoa260, record(poll, DiagnosticOutcome::missing, cocoaErrorDomain, "260")},
        {cocoa4, record(poll, DiagnosticOutcome::missing, cocoaErrorDomain, "4")},
        {cocoa257, record(poll, DiagnosticOutcome::denied, cocoaErrorDomain, "257")},
        // Denied wins over missing.
        {cocoa513.withUnderlying(PlatformError::posix(ENOENT)),
         record(poll, DiagnosticOutcome::denied, cocoaErrorDomain, "513", posixErrorDomain, "2")},
        // Another domain is reported as "other", but its POSIX cause still counts.
        {foreign.withUnderlying(PlatformError::posix(ENOENT)),
         record(poll, DiagnosticOutcome::missing, "other", "7", posixErrorDomain, "2")},
        {foreign.withUnderlying(PlatformError{"com.example.Inner", 1, nullptr}),
         record(poll, DiagnosticOutcome::failed, "other", "7", "other", "1")},
        // Cocoa codes count only for the error itself, not for its cause.
        {foreign.withUnderlying(cocoa257),
         record(poll, DiagnosticOutcome::failed, "other", "7", cocoaErrorDomain, "257")},
        {PlatformError{osStatusErrorDomain, -43, nullptr},
         record(poll, DiagnosticOutcome::failed, osStatusErrorDomain, "-43")},
        {PlatformError{machErrorDomain, 268435459, nullptr},
         record(poll, DiagnosticOutcome::failed, machErrorDomain, "268435459")},
    };
    // The expected summary is printed on a mismatch, which tells the failing row apart from the
    // others.
    for (const auto& c : cases) {
        EXPECT_EQ(ClientDiagnostic::system(c.error, poll), c.expected) << c.expected.summary();
    }
    EXPECT_EQ(ClientDiagnostic::system(PlatformError::posix(ENOENT), poll).summary(),
              "menu.poll missing NSPOSIXErrorDomain 2");
}

TEST(SafeDomain, KeepsOnlyThePlatformDomains) {
    for (const char* kept :
         {posixErrorDomain, cocoaErrorDomain, osStatusErrorDomain, machErrorDomain}) {
        EXPECT_EQ(safeDomain(kept), kept);
    }
    // The match is exact: a short name, a lower-case spelling and a trailing space all fall to
    // "other", so text such as a path is not carried into a diagnostic.
    for (const char* other :
         {"", "POSIX", "nsposixerrordomain", "NSPOSIXErrorDomain ", "/home/ada"}) {
        EXPECT_EQ(safeDomain(other), "other") << other;
    }
}

TEST(AppleEventDiagnostic, MapsResultCodes) {
    const auto open = DiagnosticOperation::terminalOpen;
    struct Case {
        std::int64_t code;
        DiagnosticOutcome outcome;
    };
    // Codes without an outcome of their own fall to failed, and 0 is treated the same way.
    const Case cases[] = {{-1743, DiagnosticOutcome::denied},
                          {-600, DiagnosticOutcome::missing},
                          {-10814, DiagnosticOutcome::missing},
                          {-50, DiagnosticOutcome::failed},
                          {0, DiagnosticOutcome::failed}};
    // The domain is the same text for every code, and the code is written in decimal with its
    // sign, so -600 becomes "-600".
    for (const auto& c : cases) {
        EXPECT_EQ(ClientDiagnostic::appleEvent(c.code, open),
                  record(open, c.outcome, "AppleEvents", std::to_string(c.code)))
            << c.code;
    }
    EXPECT_EQ(ClientDiagnostic::appleEvent(-1743, open).summary(),
              "terminal.open denied AppleEvents -1743");
}

TEST(CliFailureDiagnostic, ReadsTheLastBelievableEnvelope) {
    const auto run = DiagnosticOperation::cliRun;
    // Ordinary error text before the envelope is skipped. The operation in the record is the one
    // passed in, since an envelope carries none.
    EXPECT_EQ(cliFailureDiagnostic(
                  "Error: nope\n" + envelopeLine("denied", "POSIX", "EACCES") + "\n", run),
              record(run, DiagnosticOutcome::denied, "POSIX", "EACCES"));

    // The later line claims version 2, so the earlier one is believed.
    const std::string two = envelopeLine("missing", "Node", "ENOENT") + "\n\n" +
                            envelopeLine("failed", "Hearthmill", "LATER", 2) + "\nbye";
    // Neither the blank line nor the trailing "bye" stops the search from reaching the earlier
    // envelope, and the caller's menuPoll shows up in the result.
    EXPECT_EQ(cliFailureDiagnostic(two, DiagnosticOperation::menuPoll),
              record(DiagnosticOperation::menuPoll, DiagnosticOutcome::missing, "Node", "ENOENT"));

    // Of two good lines the last one wins; a CRLF line ending is fine.
    EXPECT_EQ(cliFailureDiagnostic(envelopeLine("missing", "Node", "A") + "\r\n" +
                                       envelopeLine("failed", "JavaScript", "B") + "\r\n",
                                   run),
              record(run, DiagnosticOutcome::failed, "JavaScript", "B"));

    // Extra keys are ignored.
    EXPECT_EQ(cliFailureDiagnostic(envelope + R"({"version":1,"extra":[1],"failure":{"outcome":)"
                                              R"("failed","domain":"POSIX","code":"E_1","x":2}})",
                                   run),
              record(run, DiagnosticOutcome::failed, "POSIX", "E_1"));
}

TEST(CliFailureDiagnostic, IgnoresEnvelopesItCannotBelieve) {
    // One bad field rejects the whole envelope; no partial record comes back. Outcomes such as
    // "available" are refused here although other records use them, domains match by case, the
    // version must be the integer 1, and the marker must start its line. The last entry is far
    // longer than the 4096-character window, so its marker lies outside the text that is searched.
    const std::string cases[] = {
        "",
        "plain failure text\n",
        envelopeLine("available", "POSIX", "E"),
        envelopeLine("not-needed", "POSIX", "E"),
        envelopeLine("broken", "POSIX", "E"),
        envelopeLine("failed", "Python", "E"),
        envelopeLine("failed", "posix", "E"),
        envelopeLine("failed", "POSIX", "HAS SPACE"),
        envelopeLine("failed", "POSIX", std::string(33, 'A')),
        envelopeLine("failed", "POSIX", ""),
        envelopeLine("failed", "POSIX", "E", 2),
        envelopeLine("failed", "POSIX", "E", 0),
        "oops " + envelopeLine("failed", "POSIX", "E"),
        "HEARTHMILL_DIAGNOSTIC{\"version\":1}",
        envelope + "{not json",
        envelope + R"({"version":1})",
        envelope + R"({"version":"1","failure":{"outcome":"failed","domain":"POSIX","code":"E"}})",
        envelope + R"({"version":1.0,"failure":{"outcome":"failed","domain":"POSIX","code":"E"}})",
        envelope + R"({"version":1,"failure":{"outcome":"failed","domain":"POSIX"}})",
        envelope + R"({"version":1,"failure":{"outcome":"failed","domain":"POSIX","code":5}})",
        envelope + R"({"version":1,"failure":"failed"})",
        envelope + "[1]",
        envelope + std::string(100000, '['),
    };
    // Only the first 120 characters are printed on a mismatch, because one entry holds 100000
    // brackets.
    for (const auto& text : cases) {
        EXPECT_EQ(cliFailureDiagnostic(text, DiagnosticOperation::cliRun), std::nullopt)
            << text.substr(0, 120);
    }
    // 32 characters is the longest code accepted. Together with the refused 33-character code in
    // the table this pins the limit from both sides.
    EXPECT_EQ(cliFailureDiagnostic(envelopeLine("failed", "POSIX", std::string(32, 'A')),
                                   DiagnosticOperation::cliRun),
              record(DiagnosticOperation::cliRun, DiagnosticOutcome::failed, "POSIX",
                     std::string(32, 'A')));
}

TEST(CliFailureDiagnostic, SearchesOnlyTheLast4096Characters) {
    // The newline counts towards the window too. This line is 100 characters long: 22 for the
    // marker, 77 for the JSON and 1 for the newline.
    const std::string line = envelopeLine("denied", "POSIX", "EACCES") + "\n";
    const auto run = DiagnosticOperation::cliRun;

    // The line begins exactly where the window begins: still found.
    std::string inside = line + std::string(4096 - line.size(), 'x');
    // Guards the arithmetic: at any other length the next check would no longer sit on the edge of
    // the window.
    EXPECT_EQ(inside.size(), 4096U);
    // The noise and its newline fall before the window, so the search starts on the first
    // character of the envelope.
    EXPECT_TRUE(cliFailureDiagnostic("noise\n" + inside, run));

    // One more character pushes the line's first character out of the window.
    EXPECT_FALSE(cliFailureDiagnostic(line + std::string(4096 - line.size() + 1, 'x'), run));

    // The window counts characters, not bytes: "é" is two bytes, one character.
    std::string wide;
    // Each round adds one character but two bytes. With a 100-byte line that is 3996 rounds,
    // giving 4096 characters in 8092 bytes, so a window measured in bytes would cut the envelope
    // off.
    for (std::size_t i = 0; i < 4096 - line.size(); ++i) {
        wide += "\xC3\xA9";
    }
    EXPECT_TRUE(cliFailureDiagnostic(line + wide, run));

    // A huge stderr with the envelope at its end.
    EXPECT_TRUE(cliFailureDiagnostic(std::string(1 << 20, 'y') + "\n" + line, run));
}

TEST(DiagnosticJson, WritesOnlyPresentFieldsAndReadsThemBack) {
    using nlohmann::json;
    // Empty braces leave the optional fields unset. They are then left out of the JSON rather than
    // written as null, and the summary stops after the outcome.
    const ClientDiagnostic bare{
        DiagnosticOperation::cliRun, DiagnosticOutcome::failed, {}, {}, {}, {}};
    EXPECT_EQ(bare.toJson(), json::parse(R"({"operation":"cli.run","outcome":"failed"})"));
    EXPECT_EQ(bare.summary(), "cli.run failed");

    // All six fields are set, so the round trip below would reveal one that is dropped or swapped.
    // The outcome notNeeded is written as "not-needed".
    const auto full = record(DiagnosticOperation::claudeDesktopRegistry,
                             DiagnosticOutcome::notNeeded, "other", "7", posixErrorDomain, "2");
    EXPECT_EQ(full.toJson(), json::parse(R"({"operation":"claude.desktop-registry",
        "outcome":"not-needed","domain":"other","code":"7",
        "underlyingDomain":"NSPOSIXErrorDomain","underlyingCode":"2"})"));
    EXPECT_EQ(ClientDiagnostic::fromJson(full.toJson()), full);

    // Reading is strict: an unknown operation, the C++ spelling of an outcome, a missing
    // operation, a numeric code and a document that is not an object each give nullopt.
    for (const char* text :
         {R"({"operation":"cli.exec","outcome":"failed"})",
          R"({"operation":"cli.run","outcome":"notNeeded"})", R"({"outcome":"failed"})",
          R"({"operation":"cli.run","outcome":"failed","code":2})", "[]"}) {
        EXPECT_EQ(ClientDiagnostic::fromJson(json::parse(text)), std::nullopt) << text;
    }
}

TEST(DiagnosticJson, RefreshSnapshotForms) {
    using nlohmann::json;
    EXPECT_EQ(RefreshSnapshot::drawn(12, 340).toJson(),
              json::parse(R"({"outcome":"drawn","sequence":12,"ageMs":340})"));
    // The two arrays run in parallel: entry i here is the text for entry i of skips. A new reason
    // must go into both at the same position.
    const char* wire[] = {"missing", "unreadable",      "other-identity", "stale",
                          "stopped", "refresh-pending", "cli-changed"};
    const SnapshotSkip skips[] = {SnapshotSkip::missing,       SnapshotSkip::unreadable,
                                  SnapshotSkip::otherIdentity, SnapshotSkip::stale,
                                  SnapshotSkip::stopped,       SnapshotSkip::refreshPending,
                                  SnapshotSkip::cliChanged};
    for (std::size_t i = 0; i < std::size(skips); ++i) {
        // The inner pair starts with a string, so nlohmann::json builds an object with one key
        // here, not an array.
        EXPECT_EQ(RefreshSnapshot::skippedBecause(skips[i]).toJson(), (json{{"outcome", wire[i]}}));
        EXPECT_EQ(snapshotSkipFromWire(wire[i]), skips[i]);
    }
    // "drawn" is a snapshot outcome but not a reason for skipping, so it has no SnapshotSkip
    // value.
    EXPECT_EQ(snapshotSkipFromWire("drawn"), std::nullopt);
    EXPECT_EQ(snapshotSkipFromWire("otherIdentity"), std::nullopt);
}
