/*
 * Checks the plain-text support report built from a DiagnosticsInput, mainly by comparing whole
 * texts, so that wording, line order and line ends are all fixed. A shared helper fills in the
 * simplest input and each test changes only the fields it is about. An optional part adds its own
 * line when present and leaves no blank line when absent. The current time is passed in as data,
 * so the timestamps never vary.
 */
#include <gtest/gtest.h>

#include "core/AgeText.hpp"
#include "core/DiagnosticsReport.hpp"

using namespace hearthmill;

namespace {

// 2026-12-17T12:34:56.789Z
const Instant now =
    Instant{} + std::chrono::seconds(1'797'510'896) + std::chrono::milliseconds(789);

DiagnosticsInput input() {
    DiagnosticsInput in;
    in.appVersion = "1.4.0";
    in.appEnv = "staging";
    in.clientEvents = "No client error transitions recorded this run.";
    in.now = now;
    return in;
}

} // namespace

TEST(DiagnosticsReport, BeforeAnyPayload) {
    // The time is cut to whole seconds, not rounded: 12:34:56.789 prints as 12:34:56Z. The report
    // ends without a newline.
    EXPECT_EQ(diagnosticsText(input()),
              "Hearthmill menu bar app 1.4.0 (staging) / menu contract 1\n"
              "Copied 2026-12-17T12:34:56Z\n"
              "No payload received from `hearthmill menu` yet.\n"
              "No client error transitions recorded this run.");
}

TEST(DiagnosticsReport, WithAPayloadAndAFailure) {
    auto in = input();
    in.cliVersion = "0.9.1";
    // 90 seconds before 12:34:56 gives the 12:33:26Z expected below, and the same 90 goes into the
    // age text.
    in.lastPayloadAt = now - std::chrono::seconds(90);
    in.lastFailureDetail = "hearthmill menu exited with status 3. Reopen the menu to retry.";
    in.clientEvents = "line one\nline two";
    EXPECT_EQ(diagnosticsText(in),
              "Hearthmill menu bar app 1.4.0 (staging) / menu contract 1\n"
              "Copied 2026-12-17T12:34:56Z\n"
              "Last poll failure: hearthmill menu exited with status 3. Reopen the menu to retry.\n"
              "Hearthmill CLI 0.9.1\n"
              "Last payload, received 2026-12-17T12:33:26Z (" +
                  durationText(90) +
                  " ago).\n"
                  "Payload contents omitted from support diagnostics.\n"
                  "line one\nline two");
}

TEST(DiagnosticsReport, LeavesOutEmptyPartsAndOddVersions) {
    auto in = input();
    // An empty detail counts as no failure, so the "Last poll failure" line is left out.
    in.lastFailureDetail = "";
    // The space makes this no valid version. The CLI line is still printed, even though no payload
    // has arrived.
    in.cliVersion = "0.9 beta";
    in.clientEvents = "";
    EXPECT_EQ(diagnosticsText(in), "Hearthmill menu bar app 1.4.0 (staging) / menu contract 1\n"
                                   "Copied 2026-12-17T12:34:56Z\n"
                                   "Hearthmill CLI unrecognized\n"
                                   "No payload received from `hearthmill menu` yet.");
}

TEST(DiagnosticsReport, SystemLineFollowsTheFirstLine) {
    auto in = input();
    in.system = "Debian GNU/Linux 12 (bookworm); Linux 6.1.0; desktop XFCE; session X11; tray "
                "XEmbed";
    EXPECT_EQ(diagnosticsText(in),
              "Hearthmill menu bar app 1.4.0 (staging) / menu contract 1\n"
              "System: Debian GNU/Linux 12 (bookworm); Linux 6.1.0; desktop XFCE; session X11; "
              "tray XEmbed\n"
              "Copied 2026-12-17T12:34:56Z\n"
              "No payload received from `hearthmill menu` yet.\n"
              "No client error transitions recorded this run.");
}

TEST(DiagnosticsReport, AnEnvironmentNameThatIsNotUtf8IsUnrecognized) {
    for (const auto& [env, shown] : {std::pair<std::string, std::string>{"dev\xFF", "unrecognized"},
                                     {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}}) {
        auto in = input();
        in.appEnv = env;
        const auto text = diagnosticsText(in);
        // Only the first line holds the environment name, so the rest of the report is not
        // compared. The accented name is valid UTF-8 and passes unchanged.
        EXPECT_EQ(text.substr(0, text.find('\n')),
                  "Hearthmill menu bar app 1.4.0 (" + shown + ") / menu contract 1");
    }
}
