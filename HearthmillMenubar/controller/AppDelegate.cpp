/*
 * Keeps the menu in step with what the CLI reports. The refresh timer, directory changes, finished
 * actions and menu openings go to refresh, which draws a snapshot file when it can and otherwise
 * has the CLI run on a worker; that answer returns to the main thread in handlePollResult. Both
 * paths fill the same payload and failure fields and end in render, which rebuilds the menu only
 * when something shown has changed. Starting an update raises updateGeneration_, so an answer
 * already under way cannot speak for it. Callbacks hold weak pointers, so a shared pointer must
 * own the object before launch.
 */
#include "AppDelegate.hpp"

#include <cmath>
#include <set>
#include <string_view>
#include <utility>

#include "CliFailureDiagnostic.hpp"
#include "DiagnosticsReport.hpp"
#include "FileSystem.hpp"
#include "LocatorEnvironment.hpp"
#include "LoginItem.hpp"
#include "OpenRequest.hpp"
#include "PayloadDecoding.hpp"
#include "ProcessLiveness.hpp"
#include "SnapshotReader.hpp"
#include "StatusIconState.hpp"

namespace hearthmill {

namespace {

using platform::ProcessRunner;

ClientDiagnostic pollDiagnostic(DiagnosticOutcome outcome, std::optional<std::string> domain,
                                std::optional<std::string> code) {
    ClientDiagnostic d;
    d.operation = DiagnosticOperation::menuPoll;
    d.outcome = outcome;
    d.domain = std::move(domain);
    d.code = std::move(code);
    return d;
}

// Milliseconds to the nearest integer, halves away from zero.
std::int64_t roundedMilliseconds(double seconds) {
    // For example, 0.0625 seconds is 62.5 milliseconds and gives 63.
    return static_cast<std::int64_t>(std::llround(seconds * 1000.0));
}

std::string trimmed(const std::string& text) {
    constexpr const char* space = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(space);
    // Text of nothing but white space has no first character to keep, so it ends here, before the
    // positions are used in the arithmetic below.
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// A refresh period from the CLI is used as given, but a timer never repeats
// faster than this: a period of 0 or below would otherwise spin the app.
constexpr double shortestTimerPeriod = 1.0;

} // namespace

// The variant is captured by value, because pollNow calls this function on a worker thread. The
// environment is fetched again at each lookup.
std::function<std::optional<CliLocator::Located>()>
AppDelegate::defaultLocateCli(const Variant& variant) {
    return [variant] { return CliLocator::locate(platform::realLocatorEnvironment(), variant); };
}

// The returned function blocks until the process ends or the timeout passes, so it belongs on a
// worker. The refresh id handed to the CLI through its environment is the one the client log uses
// for the same poll.
std::function<AppDelegate::RunResult(const CliLocator::Located&, const MenuRun&)>
AppDelegate::defaultRunMenu(double timeout) {
    return [timeout](const Located& located, const MenuRun& run) {
        return ProcessRunner::run(located.cliPath, run.arguments, located.searchPath, timeout,
                                  {{menuRefreshIdEnvironmentKey, run.refreshId}});
    };
}

// weak_from_this works only once a shared pointer owns the object, which is why callbacks are
// installed at launch and not in the constructor.
std::shared_ptr<AppDelegate> AppDelegate::make(Dependencies dependencies) {
    return std::shared_ptr<AppDelegate>(new AppDelegate(std::move(dependencies)));
}

// The log and the runner are moved out of deps_, so later code must use clientLog_ and
// actionRunner_ and not the fields left behind. The loop is held by reference: it must not be null
// and must outlive this object.
AppDelegate::AppDelegate(Dependencies dependencies)
    : deps_(std::move(dependencies)), loop_(*deps_.loop), clientLog_(std::move(deps_.clientLog)),
      actionRunner_(std::move(deps_.actionRunner)) {
    if (!deps_.isRunning) {
        deps_.isRunning = [](std::int32_t pid) { return platform::processIsRunning(pid); };
    }
    launchedAt_ = loop_.now();
    pollId_ = newId();
}

AppDelegate::~AppDelegate() = default;

std::string AppDelegate::newId() const {
    return deps_.newId ? deps_.newId() : std::string();
}

bool AppDelegate::loginItemEnabled() const {
    return deps_.loginItem.isEnabled && deps_.loginItem.isEnabled();
}

// ---- Lifecycle -----------------------------------------------------------

void AppDelegate::applicationDidFinishLaunching(bool registerLoginItem) {
    if (registerLoginItem) {
        runFirstLaunchLoginItem();
    }
    // Comes before the first render, so a stored update presentation is already part of the first
    // menu.
    restoreUpdatePresentation();
    installRunnerCallbacks();
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // The state depends on the current time as well as on the fields, so it has to be worked out
    // again even when no new answer arrives.
    stalenessTimer_ = loop_.startTimer(stalenessInterval, true, [weak] {
        if (auto self = weak.lock()) {
            self->render();
        }
    });
    launched_ = true;
    scheduleRefresh(defaultRefreshSeconds);
    render();
    // The first poll goes straight to the CLI, since no payload has named a snapshot file yet.
    pollNow(PollTrigger::launch, std::nullopt);
}

void AppDelegate::runFirstLaunchLoginItem() {
    UserDefaults* store = deps_.updateDefaults;
    // Without a store the attempt could not be remembered, so none is made.
    if (store == nullptr) {
        return;
    }
    const std::string key = firstLaunchAttemptKeyFor(deps_.variant.appEnv);
    if (store->boolean(key).value_or(false)) {
        return;
    }
    const auto& login = deps_.loginItem;
    switch (firstLaunchLaunchAtLoginAction(login.bundlePath, false, loginItemEnabled())) {
    case FirstLaunchLaunchAtLogin::registerItem:
        // The key is set only after registering has succeeded, so a failed attempt is made again
        // at the next launch. The skip case also leaves it unset, and the decision is then taken
        // anew.
        if (login.registerItem && login.registerItem()) {
            store->setBoolean(key, true);
        }
        break;
    case FirstLaunchLaunchAtLogin::remember:
        store->setBoolean(key, true);
        break;
    case FirstLaunchLaunchAtLogin::skip:
        break;
    }
}

void AppDelegate::restoreUpdatePresentation() {
    if (deps_.updateDefaults == nullptr) {
        return;
    }
    // A missing value is normal and stays silent. One that cannot be read is logged, and the app
    // goes on with an empty presentation.
    auto stored = readStoredPresentation(*deps_.updateDefaults, deps_.variant.appEnv);
    switch (stored.status) {
    case StoredPresentationRead::Status::absent:
        break;
    case StoredPresentationRead::Status::read:
        updatePresentation_ = std::move(stored.presentation);
        break;
    case StoredPresentationRead::Status::notRead:
        recordUpdatePersistenceFailure("DECODE_FAILED");
        break;
    }
}

void AppDelegate::recordUpdatePersistenceFailure(std::string_view code) {
    clientLog_->record(updatePersistenceFailure(code), newId(), loop_.now());
}

void AppDelegate::installRunnerCallbacks() {
    // The runner is held by this object, so a strong pointer in its callbacks would form a cycle
    // and keep both alive.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    actionRunner_->diagnostics = [weak] {
        auto self = weak.lock();
        return self ? self->diagnosticsReport() : std::string();
    };
    actionRunner_->onDiagnostic = [weak](const ClientDiagnostic& d, const std::string& id) {
        if (auto self = weak.lock()) {
            self->clientLog_->record(d, id, self->loop_.now());
            self->render();
        }
    };
    actionRunner_->onStateChanged = [weak] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        const auto& state = self->actionRunner_->state();
        // Only the failure of the update itself goes to the update presentation. Other actions'
        // failures stay in the run state, from which menuContent makes its rows.
        if (state && self->updateAction_ && state->action == *self->updateAction_) {
            if (const auto* failed = std::get_if<ActionRunState::Failed>(&state->phase)) {
                self->updatePresentation_.launcherFailed(failed->message);
            }
        }
        self->render();
    };
    actionRunner_->onRunFinished = [weak] {
        if (auto self = weak.lock()) {
            self->refresh(PollTrigger::actionFinished);
        }
    };
}

