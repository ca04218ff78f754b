/*
 * Carries out a chosen menu action and keeps one run state for CLI commands. A command sets that
 * state to running, does its work on a worker and comes back through the event loop, where the
 * state turns to failed or is cleared. Click reports take a separate path: they wait in a shared
 * queue that one worker at a time empties, and they never touch the run state. Workers hold the
 * runner only weakly and reach its members after posting back to the main thread, so the runner
 * must be owned by a shared_ptr.
 */
#include "controller/ActionRunner.hpp"

#include <chrono>
#include <utility>

#include "core/Patterns.hpp"
#include "core/RunVerdict.hpp"
#include "core/TerminalText.hpp"

namespace hearthmill {

namespace {

// Merges the lambdas' call operators into one visitor, so std::visit picks the lambda by the
// verb's type and a verb without one fails to compile.
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

} // namespace

bool looksLikeUrl(const std::string& text) {
    const auto colon = text.find(':');
    // Both sides of the first colon must hold something: ":x" and "mailto:" are refused,
    // "mailto:a" goes on.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        return false;
    }
    // The scheme starts with a letter; digits, plus, minus and dot count only after it. "x-1:y"
    // passes and "1x:y" fails at i = 0.
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        const bool ok = patterns::isLetter(c) ||
                        (i > 0 && (patterns::isDigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) {
            return false;
        }
    }
    for (char ch : text) {
        // Where char is signed, a UTF-8 byte above 0x7F would be negative and refused as a
        // control; the cast prevents that.
        const auto c = static_cast<unsigned char>(ch);
        if (c <= ' ' || c == 0x7F) {
            return false;
        }
    }
    return true;
}

ActionRunner::ActionRunner(EventLoop& loop, Operations operations)
    : loop_(loop), operations_(std::move(operations)) {}

ActionRunner::~ActionRunner() {
    // A draining worker shares ownership of the queue and may outlive the runner. Emptying it
    // makes that worker stop after the report it is on.
    std::lock_guard guard(clickQueue_->lock);
    clickQueue_->waiting.clear();
}

std::size_t ActionRunner::clickReportOperations() const {
    std::lock_guard guard(clickQueue_->lock);
    return clickQueue_->waiting.size() + (clickQueue_->running ? 1 : 0);
}

void ActionRunner::setState(std::optional<ActionRunState> state) {
    state_ = std::move(state);
    // The callback comes after the assignment, so it reads the new value through state().
    if (onStateChanged) {
        onStateChanged();
    }
}

void ActionRunner::sendDiagnostic(const ClientDiagnostic& d) {
    if (onDiagnostic) {
        onDiagnostic(d, operations_.newRequestId ? operations_.newRequestId() : std::string());
    }
}

void ActionRunner::perform(const MenuAction& chosen) {
    // A copy: the chosen action may live in the state this call replaces.
    const MenuAction action = chosen;
    // Queued before the verb is looked at, so the click is reported even when the verb does
    // nothing because a command is running.
    if (action.reportClick) {
        reportClick(*action.reportClick);
    }
    std::visit(Overloaded{
                   [&](const MenuVerb::Update& v) { runCli(v.update->run, action, false); },
                   [&](const MenuVerb::Background& v) { runCli(v.action->argv, action, true); },
                   [&](const MenuVerb::Run& v) { runCli(v.argv, action, false); },
                   [&](const MenuVerb::Terminal& v) { openTerminalFor(v); },
                   [&](const MenuVerb::Focus& v) { focusOrOpenTerminal(v); },
                   [&](const MenuVerb::Url& v) {
                       if (looksLikeUrl(v.url) && operations_.openURL) {
                           operations_.openURL(v.url);
                       }
                   },
                   [&](const MenuVerb::File& v) {
                       if (operations_.openFile) {
                           operations_.openFile(v.path);
                       }
                   },
                   [&](const MenuVerb::Copy& v) {
                       if (operations_.copyText) {
                           operations_.copyText(v.text);
                       }
                   },
                   [&](const MenuVerb::RetryRun&) { retryRun(); },
                   [&](const MenuVerb::CancelRun&) {
                       // This only asks the command to stop. The state stays running until the
                       // result reaches finishRun.
                       if (stopRun_) {
                           stopRun_();
                       }
                   },
                   [&](const MenuVerb::DismissRun&) { dismissRun(); },
                   [&](const MenuVerb::Diagnostics&) {
                       if (operations_.copyText) {
                           operations_.copyText(diagnostics ? diagnostics() : std::string());
                       }
                   },
               },
               action.verb.value);
}

