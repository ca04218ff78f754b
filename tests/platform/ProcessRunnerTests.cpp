/*
 * Drives ProcessRunner::run with real children, mostly the fake CLI, whose behaviour is set
 * through FAKE_HEARTHMILL variables. The tests cover what a child inherits, how its output is
 * drained and capped, the time limit, launch failures and a stop requested from another thread. A
 * run gives a Failure when the launch fails and otherwise an Outcome, whose exit code is -1 when
 * the runner had to end the child. Where the fake CLI leaves a probe file, the pid in it serves to
 * check that the child was reaped as well.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/CliFailureDiagnostic.hpp"
#include "platform/ProcessRunner.hpp"
#include "tests/support/ChildProbe.hpp"
#include "tests/support/TemporaryFolder.hpp"

using namespace hearthmill;
using namespace hearthmill::testing;
using platform::ProcessRunner;

namespace {

const std::string searchPath = "/usr/local/bin:/usr/bin:/bin";

// The knobs reach the child as extra environment. A Failure is recorded as a test failure and
// replaced by a default Outcome, so the caller can go on without reading the wrong alternative.
ProcessRunner::Outcome runFake(const std::map<std::string, std::string>& knobs,
                               std::vector<std::string> args = {"menu"}, double timeout = 20) {
    auto result = ProcessRunner::run(fakeCli, args, searchPath, timeout, knobs);
    EXPECT_TRUE(std::holds_alternative<ProcessRunner::Outcome>(result));
    if (auto* o = std::get_if<ProcessRunner::Outcome>(&result)) {
        return *o;
    }
    return {};
}

// Repeats 26 characters in order: pattern(28, 'a') is the alphabet followed by ab. As the
// character depends on the position, lost or swapped chunks show up, which a fill with one
// character would hide.
std::string pattern(std::size_t n, char first) {
    std::string s(n, ' ');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>(static_cast<std::size_t>(first) + i % 26);
    }
    return s;
}

} // namespace

TEST(ProcessRunner, CollectsOutputAndExitStatus) {
    const std::string payload = std::string(HEARTHMILL_FIXTURES) + "/menu-minimal.json";
    std::ifstream in(payload);
    const std::string expected((std::istreambuf_iterator<char>(in)), {});

    auto ok = runFake({{"FAKE_HEARTHMILL_PAYLOAD", payload}});
    EXPECT_EQ(ok.stdoutText, expected + "\n");
    EXPECT_EQ(ok.exitCode, 0);
    EXPECT_FALSE(ok.timedOut);

    auto failed = runFake({{"FAKE_HEARTHMILL_EXIT", "3"}, {"FAKE_HEARTHMILL_STDERR", "boom\n"}});
    EXPECT_EQ(failed.exitCode, 3);
    EXPECT_EQ(failed.stderrText, "boom\n");
    EXPECT_FALSE(failed.timedOut);

    // The envelope appears because the runner asks for it.
    auto envelope = runFake({{"FAKE_HEARTHMILL_FAIL", "denied:POSIX:EACCES"}});
    EXPECT_EQ(envelope.exitCode, 1);
    EXPECT_EQ(envelope.stderrText,
              "HEARTHMILL_DIAGNOSTIC "
              "{\"failure\":{\"code\":\"EACCES\",\"domain\":\"POSIX\",\"outcome\":\"denied\"},"
              "\"version\":1}\n");

    // A child killed by a signal reports the signal number.
    auto killed = ProcessRunner::run("/bin/sh", {"-c", "kill -9 $$"}, searchPath, 20, {});
    ASSERT_TRUE(std::holds_alternative<ProcessRunner::Outcome>(killed));
    // The shell kills itself, as $$ is its own pid. The result is the bare 9, not the 137 (128 +
    // 9) that a shell would report for such a child.
    EXPECT_EQ(std::get<ProcessRunner::Outcome>(killed).exitCode, 9);
}

TEST(ProcessRunner, ChildGetsExactArgumentsEnvironmentAndOnlyStandardDescriptors) {
    TemporaryFolder dir;
    // Inherited values that must lose, and descriptors that must not leak.
    ::setenv("HEARTHMILL_NATIVE_DIAGNOSTICS", "0", 1);
    ::setenv("HM_TEST_INHERITED", "kept", 1);
    ::setenv("HM_TEST_REPLACED", "inherited", 1);
    const int leakyFd = ::open("/dev/null", O_RDONLY); // no O_CLOEXEC on purpose
    int leakyPipe[2];
    ASSERT_EQ(::pipe(leakyPipe), 0);

    // The empty argument, the one with a space and the one outside ASCII would not survive a trip
    // through a shell or a join and split.
    const std::vector<std::string> args = {"menu", "--env", "staging", "", "two words", "é"};
    auto outcome = runFake({{"FAKE_HEARTHMILL_PROBE", dir.file("probe.json")},
                            {"HEARTHMILL_MENU_REFRESH_ID", "0B1C2D3E-0000-4000-8000-000000000000"},
                            {"HM_TEST_REPLACED", "extra"},
                            {"PATH", "/should/not/win"},
                            {"HEARTHMILL_NATIVE_DIAGNOSTICS", "nope"}},
                           args);
    ::close(leakyFd);
    ::close(leakyPipe[0]);
    ::close(leakyPipe[1]);
    ::unsetenv("HEARTHMILL_NATIVE_DIAGNOSTICS");
    EXPECT_EQ(outcome.exitCode, 0);

    const auto probe = readJson(dir.file("probe.json"));
    ASSERT_TRUE(probe.is_object());
    EXPECT_EQ(probe["argv"], nlohmann::json(args));
    const auto& env = probe["env"];
    // The runner's own values win over everything: PATH is the searchPath argument and the
    // diagnostics flag is 1, although both were also passed as extras. Next come the extras, which
    // replace inherited values, and an inherited value without a rival is kept.
    EXPECT_EQ(env["PATH"], searchPath);
    EXPECT_EQ(env["HEARTHMILL_NATIVE_DIAGNOSTICS"], "1");
    EXPECT_EQ(env["HEARTHMILL_MENU_REFRESH_ID"], "0B1C2D3E-0000-4000-8000-000000000000");
    EXPECT_EQ(env["HM_TEST_INHERITED"], "kept");
    EXPECT_EQ(env["HM_TEST_REPLACED"], "extra");
    // The descriptors opened above without close-on-exec would add further numbers here if the
    // child had received them.
    EXPECT_EQ(probe["fds"], nlohmann::json({0, 1, 2}));
    EXPECT_EQ(probe["stdin"], "/dev/null");
    EXPECT_TRUE(processGone(probe["pid"].get<pid_t>(), 0)) << "left a zombie";
}

TEST(ProcessRunner, DrainsBothPipesFarBeyondTheirCapacity) {
    // 4 << 20 is 4 MiB, 64 times what a pipe holds. Both streams are flooded, so a runner that
    // read one to its end before turning to the other could deadlock with a child blocked on the
    // full one.
    const std::size_t size = 4 << 20; // a pipe holds 64 KiB
    auto outcome = runFake({{"FAKE_HEARTHMILL_FLOOD", std::to_string(size)}});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_FALSE(outcome.stdoutCapped);
    EXPECT_EQ(outcome.stdoutText.size(), size);
    EXPECT_EQ(outcome.stderrText.size(), size);
    // Compared inside EXPECT_TRUE, so that a mismatch does not print megabytes of text.
    EXPECT_TRUE(outcome.stdoutText == pattern(size, 'a'));
    EXPECT_TRUE(outcome.stderrText == pattern(size, 'A'));
}

TEST(ProcessRunner, KeepsAtMostTheCapOfEachStreamAndTreatsCappedOutputAsNoAnswer) {
    // One MiB more than the cap, so exactly 1048576 bytes of each stream have to go.
    const std::size_t size = ProcessRunner::outputCap + (1 << 20);
    auto outcome = runFake({{"FAKE_HEARTHMILL_FLOOD", std::to_string(size)}}, {"menu"}, 120);
    EXPECT_EQ(outcome.exitCode, 0); // drained to the end, so the child finished
    EXPECT_TRUE(outcome.stdoutCapped);
    // Standard output beyond the cap comes back empty rather than cut short, so a partial answer
    // is not passed on as a full one.
    EXPECT_TRUE(outcome.stdoutText.empty());
    // Standard error keeps its last bytes, not its first.
    ASSERT_EQ(outcome.stderrText.size(), ProcessRunner::outputCap);
    // The kept tail starts 1048576 bytes into the flood. 1048576 % 26 is 22, so it begins with W,
    // whereas the first bytes would begin with A.
    const std::string flooded = pattern(size, 'A');
    EXPECT_TRUE(outcome.stderrText == flooded.substr(size - ProcessRunner::outputCap));
}

TEST(ProcessRunner, FailureEnvelopeAfterAFloodOfStandardErrorIsStillFound) {
    // 70 MB of noise, then the envelope as the last line.
    const std::string script =
        "head -c 70000000 /dev/zero | tr '\\0' x >&2; "
        "printf '\\nHEARTHMILL_DIAGNOSTIC "
        "{\"version\":1,\"failure\":{\"outcome\":\"denied\",\"domain\":\"POSIX\","
        "\"code\":\"EACCES\"}}\\n' >&2; exit 1";
    // The noise has no line break of its own; the newline at the start of the printf text gives
    // the envelope a line to itself.
    auto result = ProcessRunner::run("/bin/sh", {"-c", script}, searchPath, 120, {});
    ASSERT_TRUE(std::holds_alternative<ProcessRunner::Outcome>(result));
    const auto& outcome = std::get<ProcessRunner::Outcome>(result);
    EXPECT_EQ(outcome.exitCode, 1);
    // The stream filled the cap, so the envelope can be found only because the end of the stream
    // is what is kept.
    EXPECT_EQ(outcome.stderrText.size(), ProcessRunner::outputCap);
    const auto diagnostic = cliFailureDiagnostic(outcome.stderrText, DiagnosticOperation::menuPoll);
    ASSERT_TRUE(diagnostic);
    EXPECT_EQ(diagnostic->outcome, DiagnosticOutcome::denied);
    EXPECT_EQ(diagnostic->code, "EACCES");
}

TEST(ProcessRunner, ReplacesInvalidUtf8) {
    auto outcome = runFake({{"FAKE_HEARTHMILL_INVALID_UTF8", "1"}});
    // EF BF BD is U+FFFD, the replacement character, which stands in for the invalid bytes. The
    // valid C3 A9, an e with an acute accent, passes unchanged.
    EXPECT_EQ(outcome.stdoutText, "caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD ok \xEF\xBF\xBD");
    EXPECT_EQ(outcome.stderrText, "err \xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(ProcessRunner, PayloadFollowedByHangIsATimeout) {
    TemporaryFolder dir;
    const auto start = std::chrono::steady_clock::now();
    auto outcome = runFake(
        {{"FAKE_HEARTHMILL_HANG", "1"}, {"FAKE_HEARTHMILL_PROBE", dir.file("p")}}, {"menu"}, 0.5);
    // A complete answer does not turn a hanging run into a success. The text read so far is kept,
    // but the run counts as timed out and has no exit code.
    EXPECT_TRUE(outcome.timedOut);
    EXPECT_EQ(outcome.exitCode, -1);
    EXPECT_NE(outcome.stdoutText.find("\"contract\":1"), std::string::npos);
    EXPECT_LT(secondsSince(start), 4.0); // SIGTERM was enough
    EXPECT_TRUE(processGone(readJson(dir.file("p"))["pid"].get<pid_t>(), 0));
}

TEST(ProcessRunner, KillsAChildThatIgnoresSigtermAfterTheGrace) {
    // Long enough for a sanitized child on a loaded machine to start and
    // ignore SIGTERM before the limit sends it.
    constexpr double limit = 1.5;
    TemporaryFolder dir;
    const auto start = std::chrono::steady_clock::now();
    auto outcome = runFake({{"FAKE_HEARTHMILL_HANG", "1"},
                            {"FAKE_HEARTHMILL_IGNORE_TERM", "1"},
                            {"FAKE_HEARTHMILL_PROBE", dir.file("p")}},
                           {"menu"}, limit);
    const double elapsed = secondsSince(start);
    EXPECT_TRUE(outcome.timedOut);
    EXPECT_EQ(outcome.exitCode, -1);
    // The child can end only by SIGKILL, which must not come before the limit plus the full grace;
    // 0.05 s allows for clock differences. The upper bound leaves less than one further grace for
    // the rest of the run.
    EXPECT_GE(elapsed, limit + ProcessRunner::terminationGrace - 0.05);
    EXPECT_LT(elapsed, limit + 2 * ProcessRunner::terminationGrace);
    EXPECT_TRUE(processGone(readJson(dir.file("p"))["pid"].get<pid_t>(), 0));
}

// A pipe reports end of file only when its last write end closes, and the grandchild keeps its
// copies for 30 s. The run must therefore finish on the child's exit and still deliver what the
// child wrote before it.
TEST(ProcessRunner, DescendantHoldingThePipesDoesNotHoldTheRun) {
    TemporaryFolder dir;
    const auto start = std::chrono::steady_clock::now();
    auto outcome = runFake({{"FAKE_HEARTHMILL_GRANDCHILD", "30"},
                            {"FAKE_HEARTHMILL_STDERR", "bye\n"},
                            {"FAKE_HEARTHMILL_PROBE", dir.file("p")}});
    const double elapsed = secondsSince(start);
    // The grandchild outlives the run, so the test reads its pid from the probe and ends it.
    const auto probe = readJson(dir.file("p"));
    ::kill(probe["grandchildPid"].get<pid_t>(), SIGKILL);
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_NE(outcome.stdoutText.find("\"contract\":1"), std::string::npos);
    EXPECT_EQ(outcome.stderrText, "bye\n");
    EXPECT_LT(elapsed, 3.0); // the grandchild lives for 30 s
}

TEST(ProcessRunner, LaunchFailuresAreSpawnFailedWithTheirOutcome) {
    TemporaryFolder dir;
    const std::string plain = dir.file("not-executable");
    std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
    ::chmod(plain.c_str(), 0644);

    struct Case {
        std::string path;
        DiagnosticOutcome outcome;
        std::string code;
    };
    // The codes are errno values as decimal text: 2 is ENOENT and 13 is EACCES. The temporary
    // folder itself is the last case, as exec refuses a directory with EACCES just as it does a
    // file without execute bits.
    const Case cases[] = {
        {dir.file("missing"), DiagnosticOutcome::missing, "2"},
        {plain, DiagnosticOutcome::denied, "13"},
        {dir.path().string(), DiagnosticOutcome::denied, "13"},
    };
    for (const auto& c : cases) {
        auto result = ProcessRunner::run(c.path, {"menu"}, searchPath, 5, {});
        ASSERT_TRUE(std::holds_alternative<ProcessRunner::Failure>(result)) << c.path;
        const auto& d = std::get<ProcessRunner::Failure>(result).diagnostic;
        EXPECT_EQ(d.operation, DiagnosticOperation::menuPoll);
        EXPECT_EQ(d.outcome, c.outcome) << c.path;
        EXPECT_EQ(d.domain, "NSPOSIXErrorDomain");
        EXPECT_EQ(d.code, c.code) << c.path;
        EXPECT_EQ(d.underlyingDomain, std::nullopt);
    }
}

// The app quitting while `hearthmill menu` hangs: the child is ended and
// reaped within a fraction of a second, even one that ignores SIGTERM, long
// before the run's own limit.
TEST(ProcessRunner, RequestedStopEndsAndReapsAHangingChildAtOnce) {
    struct Case {
        const char* name;
        bool ignoresTerm;
    };
    for (const Case c : {Case{"hangs", false}, Case{"hangs and ignores SIGTERM", true}}) {
        SCOPED_TRACE(c.name);
        TemporaryFolder dir;
        std::map<std::string, std::string> knobs = {{"FAKE_HEARTHMILL_HANG", "1"},
                                                    {"FAKE_HEARTHMILL_PROBE", dir.file("p")}};
        if (c.ignoresTerm) {
            knobs["FAKE_HEARTHMILL_IGNORE_TERM"] = "1";
        }
        // Shared by two threads: the quitter makes the request while this one is inside run. It is
        // declared before the thread, which is joined before the object goes out of scope.
        platform::RunStop stop;
        std::thread quitter([&] {
            // Once the child has answered and hangs, the app quits.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // The probe file is the sign that the child is up. If it never appears, the loop gives
            // up after 10 s and the stop is requested all the same, so run still returns.
            while (!std::filesystem::exists(dir.file("p")) &&
                   std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Gives the child time to get from creating the probe file to the hang itself.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            stop.request();
        });
        const auto start = std::chrono::steady_clock::now();
        auto result = ProcessRunner::run(fakeCli, {"menu"}, searchPath, 60, knobs, &stop);
        EXPECT_LT(secondsSince(start), 20.0); // the stop, not the 60 s limit, ended it
        // Joined ahead of the fatal assertion below: leaving the test with a joinable std::thread
        // would call std::terminate.
        quitter.join();
        ASSERT_TRUE(std::holds_alternative<ProcessRunner::Outcome>(result));
        const auto& outcome = std::get<ProcessRunner::Outcome>(result);
        // A stop and a timeout both give exit code -1, and timedOut is what tells them apart.
        EXPECT_FALSE(outcome.timedOut);
        EXPECT_EQ(outcome.exitCode, -1);
        // Gone and reaped: not even a zombie is left for someone else.
        EXPECT_TRUE(processGone(readJson(dir.file("p"))["pid"].get<pid_t>(), 0));
    }
}

// The stop object remembers the request, so it does not matter that no run was under way when it
// was made.
TEST(ProcessRunner, StopRequestedBeforeTheRunStillEndsIt) {
    platform::RunStop stop;
    stop.request();
    const auto start = std::chrono::steady_clock::now();
    // The child would end by itself after 30 s, before the 60 s limit, so a missed request would
    // show up as exit code 0 and a long wait.
    auto result = ProcessRunner::run("/bin/sleep", {"30"}, searchPath, 60, {}, &stop);
    ASSERT_TRUE(std::holds_alternative<ProcessRunner::Outcome>(result));
    EXPECT_EQ(std::get<ProcessRunner::Outcome>(result).exitCode, -1);
    EXPECT_LT(secondsSince(start), 10.0); // not the 30 s of the child
}