void AppDelegate::applicationWillTerminate() {
    clientLog_->flush(loop_.now());
    actionRunner_->stop();
    refreshTimer_.reset();
    // Cleared together with the timer, since scheduleRefresh reads the two as a pair.
    refreshInterval_.reset();
    stalenessTimer_.reset();
    retryTimer_.reset();
    watchers_.clear();
    launched_ = false;
}

// ---- Scheduler -----------------------------------------------------------

void AppDelegate::refresh(PollTrigger trigger) {
    // Reading a snapshot needs both an idle poll and a source named by the last good answer.
    // Otherwise the request goes to poll, which may drop it, queue it or start the CLI.
    if (pollInFlight_ || !snapshotSource_) {
        poll(trigger, std::nullopt);
        return;
    }
    const auto stamp =
        platform::cliFileStamp(located_ ? std::optional(located_->cliPath) : std::nullopt);
    // The stamp was taken when the CLI last ran. If the file has changed since, for example after
    // an upgrade, the snapshot may stem from the former CLI, so the new one is asked.
    if (stamp != answeredCli_) {
        poll(trigger, SnapshotSkip::cliChanged);
        return;
    }
    // Taken before the file is read, so that the duration logged by draw includes the reading.
    const double startedUptime = loop_.uptime();
    const auto data = platform::snapshotFileData(snapshotSource_->files.snapshot);
    const Instant now = loop_.now();
    const auto requestedAt = platform::modificationTime(snapshotSource_->files.refreshRequest);
    const auto verdict =
        readMenuSnapshot(data ? std::optional<std::string_view>(*data) : std::nullopt,
                         snapshotSource_->identity, requestedAt, now, deps_.isRunning);
    // Each reason for not drawing leads to a poll and is passed along, so the refresh log can tell
    // why the CLI had to run.
    if (const auto* skip = verdict.as<SnapshotRead::Skip>()) {
        poll(trigger, skip->reason);
        return;
    }
    // A verdict that is not a Skip must be a Draw, or this pointer would be null.
    draw(verdict.as<SnapshotRead::Draw>()->snapshot, trigger, now, startedUptime);
}

