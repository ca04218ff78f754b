/*
 * Starts real child processes through BackgroundProcessRunner::run and checks both the returned
 * Outcome or Failure and what is left of the processes afterwards. The fake program takes its
 * behaviour from "--fake-" arguments and can write a JSON probe file, which the tests read back as
 * the child's own account of its session, terminal, descriptors and environment. run blocks the
 * calling thread until the child has ended, so the cancellation test has to request the stop from
 * a second thread.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <thread>

#include "platform/BackgroundProcessRunner.hpp"
#include "tests/support/ChildProbe.hpp"
#include "tests/support/TemporaryFolder.hpp"

using namespace hearthmill;
using namespace hearthmill::testing;
using platform::BackgroundProcessRunner;
using platform::ProcessRunner;
using platform::RunCancellation;

namespace {

// Doubles as the expected PATH in the child's probe.
const std::string searchPath = "/usr/bin:/bin";

// A launch failure is recorded as a test failure and yields a default Outcome, so the caller
// carries on with its other checks instead of throwing from std::get.
ProcessRunner::Outcome runFake(const std::vector<std::string>& args, double timeout,
                               const RunCancellation& cancellation) {
    auto result = BackgroundProcessRunner::run(fakeCli, args, searchPath, timeout, cancellation);
    EXPECT_TRUE(std::holds_alternative<ProcessRunner::Outcome>(result));
    if (auto* o = std::get_if<ProcessRunner::Outcome>(&result)) {
        return *o;
    }
    return {};
}

} // namespace

TEST(BackgroundProcessRunner, RunsAsSessionLeaderOnItsOwnTerminal) {
    TemporaryFolder dir;
    ::unsetenv("HEARTHMILL_NATIVE_DIAGNOSTICS");
    RunCancellation token;
    auto outcome = runFake(
        {"--fake-probe=" + dir.file("p"), "--fake-exit=7", "update", "--background"}, 20, token);
    EXPECT_EQ(outcome.exitCode, 7);
    EXPECT_FALSE(outcome.timedOut);
    // The child's streams are on its terminal, so neither text is filled.
    EXPECT_TRUE(outcome.stdoutText.empty());
    EXPECT_TRUE(outcome.stderrText.empty());

    const auto probe = readJson(dir.file("p"));
    ASSERT_TRUE(probe.is_object());
    const pid_t pid = probe["pid"].get<pid_t>();
    EXPECT_EQ(probe["argv"], nlohmann::json({"update", "--background"}));
    // Session, group and terminal session all equal the child's own pid only if it leads a new
    // session and that session owns the terminal.
    EXPECT_EQ(probe["sid"], pid);
    EXPECT_EQ(probe["pgid"], pid);
    EXPECT_EQ(probe["controllingTerminal"], true);
    EXPECT_EQ(probe["terminalSession"], pid);
    EXPECT_EQ(probe["stdin"].get<std::string>().rfind("/dev/pts/", 0), 0u);
    // Nothing but the standard streams may be open: a descriptor of this process that leaked into
    // the child would appear here.
    EXPECT_EQ(probe["fds"], nlohmann::json({0, 1, 2}));
    EXPECT_EQ(probe["env"]["PATH"], searchPath);
    EXPECT_FALSE(probe["env"].contains("HEARTHMILL_NATIVE_DIAGNOSTICS"));
    EXPECT_TRUE(processGone(pid, 0)) << "left a zombie";
}

TEST(BackgroundProcessRunner, ChattyChildNeverBlocksOnTheTerminal) {
    RunCancellation token;
    // 1 MiB on each stream, both on the terminal: far more than it buffers.
    auto outcome = runFake({"--fake-flood=1048576", "sync"}, 30, token);
    // If nobody drained the terminal, the child would block in write and the run would end at the
    // 30 s limit with timedOut set.
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_FALSE(outcome.timedOut);
}

TEST(BackgroundProcessRunner, CancelStopsTheWholeGroup) {
    // The lower bound holds for both cases: even a child that obeys SIGTERM does not make the run
    // return before 0.2 s have passed.
    struct Case {
        const char* name;
        std::vector<std::string> knobs;
        double minSeconds;
    };
    const Case cases[] = {
        {"plain", {}, 0.2},
        // SIGTERM is ignored: SIGKILL follows 0.2 s later.
        {"ignoring SIGTERM", {"--fake-ignore-term"}, 0.2},
    };
    for (const auto& c : cases) {
        TemporaryFolder dir;
        RunCancellation token;
        std::vector<std::string> args = c.knobs;
        args.insert(args.end(), {"--fake-probe=" + dir.file("p"), "--fake-grandchild=60",
                                 "--fake-hang", "sync", "--all"});
        // Cancelled once the child has started its grandchild (a slow start
        // on a busy machine must not race the cancellation).
        std::chrono::steady_clock::time_point cancelledAt;
        std::thread cancel([&] {
            // After 30 s the thread cancels anyway, still inside the run's 60 s limit, so a child
            // that never reports a grandchild cannot hang the test.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!readJson(dir.file("p")).contains("grandchildPid") &&
                   std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            cancelledAt = std::chrono::steady_clock::now();
            token.request();
        });
        auto outcome = runFake(args, 60, token);
        const auto returnedAt = std::chrono::steady_clock::now();
        // The join must come before cancelledAt is read, because the other thread writes it.
        cancel.join();
        const double elapsed = std::chrono::duration<double>(returnedAt - cancelledAt).count();

        // An exit code of -1 also marks a run that hit its time limit; timedOut tells the two
        // apart.
        EXPECT_EQ(outcome.exitCode, -1) << c.name;
        EXPECT_FALSE(outcome.timedOut) << c.name;
        EXPECT_GE(elapsed, c.minSeconds) << c.name;
        // Far below the 60 s limit: the cancellation ended it.
        EXPECT_LT(elapsed, 20.0) << c.name;
        const auto probe = readJson(dir.file("p"));
        ASSERT_TRUE(probe.is_object()) << c.name;
        EXPECT_TRUE(processGone(probe["pid"].get<pid_t>(), 0)) << c.name;
        // The grandchild is not the runner's own child and cannot be reaped by it, so this asks
        // only that it is dead.
        EXPECT_TRUE(processDead(probe["grandchildPid"].get<pid_t>())) << c.name;
    }
}

// Counts the calling thread alone, which is enough because run does its waiting on that thread.
long voluntarySwitchesOfThisThread() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// A child that prints nothing for a second: the runner sleeps until it ends
// rather than waking at intervals (each sleep is one voluntary switch).
TEST(BackgroundProcessRunner, AQuietChildLeavesTheRunnerAsleep) {
    RunCancellation token;
    const long before = voluntarySwitchesOfThisThread();
    auto result = BackgroundProcessRunner::run("/bin/sleep", {"1"}, searchPath, 30, token);
    const long switches = voluntarySwitchesOfThisThread() - before;
    ASSERT_TRUE(std::holds_alternative<ProcessRunner::Outcome>(result));
    EXPECT_EQ(std::get<ProcessRunner::Outcome>(result).exitCode, 0);
    // Waking every 10 ms would cost about 100 switches in this one second; 10 leaves room for
    // start and end.
    EXPECT_LE(switches, 10);
}

TEST(BackgroundProcessRunner, StopsAtTheTimeLimit) {
    RunCancellation token;
    const auto start = std::chrono::steady_clock::now();
    auto outcome = runFake({"--fake-hang", "sync"}, 0.3, token);
    EXPECT_EQ(outcome.exitCode, -1);
    EXPECT_TRUE(outcome.timedOut);
    // The child hangs until stopped, so returning well after 0.3 s but under 3 s shows that the
    // limit ended it.
    EXPECT_LT(secondsSince(start), 3.0);
}

TEST(BackgroundProcessRunner, LaunchFailureIsSpawnFailedForCliRun) {
    TemporaryFolder dir;
    RunCancellation token;
    // The path was never created, so the launch fails with ENOENT, the 2 at the end of the summary
    // below.
    auto result = BackgroundProcessRunner::run(dir.file("missing"), {}, searchPath, 5, token);
    ASSERT_TRUE(std::holds_alternative<ProcessRunner::Failure>(result));
    const auto& d = std::get<ProcessRunner::Failure>(result).diagnostic;
    EXPECT_EQ(d.operation, DiagnosticOperation::cliRun);
    EXPECT_EQ(d.outcome, DiagnosticOutcome::missing);
    EXPECT_EQ(d.summary(), "cli.run missing NSPOSIXErrorDomain 2");
}
