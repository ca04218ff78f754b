// The action runner against fakes (manual loop, deferred workers) and, for
// the run, background and click-report paths, against the stand-in CLI.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "controller/ActionRunner.hpp"
#include "controller/ControllerPlatform.hpp"
#include "core/TerminalText.hpp"
#include "platform/ProcessRunner.hpp"
#include "tests/support/ChildProbe.hpp"
#include "tests/support/ManualEventLoop.hpp"
#include "tests/support/TemporaryFolder.hpp"

namespace hearthmill::testing {
namespace {

using platform::ProcessRunner;

// Builds the result a command would hand back without starting one. outcome(0) is a plain success,
// and outcome(-1, true) is how the tables below spell a timeout; fields not set here keep their
// defaults.
ProcessRunner::Outcome outcome(std::int32_t code, bool timedOut = false, std::string err = {}) {
    ProcessRunner::Outcome o;
    o.exitCode = code;
    o.timedOut = timedOut;
    o.stderrText = std::move(err);
    return o;
}

// Records what the runner asks for, so that a test can compare it afterwards. The operations
// capture this fixture by pointer: it must outlive the runner and its pending jobs, and a copied
// fixture would leave them writing to the first one. Each test therefore declares it before the
// runner.
struct Fixture {
    // With deferred workers a job waits until runWorkers() is called, so a test can look at the
    // state between perform() and the end of the run.
    explicit Fixture(ManualEventLoop::Workers workers = ManualEventLoop::Workers::deferred)
        : loop(workers) {}

    // With `real` set, commands and click reports keep their real operations; the terminal,
    // clipboard, alerts, URLs and request ids are replaced either way, so no test opens a window.
    // `located` is handed over here and must be set before this call, while commandResult,
    // clickResult and terminalError are read when an operation runs.
    std::shared_ptr<ActionRunner> make(bool real = false) {
        ActionRunner::Operations ops = real ? realActionOperations() : ActionRunner::Operations{};
        if (!real) {
            // The stop flag is recorded when a command is prepared and its arguments only when it
            // runs, so `stops` and `commands` can differ in size. The flag is shared with the
            // job's stop functions, and the test can still read it once the job is gone.
            ops.prepareCommand = [this](const Argv& argv, bool background) {
                auto stopped = std::make_shared<std::atomic<bool>>(false);
                stops.push_back(stopped);
                CliRun job;
                // The fake pays no attention to the stop flag: a cancelled command still hands
                // back commandResult, even a success, so a test of cancelling shows what the
                // runner makes of the request itself.
                job.run = [this, argv, background](const CliLocator::Located&) {
                    commands.emplace_back(argv, background);
                    return commandResult;
                };
                job.stop = [stopped] { *stopped = true; };
                job.stopRequested = [stopped] { return stopped->load(); };
                return job;
            };
            ops.runClickReport = [this](const CliLocator::Located&, const Argv& argv) {
                clicks.push_back(argv);
                return clickResult;
            };
        }
        ops.openTerminal = [this](const std::string& line) {
            terminals.push_back(line);
            return terminalError;
        };
        ops.copyText = [this](const std::string& text) { clipboard.push_back(text); };
        ops.showAlert = [this](const std::string& message, const std::string& info) {
            alerts.emplace_back(message, info);
        };
        ops.openURL = [this](const std::string& url) { urls.push_back(url); };
        // Ids count up from "req-1", which keeps them distinct and the same on each test run.
        ops.newRequestId = [this] { return "req-" + std::to_string(++ids); };
        auto runner = std::make_shared<ActionRunner>(loop, std::move(ops));
        runner->located = located;
        runner->onDiagnostic = [this](const ClientDiagnostic& d, const std::string&) {
            diagnostics.push_back(d);
        };
        runner->onStateChanged = [this] { ++stateChanges; };
        runner->onRunFinished = [this] { ++finishedRuns; };
        runner->diagnostics = [] { return std::string("report text"); };
        return runner;
    }