void AppDelegate::poll(PollTrigger trigger, std::optional<SnapshotSkip> skip) {
    // Only menu openings are held back: one that comes within menuOpenDebounce of the last poll's
    // start is dropped. The three listed reasons override this, as does the absence of any earlier
    // poll.
    if (trigger == PollTrigger::menuOpen && skip != SnapshotSkip::refreshPending &&
        skip != SnapshotSkip::otherIdentity && skip != SnapshotSkip::cliChanged &&
        lastPollStartedAt_ && secondsBetween(*lastPollStartedAt_, loop_.now()) < menuOpenDebounce) {
        return;
    }
    pollNow(trigger, skip);
}

void AppDelegate::pollNow(PollTrigger trigger, std::optional<SnapshotSkip> skip) {
    // One poll runs at a time, and requests made meanwhile shrink to one follow-up carrying the
    // first trigger. If a timer tick and then a directory change arrive during a poll, a single
    // refresh with the timer trigger follows.
    if (pollInFlight_) {
        if (!queuedPollTrigger_) {
            queuedPollTrigger_ = trigger;
        }
        return;
    }
    // These fields describe the poll in flight and are read back in handlePollResult. With one
    // poll at a time they cannot be overwritten before then.
    pollId_ = newId();
    pollTrigger_ = trigger;
    pollSnapshotSkip_ = skip;
    pollInFlight_ = true;
    lastPollStartedAt_ = loop_.now();
    pollStartedUptime_ = loop_.uptime();

    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // The worker may outlast this object, so it takes the loop as a plain pointer and needs the
    // loop to live longer still. Everything else it uses is captured by value, and it reads no
    // members.
    EventLoop* loop = &loop_;
    loop_.runOnWorker(
        [weak, loop, captured = located_, arguments = deps_.variant.menuArguments(),
         pollId = pollId_, generation = updateGeneration_, locateCli = deps_.locateCli,
         runMenu = deps_.runMenu] {
            if (weak.expired()) {
                return;
            }
            std::optional<Located> used;
            // The known CLI is kept while its file is still executable. A full search happens only
            // when there is none yet or it has gone.
            if (captured && platform::isExecutableFile(captured->cliPath)) {
                used = captured;
            } else if (locateCli) {
                used = locateCli();
            }
            // Taken before the run. If the CLI is replaced while it runs, the recorded stamp is
            // the old one, and the next refresh notices the difference.
            auto stamp = platform::cliFileStamp(used ? std::optional(used->cliPath) : std::nullopt);
            std::optional<RunResult> result;
            if (used && runMenu) {
                result = runMenu(*used, MenuRun{arguments, pollId});
            }
            loop->postToMain([weak, used = std::move(used), stamp = std::move(stamp),
                              result = std::move(result), generation] {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                // Set before the result is handled, because handlePayloadText passes the path of
                // this CLI to the update presentation.
                self->located_ = used;
                self->cliLocated_ = used.has_value();
                self->actionRunner_->located = used;
                self->answeredCli_ = stamp;
                self->handlePollResult(result, generation);
            });
        },
        WorkerPriority::utility);
}