void ActionRunner::openTerminalFor(const MenuVerb::Terminal& verb) {
    // openTerminal checks the same again, but a refused request must return before the state is
    // cleared, or it would wipe a failure still on show.
    if (isRunningState() || !located) {
        return;
    }
    setState(std::nullopt);
    openTerminal(verb.argv);
}

void ActionRunner::focusOrOpenTerminal(const MenuVerb::Focus& verb) {
    const bool found = operations_.focusSession ? operations_.focusSession(verb.tty, verb.appPid)
                                                : bringForward(verb.tty, verb.appPid);
    // Without focusSession the answer comes from bringForward, which is false, so the fallback
    // terminal opens if the verb has one.
    if (!found && verb.fallback) {
        openTerminal(*verb.fallback);
    }
}

void ActionRunner::retryRun() {
    // A state that is present but not running is a failure, since finishRun clears it otherwise.
    if (state_ && !state_->isRunning()) {
        const MenuAction again = state_->action;
        perform(again);
    }
}

void ActionRunner::dismissRun() {
    // A running state can't be dismissed: it is what keeps a second command from starting.
    if (!isRunningState()) {
        setState(std::nullopt);
    }
}

void ActionRunner::runCli(const Argv& argv, const MenuAction& action, bool background) {
    if (isRunningState()) {
        return;
    }
    // The failure keeps the action, so retryRun can run it once located has been set.
    if (!located) {
        setState(ActionRunState::failed(action, cliMissingMessage));
        return;
    }
    CliRun job =
        operations_.prepareCommand ? operations_.prepareCommand(argv, background) : CliRun{};
    // Copied before job is moved into the worker, and before the state changes, so a callback that
    // cancels at once finds it.
    stopRun_ = job.stop;
    setState(ActionRunState::running(action));
    // Each run gets its own Completion, so stop() can't be released by the signal of an earlier
    // run.
    auto completion = std::make_shared<Completion>();
    completion_ = completion;

    std::weak_ptr<ActionRunner> weak = weak_from_this();
    EventLoop* loop = &loop_;
    loop_.runOnWorker(
        [weak, loop, job = std::move(job), located = *located, background, completion, action] {
            const CommandResult result =
                job.run ? job.run(located) : CommandResult(LaunchFailure{ClientDiagnostic{}});
            // Signalled here and not in finishRun, which needs the main thread that stop() may be
            // blocking while it waits.
            completion->signal();
            const bool stopped = job.stopRequested && job.stopRequested();
            auto verdict = judgeRun(result, stopped, background);
            loop->postToMain([weak, action, verdict = std::move(verdict)] {
                if (auto self = weak.lock()) {
                    self->finishRun(action, verdict);
                }
            });
        },
        WorkerPriority::userInitiated);
}

void ActionRunner::finishRun(const MenuAction& action, const RunVerdict& verdict) {
    sendDiagnostic(verdict.diagnostic);
    // Dropped before the callbacks below run, so none of them can stop a command that has already
    // ended.
    stopRun_ = nullptr;
    if (verdict.failureMessage) {
        setState(ActionRunState::failed(action, *verdict.failureMessage));
    } else {
        setState(std::nullopt);
    }
    if (onRunFinished) {
        onRunFinished();
    }
}

void ActionRunner::reportClick(const Argv& argv) {
    if (located) {
        std::unique_lock guard(clickQueue_->lock);
        // The running report counts towards the limit: with one running and seven waiting, the
        // count is 8 and the next click is refused.
        const std::size_t count = clickQueue_->waiting.size() + (clickQueue_->running ? 1 : 0);
        if (count < clickReportQueueLimit) {
            clickQueue_->waiting.emplace_back(*located, argv);
            // Only the click that finds no drainer starts a worker, which keeps reports in order
            // and one at a time. The lock is released first because the worker takes it too.
            if (!clickQueue_->draining) {
                clickQueue_->draining = true;
                guard.unlock();
                loop_.runOnWorker(
                    [weak = weak_from_this(), loop = &loop_, queue = clickQueue_,
                     run = operations_.runClickReport] {
                        drainClickReports(weak, loop, queue, run);
                    },
                    WorkerPriority::utility);
            }
            return;
        }
    }
    // Reached without the lock, when no CLI is known or the queue is full. The click is dropped
    // and only the diagnostic remains.
    sendDiagnostic(ClientDiagnostic::of(DiagnosticOperation::menuAnalytics,
                                        DiagnosticOutcome::failed, "Hearthmill",
                                        located ? "QUEUE_FULL" : "CLI_MISSING"));
}