    // Keeps one operation's diagnostics in the order they arrived, because a single action can
    // report both its run and its click. They are copies, so the result stays valid when more
    // arrive.
    std::vector<ClientDiagnostic> diagnosticsOf(DiagnosticOperation op) const {
        std::vector<ClientDiagnostic> out;
        for (const auto& d : diagnostics) {
            if (d.operation == op) {
                out.push_back(d);
            }
        }
        return out;
    }

    ManualEventLoop loop;
    // The two parts show up in the expected terminal lines as "PATH=/usr/bin /opt/hm/hearthmill
    // ...". Under the fakes nothing is started from this path.
    std::optional<CliLocator::Located> located =
        CliLocator::Located{"/opt/hm/hearthmill", "/usr/bin"};
    ProcessRunner::Result commandResult = outcome(0);
    ProcessRunner::Result clickResult = outcome(0);
    // Empty means a terminal started; a value is the error code the runner is given, such as -600.
    std::optional<std::int64_t> terminalError;
    std::vector<std::pair<Argv, bool>> commands;
    std::vector<std::shared_ptr<std::atomic<bool>>> stops;
    std::vector<Argv> clicks;
    std::vector<std::string> terminals;
    std::vector<std::string> clipboard;
    std::vector<std::string> urls;
    std::vector<std::pair<std::string, std::string>> alerts;
    std::vector<ClientDiagnostic> diagnostics;
    int stateChanges = 0;
    int finishedRuns = 0;
    int ids = 0;
};

// Without `click` the action carries no click report, so diagnostics then come from the run alone.
MenuAction runAction(const std::string& title, Argv argv,
                     std::optional<Argv> click = std::nullopt) {
    return MenuAction(title, MenuVerb::Run{std::move(argv)}, std::move(click));
}

// Finds the first action row with this title, passing over rows of other kinds, or gives nullptr.
// The pointer leads into `items`: callers keep the rows in a named local, as a temporary list
// would be gone before the pointer is used.
const MenuAction* actionTitled(const std::vector<MenuItem>& items, const std::string& title) {
    for (const auto& item : items) {
        if (const auto* a = item.as<MenuItem::Action>(); a && a->action.title == title) {
            return &a->action;
        }
    }
    return nullptr;
}

// A second command is dropped, not queued: after the workers have run, "sync" is the only command
// recorded, yet the click report of "Other" has been sent.
TEST(ActionRunner, OneCommandAtATimeButADroppedCommandStillSendsItsClickReport) {
    Fixture f;
    auto runner = f.make();
    runner->perform(runAction("Sync", {"sync"}));
    // The worker has not run yet, so the first command still holds the single place when the
    // second one is asked for.
    ASSERT_TRUE(runner->state() && runner->state()->isRunning());
    runner->perform(runAction("Other", {"other"}, Argv{"report-agent-click", "x", "y"}));
    EXPECT_EQ(runner->state()->action.title, "Sync");
    f.loop.runWorkers();
    ASSERT_EQ(f.commands.size(), 1u);
    EXPECT_EQ(f.commands[0].first, Argv{"sync"});
    ASSERT_EQ(f.clicks.size(), 1u);
    EXPECT_EQ(f.clicks[0], (Argv{"report-agent-click", "x", "y"}));
}

TEST(ActionRunner, FinishedRunsGiveTheirMessageAndDiagnostic) {
    // One line of standard error: a fixed prefix, then JSON, then a newline. Its outcome, domain
    // and code take the place of those derived from the exit code.
    const std::string envelope = "HEARTHMILL_DIAGNOSTIC "
                                 "{\"version\":1,\"failure\":{\"outcome\":\"denied\",\"domain\":"
                                 "\"POSIX\",\"code\":\"EACCES\"}}\n";
    struct Case {
        const char* name;
        ProcessRunner::Result result;
        std::optional<std::string> message;
        std::string domain;
        std::string code;
        DiagnosticOutcome outcome;
    };
    // The two "exit 3" rows differ only in the envelope: the user reads the same message, while
    // the diagnostic changes from exit/3 to POSIX/EACCES. A timeout is reported as TIMEOUT and not
    // as its exit code of -1. A missing message means the run leaves no state behind.
    const Case cases[] = {
        {"success", outcome(0), std::nullopt, "exit", "0", DiagnosticOutcome::available},
        {"exit 3", outcome(3),
         "The command didn't finish successfully (exit 3). Retry or continue in Terminal for "
         "details.",
         "exit", "3", DiagnosticOutcome::failed},
        {"exit 3 with envelope", outcome(3, false, envelope),
         "The command didn't finish successfully (exit 3). Retry or continue in Terminal for "
         "details.",
         "POSIX", "EACCES", DiagnosticOutcome::denied},
        {"timeout", outcome(-1, true),
         "The command took too long and was stopped. Retry or continue in Terminal.", "process",
         "TIMEOUT", DiagnosticOutcome::failed},
        {"spawn failure",
         ProcessRunner::Failure{
             ClientDiagnostic::system(PlatformError::posix(2), DiagnosticOperation::menuPoll)},
         "The command couldn't start. Check your Hearthmill installation, then retry.",
         "NSPOSIXErrorDomain", "2", DiagnosticOutcome::missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so the counts below start from zero.
        Fixture f;
        f.commandResult = c.result;
        auto runner = f.make();
        runner->perform(runAction("Sync", {"sync"}));
        f.loop.runWorkers();
        ASSERT_EQ(f.diagnostics.size(), 1u);
        const auto& d = f.diagnostics[0];
        // The spawn failure comes in labelled menuPoll, so this also checks that the runner
        // reports it under its own operation.
        EXPECT_EQ(d.operation, DiagnosticOperation::cliRun);
        EXPECT_EQ(d.outcome, c.outcome);
        EXPECT_EQ(d.domain, c.domain);
        EXPECT_EQ(d.code, c.code);
        // A finished run is announced once whether it succeeded or failed.
        EXPECT_EQ(f.finishedRuns, 1);
        // A failure stays in the state until it is retried or dismissed; a success clears it,
        // which leaves no phase to look at.
        if (c.message) {
            ASSERT_TRUE(runner->state().has_value());
            EXPECT_EQ(std::get<ActionRunState::Failed>(runner->state()->phase).message, *c.message);
        } else {
            EXPECT_FALSE(runner->state().has_value());
        }
    }
}

// The Retry row has to carry the whole action: a second command alone would not do, as the click
// report is counted twice too.
TEST(ActionRunner, RetryRerunsTheFailedActionWithItsClickReport) {
    Fixture f;
    f.commandResult = outcome(1);
    auto runner = f.make();
    const auto action = runAction("Sync", {"sync"}, Argv{"report-agent-click", "s", "sync"});
    runner->perform(action);
    f.loop.runWorkers();
    ASSERT_TRUE(runner->state() && !runner->state()->isRunning());
    // The rows are a list of their own, so `retry` stays valid while performing it replaces the
    // runner's state.
    const auto rows = runner->state()->items();
    const auto* retry = actionTitled(rows, "Retry");
    ASSERT_NE(retry, nullptr);
    runner->perform(*retry);
    f.loop.runWorkers();
    EXPECT_EQ(f.commands.size(), 2u);
    EXPECT_EQ(f.clicks.size(), 2u);
}

// The deferred workers take nothing off the queue while the loop fills it. Reports 0 to 7 find a
// place; the ninth, number 8, is refused and never sent.
TEST(ActionRunner, ClickReportQueueHoldsEightOperations) {
    Fixture f;
    auto runner = f.make();
    for (int i = 0; i < 9; ++i) {
        runner->perform(
            MenuAction("Copy", MenuVerb::Copy{"x"}, Argv{"report-agent-click", std::to_string(i)}));
    }
    EXPECT_EQ(runner->clickReportOperations(), 8u);
    // Read before the workers run: the refusal is reported at once, not when the queue is emptied.
    auto full = f.diagnosticsOf(DiagnosticOperation::menuAnalytics);
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0].domain, "Hearthmill");
    EXPECT_EQ(full[0].code, "QUEUE_FULL");
    f.loop.runWorkers();
    EXPECT_EQ(f.clicks.size(), 8u);
    // Finished reports give their places back.
    EXPECT_EQ(runner->clickReportOperations(), 0u);
}

// A case without a code expects silence: a successful click report sends no diagnostic. A timeout
// belongs to the "Hearthmill" domain and a plain failure to "exit", with the exit code as its
// text.
TEST(ActionRunner, ClickReportOutcomes) {
    struct Case {
        ProcessRunner::Result result;
        std::optional<std::string> code;
        std::string domain;
    };
    const Case cases[] = {
        {outcome(0), std::nullopt, ""},
        {outcome(-1, true), "TIMEOUT", "Hearthmill"},
        {outcome(2), "2", "exit"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.clickResult = c.result;
        auto runner = f.make();
        runner->perform(MenuAction("Copy", MenuVerb::Copy{"x"}, Argv{"report-agent-click"}));
        f.loop.runWorkers();
        const auto sent = f.diagnosticsOf(DiagnosticOperation::menuAnalytics);
        if (!c.code) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].code, c.code);
        EXPECT_EQ(sent[0].domain, c.domain);
    }
}