void AppDelegate::handlePollResult(const std::optional<RunResult>& result,
                                   std::int64_t generation) {
    // Cleared first, so later refreshes can start a new poll. The snapshot source goes too, and
    // only a readable payload sets it again; after a failed poll the next refresh therefore asks
    // the CLI instead of drawing a file.
    pollInFlight_ = false;
    snapshotSource_.reset();

    ClientDiagnostic diagnostic;
    std::optional<CliRefreshReport> report;
    if (!result) {
        // An empty result means nothing was run. It is logged but not counted as a poll failure,
        // so it starts no retry; the state learns of it through cliLocated_.
        diagnostic = pollDiagnostic(DiagnosticOutcome::missing, "locator", "CLI_NOT_FOUND");
    } else if (const auto* failure = std::get_if<ProcessRunner::Failure>(&*result)) {
        diagnostic = failure->diagnostic;
        recordPollFailure("hearthmill menu couldn't start: " + diagnostic.summary());
    } else {
        const auto& outcome = std::get<ProcessRunner::Outcome>(*result);
        // Tested before the exit code, so a run that was cut off is reported as a timeout whatever
        // code it left.
        if (outcome.timedOut) {
            diagnostic = pollDiagnostic(DiagnosticOutcome::failed, "process", "TIMEOUT");
            recordPollFailure("hearthmill menu didn't answer within 90 seconds");
        } else if (outcome.exitCode != 0) {
            const std::string code = std::to_string(outcome.exitCode);
            // A diagnostic found in the CLI's error output is preferred. Without one, an exit code
            // of 3 becomes domain "exit" with code "3".
            diagnostic = cliFailureDiagnostic(outcome.stderrText, DiagnosticOperation::menuPoll)
                             .value_or(pollDiagnostic(DiagnosticOutcome::failed, "exit", code));
            recordPollFailure("hearthmill menu exited " + code + ": " + diagnostic.summary() +
                              ". Reopen the menu to retry.");
        } else {
            std::tie(diagnostic, report) = handlePayloadText(outcome.stdoutText, generation);
        }
    }

    const Instant now = loop_.now();
    clientLog_->record(diagnostic, pollId_, now);
    // Durations come from uptime and not from the wall clock, so setting the clock during a poll
    // does not distort them.
    const std::int64_t duration = roundedMilliseconds(loop_.uptime() - pollStartedUptime_);
    std::optional<RefreshSnapshot> snapshot;
    if (pollSnapshotSkip_) {
        snapshot = RefreshSnapshot::skippedBecause(*pollSnapshotSkip_);
    }
    clientLog_->recordRefresh(diagnostic, pollId_, pollTrigger_, duration, report, snapshot, now);
    render();

    if (queuedPollTrigger_) {
        // Taken out before posting, so the next poll can queue a trigger of its own. The follow-up
        // is posted so that this answer is dealt with first, and it goes through refresh because
        // the new payload may have named a snapshot that will do.
        const PollTrigger trigger = *queuedPollTrigger_;
        queuedPollTrigger_.reset();
        std::weak_ptr<AppDelegate> weak = weak_from_this();
        loop_.postToMain([weak, trigger] {
            if (auto self = weak.lock()) {
                self->refresh(trigger);
            }
        });
    }
    if (onPollHandled) {
        onPollHandled();
    }
}