void ActionRunner::drainClickReports(
    const std::weak_ptr<ActionRunner>& weak, EventLoop* loop,
    const std::shared_ptr<ClickQueue>& queue,
    const std::function<CommandResult(const Located&, const Argv&)>& run) {
    for (;;) {
        std::pair<Located, Argv> next;
        {
            std::lock_guard guard(queue->lock);
            // The empty check and the clearing of draining share one lock. Otherwise a click
            // queued between them would see a drainer, start no worker and be left waiting.
            if (queue->waiting.empty()) {
                queue->draining = false;
                return;
            }
            next = std::move(queue->waiting.front());
            queue->waiting.pop_front();
            queue->running = true;
        }
        // Runs outside the lock, so the main thread can queue or count reports meanwhile.
        const CommandResult result =
            run ? run(next.first, next.second) : CommandResult(LaunchFailure{ClientDiagnostic{}});
        {
            std::lock_guard guard(queue->lock);
            queue->running = false;
        }
        if (auto d = judgeClickReport(result)) {
            loop->postToMain([weak, d = *d] {
                if (auto self = weak.lock()) {
                    self->sendDiagnostic(d);
                }
            });
        }
    }
}

void ActionRunner::openTerminal(const Argv& argv) {
    if (isRunningState() || !located) {
        return;
    }
    // Starting an emulator and watching that it stays up takes a while (and
    // longer for each one that fails): never on the main thread.
    std::weak_ptr<ActionRunner> weak = weak_from_this();
    // Two forms are kept: line, with the PATH prefix, goes to the terminal, while the plain
    // command is what finishTerminalOpen copies for the user.
    std::string command = terminalCommand(located->cliPath, argv);
    // The terminal's shell has the session's PATH, which may lack what the
    // CLI needs (node beside a CLI installed with nvm): the CLI alone gets the
    // search path its other runs get, the user's shell after it keeps its own.
    std::string line = located->searchPath.empty()
                           ? command
                           : "PATH=" + shellQuoted(located->searchPath) + " " + command;
    loop_.runOnWorker(
        [weak, loop = &loop_, open = operations_.openTerminal, command = std::move(command),
         line = std::move(line)] {
            // nullopt means success, so a missing operation yields 0, which is handled as a
            // failure like any other code.
            const auto error = open ? open(line) : std::optional<std::int64_t>(0);
            loop->postToMain([weak, command, error] {
                if (auto self = weak.lock()) {
                    self->finishTerminalOpen(command, error);
                }
            });
        },
        WorkerPriority::userInitiated);
}

void ActionRunner::finishTerminalOpen(const std::string& command,
                                      std::optional<std::int64_t> error) {
    if (!error) {
        ClientDiagnostic d;
        d.operation = DiagnosticOperation::terminalOpen;
        d.outcome = DiagnosticOutcome::available;
        sendDiagnostic(d);
        return;
    }
    sendDiagnostic(ClientDiagnostic::appleEvent(*error, DiagnosticOperation::terminalOpen));
    // Copied before the alert, so the command is already on the clipboard while the modal message
    // is up.
    if (operations_.copyText) {
        operations_.copyText(command);
    }
    if (operations_.showAlert) {
        const auto failure = terminalOpenFailure(*error);
        operations_.showAlert(failure.message, failure.informative);
    }
}

bool ActionRunner::bringForward(const std::string&, std::int32_t) {
    return false;
}

// Drops waiting reports, then asks the current command to stop and holds the calling thread for at
// most stopWaitSeconds. A click report already running is not waited for.
void ActionRunner::stop() {
    {
        std::lock_guard guard(clickQueue_->lock);
        clickQueue_->waiting.clear();
    }
    if (stopRun_) {
        stopRun_();
        if (completion_) {
            completion_->waitFor(stopWaitSeconds);
        }
    }
}

} // namespace hearthmill