// With no CLI the run fails inside perform() itself: this test never calls runWorkers(), and the
// failure rows are already there.
TEST(ActionRunner, WithoutACliRunsFailAndContinueInTerminalDoesNothing) {
    Fixture f;
    f.located.reset();
    auto runner = f.make();
    runner->perform(runAction("Sync", {"sync", "all"}, Argv{"report-agent-click"}));
    ASSERT_TRUE(runner->state().has_value());
    const auto rows = runner->state()->items();
    // Stops the test before rows[0] is read from a short list. The actions are looked up by title,
    // so their order is not part of what is checked.
    ASSERT_GE(rows.size(), 5u);
    const auto* status = rows[0].as<MenuItem::Status>();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->title, "Couldn't finish: Sync");
    EXPECT_EQ(status->subtitle, "Hearthmill CLI wasn't found. Reinstall it, then retry.");
    EXPECT_NE(actionTitled(rows, "Retry"), nullptr);
    EXPECT_NE(actionTitled(rows, "Dismiss"), nullptr);
    const auto* terminal = actionTitled(rows, "Continue in Terminal\u2026");
    ASSERT_NE(terminal, nullptr);
    runner->perform(*terminal);
    EXPECT_TRUE(f.terminals.empty());
    // The failure stays on show when no terminal could be opened, so Retry and Dismiss remain
    // within reach.
    EXPECT_TRUE(runner->state().has_value());
    const auto missing = f.diagnosticsOf(DiagnosticOperation::menuAnalytics);
    // This one is for the click report of the failed run, which needs the CLI as well; performing
    // the terminal row adds no second one.
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].code, "CLI_MISSING");
    EXPECT_TRUE(f.commands.empty());
}