// Ends in one of three ways: a readable payload replaces the shown one and clears the failures, a
// contract mismatch is remembered by its number, and unreadable text counts as a failure. The
// older payload is kept in the last two cases.
std::pair<ClientDiagnostic, std::optional<CliRefreshReport>>
AppDelegate::handlePayloadText(const std::string& text, std::int64_t generation) {
    const Instant now = loop_.now();
    const auto decoded = decodeMenuPayload(trimmed(text), now);
    if (const auto* good = decoded.as<MenuDecodeResult::Payload>()) {
        const MenuPayload& p = good->payload;
        // A poll started before an update knows nothing of it. If it left with generation 4 and a
        // click has since made it 5, its payload is still shown but does not touch the update
        // presentation.
        if (generation == updateGeneration_) {
            updatePresentation_.observe(p, located_ ? located_->cliPath : std::string(), now,
                                        allowUpdateFailure());
        }
        clientLog_->setCliVersion(p.cliVersion);
        if (p.desktopDiagnostic) {
            clientLog_->record(*p.desktopDiagnostic, pollId_, now);
        }
        lastPayload_ = p;
        lastSuccessAt_ = now;
        // A snapshot can be checked only against an identity, so files without one are not used.
        if (p.snapshotFiles && p.snapshotIdentity) {
            snapshotSource_ = SnapshotSource{*p.snapshotFiles, *p.snapshotIdentity};
        } else {
            snapshotSource_.reset();
        }
        lastContractMismatch_.reset();
        // Back to zero, so that the next failure counts as the first again and starts a retry.
        consecutivePollFailures_ = 0;
        lastFailureDetail_.reset();
        scheduleRefresh(p.refreshSeconds);
        watchDirectories(p.watchPaths);
        return {pollDiagnostic(DiagnosticOutcome::available, std::nullopt, std::nullopt),
                p.refreshReport};
    }
    if (const auto* mismatch = decoded.as<MenuDecodeResult::ContractMismatch>()) {
        lastContractMismatch_ = mismatch->found;
        // The CLI did answer, so this does not count towards failed polls.
        consecutivePollFailures_ = 0;
        return {
            pollDiagnostic(DiagnosticOutcome::failed, "contract", std::to_string(mismatch->found)),
            std::nullopt};
    }
    // The decoder's reason names payload content: neither shown nor logged.
    recordPollFailure(
        "hearthmill menu answered with something unreadable. Reopen the menu to retry.");
    return {pollDiagnostic(DiagnosticOutcome::failed, "payload", "INVALID_JSON"), std::nullopt};
}

void AppDelegate::recordPollFailure(const std::string& message) {
    consecutivePollFailures_ += 1;
    lastFailureDetail_ = message;
    // Only the first failure in a row starts the one-shot retry. If that fails as well, the count
    // is 2 and the next attempt is left to the ordinary triggers. A retry calls pollNow, past both
    // the snapshot and the debounce.
    if (consecutivePollFailures_ == 1) {
        std::weak_ptr<AppDelegate> weak = weak_from_this();
        retryTimer_ = loop_.startTimer(retryDelay, false, [weak] {
            if (auto self = weak.lock()) {
                self->pollNow(PollTrigger::retry, std::nullopt);
            }
        });
    }
}