TEST(ActionRunner, ContinueInTerminalFromAFailureRowOpensTheQuotedCommand) {
    Fixture f;
    f.commandResult = outcome(3);
    auto runner = f.make();
    runner->perform(runAction("Fix", {"agent", "fix", "my task"}));
    f.loop.runWorkers();
    const auto rows = runner->state()->items();
    const auto* terminal = actionTitled(rows, "Continue in Terminal\u2026");
    ASSERT_NE(terminal, nullptr);
    const MenuAction chosen = *terminal;
    runner->perform(chosen);
    // Opening the terminal is a worker job of its own, so the workers run a second time.
    f.loop.runWorkers();
    ASSERT_EQ(f.terminals.size(), 1u);
    // Only the argument with a space is quoted; plain words stay as they are. The CLI's search
    // path goes in front as an assignment for this one command.
    EXPECT_EQ(f.terminals[0], "PATH=/usr/bin /opt/hm/hearthmill agent fix 'my task'");
    EXPECT_FALSE(runner->state().has_value()); // the failure was dismissed
    const auto opened = f.diagnosticsOf(DiagnosticOperation::terminalOpen);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].outcome, DiagnosticOutcome::available);
    EXPECT_TRUE(f.alerts.empty());
}

TEST(ActionRunner, TerminalThatCannotStartCopiesTheCommandAndExplains) {
    Fixture f;
    // The same value as TerminalLauncher::notStartedCode, which open() returns when no candidate
    // started.
    f.terminalError = -600;
    auto runner = f.make();
    runner->perform(MenuAction("Open", MenuVerb::Terminal{{"attach", "s-1"}}));
    f.loop.runWorkers();
    ASSERT_EQ(f.clipboard.size(), 1u);
    // Unlike the line given to the emulator, the copied one has no PATH= in front.
    EXPECT_EQ(f.clipboard[0], "/opt/hm/hearthmill attach s-1");
    ASSERT_EQ(f.alerts.size(), 1u);
    // Worded for a desktop whose emulator is not called Terminal.
    EXPECT_EQ(f.alerts[0].first, "Hearthmill can't open a terminal");
    EXPECT_EQ(f.alerts[0].second,
              "No terminal program could be found or started. Open a terminal yourself and "
              "retry.\n\nThe command was copied to your clipboard. Paste it into a terminal to "
              "run it.");
    const auto d = f.diagnosticsOf(DiagnosticOperation::terminalOpen);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0], ClientDiagnostic::appleEvent(-600, DiagnosticOperation::terminalOpen));
}