// The snapshot counterpart of a readable answer in handlePayloadText: it updates the same fields,
// but uses a fresh id and leaves the poll's own fields alone.
void AppDelegate::draw(const MenuSnapshot& snapshot, PollTrigger trigger, Instant now,
                       double startedUptime) {
    const MenuPayload& p = snapshot.payload;
    updatePresentation_.observe(p, located_ ? located_->cliPath : std::string(), now,
                                allowUpdateFailure());
    clientLog_->setCliVersion(p.cliVersion);
    const std::string refreshId = newId();
    if (p.desktopDiagnostic) {
        clientLog_->record(*p.desktopDiagnostic, refreshId, loop_.now());
    }
    lastPayload_ = p;
    lastSuccessAt_ = now;
    lastContractMismatch_.reset();
    consecutivePollFailures_ = 0;
    lastFailureDetail_.reset();
    scheduleRefresh(p.refreshSeconds);
    watchDirectories(p.watchPaths);

    const auto drawn = std::make_pair(snapshot.stamp.bootId, snapshot.stamp.sequence);
    // The same file may be drawn many times, by timer ticks for instance, but each new pair of
    // boot id and sequence is logged once. Rendering happens either way.
    if (drawnSnapshot_ != drawn) {
        drawnSnapshot_ = drawn;
        // A snapshot written 2.5 seconds ago has an age of 2500. One stamped later than now, as
        // after a clock change, gives 0 and not a negative age.
        const std::int64_t age = std::max<std::int64_t>(
            0, roundedMilliseconds(secondsBetween(snapshot.stamp.writtenAt, now)));
        clientLog_->recordRefresh(
            pollDiagnostic(DiagnosticOutcome::available, std::nullopt, std::nullopt), refreshId,
            trigger, roundedMilliseconds(loop_.uptime() - startedUptime), std::nullopt,
            RefreshSnapshot::drawn(snapshot.stamp.sequence, age), now);
    }
    render();
}

void AppDelegate::requestSnapshotRefresh() {
    if (snapshotSource_) {
        platform::writeOpenRequest(snapshotSource_->files, loop_.now());
    }
}

void AppDelegate::scheduleRefresh(double seconds) {
    // render asks for its period every time, so an unchanged one must leave the timer alone, or
    // frequent renders would keep putting off the next tick.
    if (refreshTimer_ && refreshInterval_ == seconds) {
        return;
    }
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    refreshTimer_ = loop_.startTimer(std::max(seconds, shortestTimerPeriod), true, [weak] {
        if (auto self = weak.lock()) {
            self->refresh(PollTrigger::timer);
        }
    });
    // The requested period is kept, not the raised one. A request for 0 runs at 1 second but
    // stores 0, so the next request for 0 matches and does not restart the timer.
    refreshInterval_ = seconds;
}

void AppDelegate::watchDirectories(const std::vector<std::string>& paths) {
    // An unchanged list keeps its watchers. A directory that cannot be opened is left out below
    // and is tried again only when the list changes.
    if (paths == watchedPaths_) {
        return;
    }
    watchedPaths_ = paths;
    std::vector<std::unique_ptr<DirectoryWatcher>> fresh;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // The views point into paths, which outlives this set.
    std::set<std::string_view> seen;
    for (const auto& path : paths) {
        if (!seen.insert(path).second) {
            continue; // a path listed twice changes once
        }
        auto watcher = DirectoryWatcher::open(loop_, path, [weak] {
            if (auto self = weak.lock()) {
                self->refresh(PollTrigger::directoryChange);
            }
        });
        if (watcher) {
            fresh.push_back(std::move(watcher));
        }
    }
    // The old watchers go only once the new ones exist.
    std::swap(watchers_, fresh);
}