TEST(ActionRunner, FocusFallsBackToATerminalWhenTheAgentCannotBeBroughtForward) {
    Fixture f;
    auto runner = f.make();
    runner->perform(
        MenuAction("Focus", MenuVerb::Focus{"/dev/pts/9", 999999, Argv{"attach", "s-2"}}));
    f.loop.runWorkers();
    ASSERT_EQ(f.terminals.size(), 1u);
    EXPECT_EQ(f.terminals[0], "PATH=/usr/bin /opt/hm/hearthmill attach s-2");
    // With no arguments to fall back on there is nothing to open, so the count stays at the one
    // from the first half.
    runner->perform(MenuAction("Focus", MenuVerb::Focus{"/dev/pts/9", 999999, std::nullopt}));
    f.loop.runWorkers();
    EXPECT_EQ(f.terminals.size(), 1u);
}

// A CLI installed with nvm starts with `#!/usr/bin/env node`, node beside
// it; a login item's session PATH often lacks that folder. The emulator's
// shell runs the line as given, so the line must carry the search path.
TEST(ActionRunner, TerminalRunsTheCliWithItsSearchPathAndCopiesItBare) {
    // The interpreter exists only in this folder's bin, beside the CLI. The shell below gets a
    // PATH without that folder, so `env` can find the interpreter only if the line itself sets the
    // search path.
    TemporaryFolder folder;
    const std::string ran = folder.file("ran");
    // The kernel and `env` pass the script's path as the first argument, which `shift` drops. The
    // rest is written one per line after PATH, so "my task" on a single line shows that the
    // quoting kept it one word.
    folder.write("bin/hm-interpreter",
                 "#!/bin/sh\nshift\nprintf '%s\\n' \"$PATH\" \"$@\" > '" + ran + "'\n", 0755);
    const std::string cli = folder.write("bin/hearthmill", "#!/usr/bin/env hm-interpreter\n", 0755);
    const std::string searchPath = folder.file("bin") + ":/usr/bin:/bin";
    Fixture f;
    f.located = CliLocator::Located{cli, searchPath};
    // A failing terminal makes one run yield both texts: the line given to the emulator and the
    // copy on the clipboard.
    f.terminalError = -600;
    auto runner = f.make();
    runner->perform(MenuAction("Open", MenuVerb::Terminal{{"attach", "my task"}}));
    f.loop.runWorkers();
    ASSERT_EQ(f.terminals.size(), 1u);

    // As an emulator's `sh -c` runs it, with PATH as the session has it.
    const char* argv[] = {"/bin/sh", "-c", f.terminals[0].c_str(), nullptr};
    // PATH is the whole environment, so nothing from the test's own session can help the line
    // along.
    const char* envp[] = {"PATH=/usr/bin:/bin", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv),
                          const_cast<char**>(envp)),
              0);
    int status = 0;
    // The output is complete only once the shell has ended, so this comes before the file is read.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << f.terminals[0];
    std::ifstream in(ran);
    const std::string printed((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(printed, searchPath + "\nattach\nmy task\n");

    // What the user pastes into a shell of their own is the command alone.
    ASSERT_EQ(f.clipboard.size(), 1u);
    // The temporary folder's path is not fixed and may itself need quoting, so the expected text
    // quotes it too.
    EXPECT_EQ(f.clipboard[0], shellQuoted(cli) + " attach 'my task'");
}

// Watching a started emulator takes the launcher a while, and each failing
// one adds its own time: the menu's thread must not wait for it.
TEST(ActionRunner, OpeningATerminalLeavesTheMainThreadFreeAndHandsTheOutcomeBack) {
    for (const std::optional<std::int64_t> error :
         {std::optional<std::int64_t>(), std::optional<std::int64_t>(-600)}) {
        SCOPED_TRACE(error ? "fails" : "starts");
        // Real threads are needed here: a deferred worker would run on the test's own thread and
        // prove nothing about blocking.
        Fixture f(ManualEventLoop::Workers::threads);
        std::mutex lock;
        std::condition_variable changed;
        bool released = false;
        bool watched = false;
        std::thread::id openedOn;
        // Built by hand instead of by make(), because openTerminal has to block. The other
        // operations stay at their defaults, so this runner is given only a Terminal action.
        ActionRunner::Operations ops;
        ops.openTerminal = [&](const std::string&) {
            std::unique_lock guard(lock);
            openedOn = std::this_thread::get_id();
            // Bounded, so a runner that blocks fails the test instead of hanging it.
            changed.wait_for(guard, std::chrono::seconds(2), [&] { return released; });
            watched = true;
            return error;
        };
        ops.copyText = [&](const std::string& text) { f.clipboard.push_back(text); };
        ops.showAlert = [&](const std::string& m, const std::string& i) {
            f.alerts.emplace_back(m, i);
        };
        auto runner = std::make_shared<ActionRunner>(f.loop, std::move(ops));
        runner->located = f.located;
        runner->onDiagnostic = [&](const ClientDiagnostic& d, const std::string&) {
            f.diagnostics.push_back(d);
        };
        runner->perform(MenuAction("Open", MenuVerb::Terminal{{"attach", "s-1"}}));
        {
            // Had perform() opened the terminal on this thread, it would have sat out the two
            // seconds and set `watched` before getting here. If the worker has not begun yet, it
            // finds `released` already true and does not wait.
            std::lock_guard guard(lock);
            EXPECT_FALSE(watched); // perform() came back while the emulator was watched
            released = true;
        }
        changed.notify_all();
        // Nothing more is waited for after this, so the copy and the alert must be done by the
        // time the diagnostic is seen here.
        ASSERT_TRUE(f.loop.waitUntil([&] { return !f.diagnostics.empty(); }, 5));
        EXPECT_NE(openedOn, std::this_thread::get_id());
        const auto d = f.diagnosticsOf(DiagnosticOperation::terminalOpen);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(
            d[0].outcome,
            error ? ClientDiagnostic::appleEvent(-600, DiagnosticOperation::terminalOpen).outcome
                  : DiagnosticOutcome::available);
        // The copy and the alert come on the main thread, after the outcome.
        EXPECT_EQ(f.clipboard.size(), error ? 1u : 0u);
        EXPECT_EQ(f.alerts.size(), error ? 1u : 0u);
    }
}

// No worker is run in this test: these verbs do their work before perform() returns.
TEST(ActionRunner, SimpleVerbs) {
    Fixture f;
    auto runner = f.make();
    runner->perform(MenuAction("Copy", MenuVerb::Copy{"some text"}));
    runner->perform(MenuAction("Diagnostics", MenuVerb::Diagnostics{}));
    runner->perform(MenuAction("Open", MenuVerb::Url{"https://example.com/a?b=c"}));
    runner->perform(MenuAction("Bad", MenuVerb::Url{"not a url"}));
    // Neither text that is not a URL nor an empty one reaches openURL, so the list below holds the
    // one good address.
    runner->perform(MenuAction("Bad", MenuVerb::Url{""}));
    // "report text" is what the runner's `diagnostics` callback gives in make(); the Diagnostics
    // verb puts it on the clipboard.
    EXPECT_EQ(f.clipboard, (std::vector<std::string>{"some text", "report text"}));
    EXPECT_EQ(f.urls, std::vector<std::string>{"https://example.com/a?b=c"});
    // Dismiss while nothing runs clears (and reports) the state.
    runner->perform(MenuAction("Dismiss", MenuVerb::DismissRun{}));
    // The count covers the whole test, so it also shows that the five actions before Dismiss did
    // not touch the state.
    EXPECT_EQ(f.stateChanges, 1);
}

TEST(ActionRunner, CancelAndStopReachTheBackgroundRunsToken) {
    Fixture f;
    auto runner = f.make();
    MenuAction background(
        "Sync all", MenuVerb::Background{BackgroundAction{{"sync"}, "Syncing…", "Takes a minute"},
                                         Argv{"sync", "--verbose"}});
    runner->perform(background);
    const auto rows = runner->state()->items();
    EXPECT_EQ(rows[0].as<MenuItem::Status>()->title, "Syncing…");
    const auto* cancel = actionTitled(rows, "Cancel");
    ASSERT_NE(cancel, nullptr);
    // The cancel comes while the command still waits for its worker. The fake then returns exit 0,
    // and the run must still end as cancelled: the request outweighs the result.
    runner->perform(*cancel);
    f.loop.runWorkers();
    ASSERT_EQ(f.stops.size(), 1u);
    EXPECT_TRUE(*f.stops[0]);
    // A cancelled run is kept as a failure with its own wording, so the user is offered the same
    // rows as after any other failure.
    EXPECT_EQ(std::get<ActionRunState::Failed>(runner->state()->phase).message,
              "Cancelled. You can retry when you're ready.");
    const auto failedRows = runner->state()->items();
    EXPECT_NE(actionTitled(failedRows, "Continue in Terminal\u2026"), nullptr);
}

// --- Against the stand-in CLI, on real threads -------------------------------

struct RealFixture : Fixture {
    // Real children finish in their own time, so these tests use threads and wait on the loop
    // instead of calling runWorkers().
    RealFixture() : Fixture(ManualEventLoop::Workers::threads) {
        located = CliLocator::Located{fakeCli, "/usr/bin:/bin"};
    }
};

TEST(ActionRunnerWithStandInCli, RunThatExitsThreeFailsWithItsExitCode) {
    RealFixture f;
    auto runner = f.make(true);
    runner->perform(runAction("Sync", {"--fake-exit=3", "sync"}));
    // The count is raised by the runner's finish callback, so the diagnostic and the state are
    // read only after it. The 20 seconds are a limit for a slow machine, not an expected duration.
    ASSERT_TRUE(f.loop.waitUntil([&] { return f.finishedRuns == 1; }, 20));
    ASSERT_EQ(f.diagnostics.size(), 1u);
    EXPECT_EQ(f.diagnostics[0].domain, "exit");
    EXPECT_EQ(f.diagnostics[0].code, "3");
    EXPECT_EQ(std::get<ActionRunState::Failed>(runner->state()->phase).message,
              "The command didn't finish successfully (exit 3). Retry or continue in Terminal for "
              "details.");
}

TEST(ActionRunnerWithStandInCli, CancelledBackgroundRunStopsTheChild) {
    RealFixture f;
    TemporaryFolder dir;
    auto runner = f.make(true);
    const auto start = std::chrono::steady_clock::now();
    runner->perform(MenuAction(
        "Sync",
        MenuVerb::Background{
            BackgroundAction{{"--fake-sleep=30", "--fake-probe=" + dir.file("probe.json"), "sync"},
                             "Syncing",
                             ""},
            std::nullopt}));
    // Wait for the child to exist, then cancel.
    for (int i = 0; i < 500 && !std::filesystem::exists(dir.file("probe.json")); ++i) {
        // At most 500 rounds of 10 ms, about five seconds. Cancelling before the child exists
        // would test a run that never started.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    runner->perform(MenuAction("Cancel", MenuVerb::CancelRun{}));
    ASSERT_TRUE(f.loop.waitUntil([&] { return f.finishedRuns == 1; }, 20));
    // The child was asked to sleep for 30 seconds, so ending in under 10 shows that it was stopped
    // and not waited out.
    EXPECT_LT(secondsSince(start), 10);
    EXPECT_EQ(std::get<ActionRunState::Failed>(runner->state()->phase).message,
              "Cancelled. You can retry when you're ready.");
    ASSERT_EQ(f.diagnostics.size(), 1u);
    // A stopped child is reported with the code -1, unlike a timeout, which has the name TIMEOUT.
    EXPECT_EQ(f.diagnostics[0].code, "-1");
}

TEST(ActionRunnerWithStandInCli, ClickReportRunsTheCliAndSendsNothingOnSuccess) {
    RealFixture f;
    TemporaryFolder dir;
    auto runner = f.make(true);
    runner->perform(MenuAction(
        "Copy", MenuVerb::Copy{"x"},
        Argv{"--fake-probe=" + dir.file("probe.json"), "report-agent-click", "s-1", "harness"}));
    ASSERT_TRUE(f.loop.waitUntil(
        [&] {
            // Both conditions are needed: the probe file can appear while the CLI is still
            // running, and the count returns to zero only when the report is finished.
            return std::filesystem::exists(dir.file("probe.json")) &&
                   runner->clickReportOperations() == 0;
        },
        20));
    const auto probe = readJson(dir.file("probe.json"));
    ASSERT_TRUE(probe.is_object());
    // Means something only because the count is back to zero; any earlier, a failure could still
    // have been on its way.
    EXPECT_TRUE(f.diagnosticsOf(DiagnosticOperation::menuAnalytics).empty());
    // A failing report is classified by its exit code.
    runner->perform(
        MenuAction("Copy", MenuVerb::Copy{"x"}, Argv{"--fake-exit=4", "report-agent-click", "s"}));
    ASSERT_TRUE(f.loop.waitUntil(
        [&] { return !f.diagnosticsOf(DiagnosticOperation::menuAnalytics).empty(); }, 20));
    // The first report sent none, so the entry at index 0 belongs to the failing one.
    EXPECT_EQ(f.diagnosticsOf(DiagnosticOperation::menuAnalytics)[0].code, "4");
}

} // namespace
} // namespace hearthmill::testing