AppMenuState AppDelegate::currentState() const {
    AppStateInputs inputs;
    inputs.cliLocated = cliLocated_;
    inputs.lastPayload = lastPayload_;
    inputs.lastSuccessAt = lastSuccessAt_;
    inputs.contractMismatch = lastContractMismatch_;
    inputs.consecutivePollFailures = consecutivePollFailures_;
    inputs.lastFailureDetail = lastFailureDetail_;
    inputs.launchedAt = launchedAt_;
    inputs.now = loop_.now();
    return appMenuState(inputs);
}

// Passed to the update presentation with each payload; it is false while the runner is still busy
// with an action.
bool AppDelegate::allowUpdateFailure() const {
    const auto& state = actionRunner_->state();
    return !state || !state->isRunning();
}

void AppDelegate::render() {
    // Expired first, so that the comparison, the storing and the icon below all see the same
    // presentation.
    updatePresentation_.expire(loop_.now());
    // A difference here also makes the menu count as changed further down. rebuildMenu then brings
    // the rendered copy level, so one change is stored once.
    if (updatePresentation_ != renderedUpdatePresentation_ && deps_.updateDefaults != nullptr) {
        if (!storePresentation(*deps_.updateDefaults, deps_.variant.appEnv, updatePresentation_)) {
            recordUpdatePersistenceFailure("ENCODE_FAILED");
        }
    }
    // An update in progress sets its own refresh period. Once it is over, the next render returns
    // to the payload's period, or to the default when there is no payload.
    if (updatePresentation_.isInstalling()) {
        scheduleRefresh(installingRefresh);
    } else {
        scheduleRefresh(lastPayload_ ? lastPayload_->refreshSeconds : defaultRefreshSeconds);
    }
    const AppMenuState state = currentState();
    if (deps_.presenter != nullptr) {
        deps_.presenter->renderIcon(
            statusIconState(state, actionRunner_->state(), updateAction_, updatePresentation_));
    }
    // Compares with the values rebuildMenu noted last time; anything new that the menu shows needs
    // a field in both places. A stale payload never counts as unchanged, so each staleness tick
    // draws it again for the current time.
    const bool unchanged =
        clientLog_->writeFailure().has_value() == renderedLoggingFailure_ &&
        renderedState_ == state && actionRunner_->state() == renderedActionState_ &&
        updatePresentation_ == renderedUpdatePresentation_ &&
        loginItemEnabled() == renderedLaunchAtLogin_ && !state.is<AppMenuState::StalePayload>();
    if (!unchanged) {
        rebuildMenu(state);
    }
}

// ---- The menu ------------------------------------------------------------

MenuContent AppDelegate::menuContent(const AppMenuState& state) const {
    std::optional<ActionRunState> runState = actionRunner_->state();
    // A CLI update in progress shows in its own row, not as run rows.
    if (runState && updateAction_ && runState->action == *updateAction_) {
        runState.reset();
    }
    std::vector<MenuItem> runRows = runState ? runState->items() : std::vector<MenuItem>{};

    MenuContent content;
    content.launchAtLogin = loginItemEnabled();
    content.displayName = deps_.variant.displayName();
    content.items = std::move(runRows);

    // States with fixed rows end here. No rows means the state holds a payload, and the access
    // below relies on that.
    if (auto baked = bakedMenuItems(state, loop_.now())) {
        auto list = updatePresentation_.presenting(std::move(*baked));
        if (runState) {
            list = runState->presenting(std::move(list));
        }
        content.items.insert(content.items.end(), list.begin(), list.end());
        content.checking = state.is<AppMenuState::Checking>();
        return content;
    }

    const MenuPayload& payload = state.as<AppMenuState::Payload>()->payload;
    if (clientLog_->writeFailure()) {
        MenuItem::Status row;
        row.mark = StatusMark::problem;
        row.title = "Local diagnostic logging is unavailable";
        row.subtitle = "Use Copy Diagnostics for the error code. Check free disk space and log "
                       "folder permissions.";
        content.items.emplace_back(std::move(row));
    }
    // The update presentation reworks only the main items, while a running action may show in both
    // the main items and More.
    auto list = updatePresentation_.presenting(payload.items);
    auto more = payload.more;
    if (runState) {
        list = runState->presenting(std::move(list));
        more = runState->presenting(std::move(more));
    }
    content.items.insert(content.items.end(), list.begin(), list.end());
    content.more = std::move(more);
    content.checking = false;
    return content;
}

void AppDelegate::rebuildMenu(const AppMenuState& state) {
    MenuContent content = menuContent(state);
    if (deps_.presenter != nullptr) {
        deps_.presenter->showMenu(content);
    }
    shownMenu_ = std::move(content);
    ++menuRebuilds_;
    // Comes before the presentation is copied below, so that what didShowMenu changes does not
    // look like a new change at the next render.
    if (menuIsOpen_) {
        updatePresentation_.didShowMenu();
    }
    renderedLoggingFailure_ = clientLog_->writeFailure().has_value();
    renderedActionState_ = actionRunner_->state();
    renderedUpdatePresentation_ = updatePresentation_;
    renderedState_ = state;
    renderedLaunchAtLogin_ = loginItemEnabled();
}

void AppDelegate::menuWillOpen() {
    menuIsOpen_ = true;
    updatePresentation_.didShowMenu();
    // Must come before refresh, which reads the request file's modification time to judge whether
    // the snapshot is recent enough.
    requestSnapshotRefresh();
    refresh(PollTrigger::menuOpen);
}

void AppDelegate::menuDidClose() {
    menuIsOpen_ = false;
    updatePresentation_.didCloseMenu();
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // The presenter calls this while its menu is still hiding, so the rebuild waits for the next
    // turn of the loop.
    loop_.postToMain([weak] {
        if (auto self = weak.lock()) {
            self->render();
        }
    });
}

// ---- Actions -------------------------------------------------------------

void AppDelegate::perform(const MenuAction& action) {
    const auto* update = action.verb.as<MenuVerb::Update>();
    if (update != nullptr) {
        // An update starts only if it can and nothing else is running. A refused click changes no
        // state and does not reach the runner.
        if (!update->update.canStart()) {
            return;
        }
        if (actionRunner_->state() && actionRunner_->state()->isRunning()) {
            return;
        }
        // All of this is set before the runner starts, because onStateChanged compares the run's
        // action with updateAction_ to recognize the update.
        updateAction_ = action;
        updateGeneration_ += 1;
        updatePresentation_.start(update->update,
                                  lastPayload_ ? lastPayload_->items : std::vector<MenuItem>{},
                                  located_ ? located_->cliPath : std::string(), loop_.now());
    }
    // The CLI may have been found or lost since the last action, so the runner gets the current
    // one each time.
    actionRunner_->located = located_;
    actionRunner_->perform(action);
    if (update != nullptr) {
        // Reopen the menu once this click's tracking has ended, so the update
        // row's progress is seen.
        std::weak_ptr<AppDelegate> weak = weak_from_this();
        loop_.postToMain([weak] {
            auto self = weak.lock();
            if (self && !self->menuIsOpen_ && self->deps_.presenter != nullptr) {
                self->deps_.presenter->openMenu();
            }
        });
    }
}

void AppDelegate::toggleLaunchAtLogin() {
    if (deps_.loginItem.toggle) {
        deps_.loginItem.toggle();
    }
    // render compares the login item's actual state with the shown one, so a toggle that had no
    // effect does not by itself rebuild the menu.
    render();
}

std::string AppDelegate::diagnosticsReport() const {
    DiagnosticsInput input;
    input.appVersion = deps_.appVersion;
    input.appEnv = deps_.variant.appEnv;
    input.system = clientLog_->osVersion();
    // The version is that of the last readable payload and may be older than the failure reported
    // beside it. It stays unset if none has arrived.
    if (lastPayload_) {
        input.cliVersion = lastPayload_->cliVersion;
    }
    input.lastPayloadAt = lastSuccessAt_;
    input.lastFailureDetail = lastFailureDetail_;
    input.clientEvents = clientLog_->supportSummary();
    input.now = loop_.now();
    return diagnosticsText(input);
}

} // namespace hearthmill
