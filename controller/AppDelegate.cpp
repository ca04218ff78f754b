#include "controller/AppDelegate.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>
#include <utility>

#include "core/DiagnosticsReport.hpp"
#include "core/LoginItem.hpp"
#include "core/PollVerdict.hpp"
#include "core/SnapshotReader.hpp"
#include "core/StatusIconState.hpp"

namespace hearthmill {

namespace {

// Milliseconds to the nearest integer, halves away from zero.
std::int64_t roundedMilliseconds(double seconds) {
    // For example, 1.2346 s becomes 1234.6 and then 1235 ms.
    return static_cast<std::int64_t>(std::llround(seconds * 1000.0));
}

} // namespace

// The object must be owned by a shared_ptr, because the callbacks and worker jobs rely on
// weak_from_this.
std::shared_ptr<AppDelegate> AppDelegate::make(Dependencies dependencies) {
    return std::shared_ptr<AppDelegate>(new AppDelegate(std::move(dependencies)));
}

AppDelegate::AppDelegate(Dependencies dependencies)
    : deps_(std::move(dependencies)), loop_(*deps_.loop), clientLog_(std::move(deps_.clientLog)),
      actionRunner_(std::move(deps_.actionRunner)) {
    launchedAt_ = loop_.now();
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
    restoreUpdatePresentation();
    installRunnerCallbacks();
    stalenessTimer_ = loop_.startTimer(stalenessInterval, true,
                                       whileAlive([](AppDelegate& self) { self.stalenessTick(); }));
    scheduleRefresh(defaultRefreshSeconds);
    render();
    pollNow(PollTrigger::launch, std::nullopt);
    // Measured from here: a loop that runs the launch poll in place
    // (--print-menu) has only now come back, however long the CLI took.
    lastStalenessTick_ = loop_.now();
}

// Tries to register the login item until an attempt is remembered in the settings. Without a
// settings store it does nothing, since the attempt could not be remembered.
void AppDelegate::runFirstLaunchLoginItem() {
    UserDefaults* store = deps_.updateDefaults;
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
        // The key is stored only on success, so a failed registration is tried again at the next
        // launch.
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
    auto stored = readStoredPresentation(*deps_.updateDefaults, deps_.variant.appEnv);
    switch (stored.status) {
    case StoredPresentationRead::Status::absent:
        break;
    case StoredPresentationRead::Status::read:
        updatePresentation_ = std::move(stored.presentation);
        updateInherited_ = updatePresentation_.isInstalling();
        break;
    case StoredPresentationRead::Status::notRead:
        recordUpdatePersistenceFailure("DECODE_FAILED");
        break;
    }
}

void AppDelegate::recordUpdatePersistenceFailure(std::string_view code) {
    clientLog_->record(updatePersistenceFailure(code), newId(), loop_.now());
}

// Connects the runner's events to the log, the menu and the next refresh. The callbacks capture
// weak pointers, because the delegate owns the runner and a strong capture would keep both alive
// forever.
void AppDelegate::installRunnerCallbacks() {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    actionRunner_->diagnostics = [weak] {
        auto self = weak.lock();
        return self ? self->diagnosticsReport() : std::string();
    };
    actionRunner_->onDiagnostic = [weak](const ClientDiagnostic& d, const std::string& id) {
        if (auto self = weak.lock()) {
            self->clientLog_->record(d, id, self->loop_.now());
            // Recording can change whether the log reports a write failure, which is one of the
            // facts the menu shows.
            self->render();
        }
    };
    actionRunner_->onStateChanged = whileAlive([](AppDelegate& self) {
        const auto& state = self.actionRunner_->state();
        // Compares with the action that started the update, so another command's failure does not
        // mark the update as failed.
        if (state && self.updateAction_ && state->action == *self.updateAction_) {
            if (const auto* failed = std::get_if<ActionRunState::Failed>(&state->phase)) {
                self.updatePresentation_.launcherFailed(failed->message);
            }
        }
        self.render();
    });
    // A finished command may have changed what the CLI reports, so the menu is refreshed whether
    // it succeeded or failed.
    actionRunner_->onRunFinished =
        whileAlive([](AppDelegate& self) { self.refresh(PollTrigger::actionFinished); });
}

void AppDelegate::applicationWillTerminate() {
    clientLog_->flush(loop_.now());
    // A poll's child must not outlive the app: it is stopped alongside the
    // runner and waited for only briefly (it is killed 0.2 s after SIGTERM).
    if (pollInFlight_ && pollStop_) {
        pollStop_();
    }
    actionRunner_->stop();
    if (pollInFlight_ && pollDone_) {
        pollDone_->waitFor(pollStopWait);
    }
    refreshTimer_.reset();
    refreshInterval_.reset();
    stalenessTimer_.reset();
    retryTimers_.clear();
    releaseTimer_.reset();
    watchers_.clear();
}

void AppDelegate::stalenessTick() {
    const Instant now = loop_.now();
    if (lastStalenessTick_ &&
        secondsBetween(*lastStalenessTick_, now) > stalenessInterval + resumeJumpSlack) {
        resumed(sleptAt_.value_or(*lastStalenessTick_));
    }
    lastStalenessTick_ = now;
    render();
}

void AppDelegate::machineWillSleep() {
    sleptAt_ = loop_.now();
}

void AppDelegate::machineDidWake() {
    // No sleep announced since the last resume: the staleness timer has
    // already seen this one. Taking it again would judge the payload at the
    // wake, hours old, and queue a second refresh behind the first.
    if (sleptAt_) {
        resumed(*sleptAt_);
    }
}

void AppDelegate::resumed(Instant slept) {
    sleptAt_.reset();
    // The next tick measures from here, so one resume refreshes once.
    lastStalenessTick_ = loop_.now();
    holdFreshAfterResume_ = lastPayload_ && lastSuccessAt_ &&
                            payloadIsFresh(*lastSuccessAt_, lastPayload_->refreshSeconds, slept);
    refresh(PollTrigger::timer);
    render();
}

// ---- Scheduler -----------------------------------------------------------

void AppDelegate::refresh(PollTrigger trigger) {
    if (pollInFlight_ || !snapshotSource_) {
        poll(trigger, std::nullopt);
        return;
    }
    if (cliStamp(located_) != answeredCli_) {
        poll(trigger, SnapshotSkip::cliChanged);
        return;
    }
    const auto& platform = deps_.platform;
    const double startedUptime = loop_.uptime();
    const auto data = platform.readSnapshot ? platform.readSnapshot(snapshotSource_->files.snapshot)
                                            : std::nullopt;
    const Instant now = loop_.now();
    const auto requestedAt = platform.modifiedTime
                                 ? platform.modifiedTime(snapshotSource_->files.refreshRequest)
                                 : std::nullopt;
    const auto isRunning = [&platform](std::int32_t pid) {
        return platform.isRunning && platform.isRunning(pid);
    };
    auto verdict =
        readMenuSnapshot(data ? std::optional<std::string_view>(*data) : std::nullopt,
                         snapshotSource_->identity, requestedAt, now, isRunning, maxItemsPerLevel);
    if (const auto* skip = verdict.as<SnapshotRead::Skip>()) {
        poll(trigger, skip->reason);
        return;
    }
    draw(std::move(std::get<SnapshotRead::Draw>(verdict.value).snapshot), trigger, now,
         startedUptime);
}

std::optional<std::string> AppDelegate::cliStamp(const std::optional<Located>& located) const {
    if (!deps_.platform.cliFileStamp) {
        return std::nullopt;
    }
    return deps_.platform.cliFileStamp(located ? std::optional(located->cliPath) : std::nullopt);
}

bool AppDelegate::pollStartedRecently() const {
    if (!lastPollStartedAt_) {
        return false;
    }
    // A start ahead of the clock means the clock was set back: without this,
    // every menu open would be dropped until the clock caught up again.
    const double since = secondsBetween(*lastPollStartedAt_, loop_.now());
    return since >= 0 && since < menuOpenDebounce;
}

void AppDelegate::poll(PollTrigger trigger, std::optional<SnapshotSkip> skip) {
    if (trigger == PollTrigger::menuOpen && skip != SnapshotSkip::refreshPending &&
        skip != SnapshotSkip::otherIdentity && skip != SnapshotSkip::cliChanged &&
        pollStartedRecently()) {
        return;
    }
    pollNow(trigger, skip);
}

void AppDelegate::pollNow(PollTrigger trigger, std::optional<SnapshotSkip> skip) {
    if (pollInFlight_) {
        // One poll runs at a time and only the first trigger is remembered. If a timer and then a
        // directory change arrive during a poll, the timer is replayed once and covers both.
        if (!queuedPollTrigger_) {
            queuedPollTrigger_ = trigger;
        }
        return;
    }
    // The id, trigger and skip reason describe this poll until its result is handled, when they go
    // into the log.
    pollId_ = newId();
    pollTrigger_ = trigger;
    pollSnapshotSkip_ = skip;
    pollInFlight_ = true;
    lastPollStartedAt_ = loop_.now();
    pollStartedUptime_ = loop_.uptime();
    CliRun run = deps_.platform.prepareMenu
                     ? deps_.platform.prepareMenu(MenuRun{deps_.variant.menuArguments(), pollId_})
                     : CliRun{};
    pollStop_ = run.stop;
    pollDone_ = std::make_shared<Completion>();
    // The current update generation travels with the job, so the result can show whether an update
    // began in the meantime.
    startPollJob(std::move(run), updateGeneration_);
}

// Locates the CLI, runs it off the main thread and posts everything learned back in one step. The
// worker touches copies, not members, so the delegate can change or vanish meanwhile.
void AppDelegate::startPollJob(CliRun run, std::int64_t generation) {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    loop_.runOnWorker(
        [weak, loop = &loop_, captured = located_, run = std::move(run), generation,
         done = pollDone_, platform = deps_.platform] {
            if (weak.expired()) {
                // Signalled on the early exit as well, or a quit waiting for this poll would sit
                // out its whole timeout.
                done->signal();
                return;
            }
            std::optional<Located> used;
            // Reuses the known CLI while it is still executable; a search is needed when it is
            // gone or was never found.
            if (captured && platform.isExecutable && platform.isExecutable(captured->cliPath)) {
                used = captured;
            } else if (platform.locateCli) {
                used = platform.locateCli();
            }
            // Taken before the run. If the CLI is replaced while it runs, the older stamp no
            // longer matches and the next refresh polls again.
            auto stamp =
                platform.cliFileStamp
                    ? platform.cliFileStamp(used ? std::optional(used->cliPath) : std::nullopt)
                    : std::nullopt;
            // Stays empty when no CLI was found or there is nothing to run; judgePoll receives
            // that as its own case.
            std::optional<CommandResult> result;
            if (used && run.run) {
                result = run.run(*used);
            }
            loop->postToMain([weak, used = std::move(used), stamp = std::move(stamp),
                              result = std::move(result), generation] {
                if (auto self = weak.lock()) {
                    self->located_ = used;
                    self->cliLocated_ = used.has_value();
                    // The runner is given the same CLI, so commands and click reports use the one
                    // this poll found.
                    self->actionRunner_->located = used;
                    self->answeredCli_ = stamp;
                    self->handlePollResult(result, generation);
                }
            });
            // Only after the post: a quit waiting on this may tear the loop down.
            done->signal();
        },
        WorkerPriority::utility);
}

void AppDelegate::handlePollResult(const std::optional<CommandResult>& result,
                                   std::int64_t generation) {
    pollInFlight_ = false;
    holdFreshAfterResume_ = false;
    pollStop_ = nullptr;
    pollDone_.reset();
    snapshotSource_.reset();

    const Instant now = loop_.now();
    // Rows past what a level shows are only counted (keepOnlyShowable).
    PollVerdict verdict = judgePoll(result, now, maxItemsPerLevel);
    std::optional<CliRefreshReport> report;
    if (auto* answered = std::get_if<PollVerdict::Answered>(&verdict.value)) {
        MenuPayload& p = answered->payload;
        if (p.snapshotFiles && p.snapshotIdentity) {
            snapshotSource_ = SnapshotSource{*p.snapshotFiles, *p.snapshotIdentity};
        }
        report = p.refreshReport;
        // A poll that started before a CLI update began says nothing about it.
        adoptPayload(std::move(p), now, pollId_, generation == updateGeneration_);
    } else if (const auto* mismatch = verdict.as<PollVerdict::ContractMismatch>()) {
        lastContractMismatch_ = mismatch->found;
        consecutivePollFailures_ = 0;
    } else if (const auto* failed = verdict.as<PollVerdict::Failed>()) {
        recordPollFailure(failed->message);
    }

    clientLog_->record(verdict.diagnostic, pollId_, now);
    const std::int64_t duration = roundedMilliseconds(loop_.uptime() - pollStartedUptime_);
    std::optional<RefreshSnapshot> snapshot;
    if (pollSnapshotSkip_) {
        snapshot = RefreshSnapshot::skippedBecause(*pollSnapshotSkip_);
    }
    clientLog_->recordRefresh(verdict.diagnostic, pollId_, pollTrigger_, duration, report, snapshot,
                              now);
    render();
    openingRefreshIn();
    replayQueuedTrigger();
    if (onPollHandled) {
        onPollHandled();
    }
}

void AppDelegate::replayQueuedTrigger() {
    if (!queuedPollTrigger_) {
        return;
    }
    const PollTrigger trigger = *queuedPollTrigger_;
    queuedPollTrigger_.reset();
    // Posted rather than called, so the current result is fully handled first. It goes through
    // refresh and may be met from the new snapshot without another CLI run.
    loop_.postToMain(whileAlive([trigger](AppDelegate& self) { self.refresh(trigger); }));
}

// A good payload, from the CLI or from its snapshot.
void AppDelegate::adoptPayload(MenuPayload p, Instant now, const std::string& refreshId,
                               bool observeUpdate) {
    if (observeUpdate) {
        const std::string cliPath = located_ ? located_->cliPath : std::string();
        updatePresentation_.observe(p, cliPath, now, allowUpdateFailure());
        if (updateInherited_) {
            updatePresentation_.endIfOfferedAgain(p, cliPath);
        }
    }
    clientLog_->setCliVersion(p.cliVersion);
    if (p.desktopDiagnostic) {
        clientLog_->record(*p.desktopDiagnostic, refreshId, loop_.now());
    }
    lastSuccessAt_ = now;
    lastSuccessUptime_ = loop_.uptime();
    lastContractMismatch_.reset();
    consecutivePollFailures_ = 0;
    lastFailureDetail_.reset();
    scheduleRefresh(p.refreshSeconds);
    watchDirectories(p.watchPaths);
    releaseAfterRender_ =
        !lastPayload_ ||
        p.items.size() + p.itemsLeftOut + p.more.size() + p.moreLeftOut >= largePayloadItems;
    keepOnlyShowable(p);
    lastPayload_ = std::make_shared<const MenuPayload>(std::move(p));
}

void AppDelegate::recordPollFailure(const std::string& message) {
    consecutivePollFailures_ += 1;
    lastFailureDetail_ = message;
    // The first failure starts a retry timer; the second and later ones only raise the count and
    // replace the message.
    if (consecutivePollFailures_ != 1) {
        return;
    }
    // One retry per streak; an earlier streak's retry still fires, so timers
    // are kept until they do.
    std::erase_if(retryTimers_, [](const auto& timer) { return timer.second->fired; });
    auto fired = std::make_shared<RetryState>();
    auto timer = loop_.startTimer(retryDelay, false, whileAlive([fired](AppDelegate& self) {
                                      // Marks the timer as spent; it is erased when a later streak
                                      // begins, not from inside its own callback.
                                      fired->fired = true;
                                      self.pollNow(PollTrigger::retry, std::nullopt);
                                  }));
    retryTimers_.emplace_back(std::move(timer), std::move(fired));
}

void AppDelegate::draw(MenuSnapshot snapshot, PollTrigger trigger, Instant now,
                       double startedUptime) {
    holdFreshAfterResume_ = false;
    const std::string refreshId = newId();
    // A snapshot has no generation to check against.
    adoptPayload(std::move(snapshot.payload), now, refreshId, true);
    const auto drawn = std::make_pair(snapshot.stamp.bootId, snapshot.stamp.sequence);
    if (drawnSnapshot_ != drawn) {
        drawnSnapshot_ = drawn;
        const std::int64_t age = std::max<std::int64_t>(
            0, roundedMilliseconds(secondsBetween(snapshot.stamp.writtenAt, now)));
        clientLog_->recordRefresh(
            ClientDiagnostic::of(DiagnosticOperation::menuPoll, DiagnosticOutcome::available),
            refreshId, trigger, roundedMilliseconds(loop_.uptime() - startedUptime), std::nullopt,
            RefreshSnapshot::drawn(snapshot.stamp.sequence, age), now);
    }
    render();
    openingRefreshIn();
}

bool AppDelegate::requestSnapshotRefresh() {
    return snapshotSource_ && deps_.platform.writeOpenRequest &&
           deps_.platform.writeOpenRequest(snapshotSource_->files, loop_.now());
}

void AppDelegate::openingRefreshIn() {
    for (auto& refreshed : std::exchange(awaitingOpeningRefresh_, {})) {
        refreshed();
    }
}

void AppDelegate::scheduleRefresh(double seconds) {
    // settle calls this on every render. Restarting an unchanged timer each time would keep
    // pushing its next firing back.
    if (refreshTimer_ && refreshInterval_ == seconds) {
        return;
    }
    refreshTimer_ =
        loop_.startTimer(boundedRefreshSeconds(seconds), true,
                         whileAlive([](AppDelegate& self) { self.refresh(PollTrigger::timer); }));
    // Keeps the requested value, not the bounded one, so repeating an out-of-range request still
    // matches above.
    refreshInterval_ = seconds;
}

void AppDelegate::watchDirectories(const std::vector<std::string>& paths) {
    // A path that could not be watched, or whose directory went away (the
    // CLI may remove its state folder and make it again), is tried again.
    if (paths == watchedPaths_ && watchesComplete_ &&
        std::all_of(watchers_.begin(), watchers_.end(),
                    [](const auto& watcher) { return watcher->active(); })) {
        return;
    }
    watchedPaths_ = paths;
    std::vector<std::unique_ptr<DirectoryWatcher>> fresh;
    std::set<std::string_view> seen;
    for (const auto& path : paths) {
        if (!seen.insert(path).second) {
            continue; // a path listed twice changes once
        }
        auto watcher = DirectoryWatcher::open(loop_, path, whileAlive([](AppDelegate& self) {
                                                  self.refresh(PollTrigger::directoryChange);
                                              }));
        if (watcher) {
            fresh.push_back(std::move(watcher));
        }
    }
    watchesComplete_ = fresh.size() == seen.size();
    // The old watchers go only once the new ones exist.
    std::swap(watchers_, fresh);
}

AppMenuState AppDelegate::currentState() const {
    AppStateInputs inputs;
    inputs.cliLocated = cliLocated_;
    if (lastPayload_) {
        inputs.lastPayload = SharedPayload(lastPayload_);
    }
    inputs.lastSuccessAt = lastSuccessAt_;
    inputs.now = loop_.now();
    // The clock set back puts the last answer in the future, where it would
    // count as fresh until the clock caught up: its age is then the uptime
    // gone by since.
    if (lastSuccessAt_ && lastSuccessUptime_ && inputs.now < *lastSuccessAt_) {
        inputs.lastSuccessAt = addingSeconds(inputs.now, *lastSuccessUptime_ - loop_.uptime());
    }
    inputs.contractMismatch = lastContractMismatch_;
    inputs.consecutivePollFailures = consecutivePollFailures_;
    inputs.lastFailureDetail = lastFailureDetail_;
    inputs.launchedAt = launchedAt_;
    AppMenuState state = appMenuState(inputs);
    // Asleep, nobody could have answered: judged on the wall clock alone, a
    // night's sleep would read as a silent CLI until the resume's refresh ends.
    if (holdFreshAfterResume_ && state.is<AppMenuState::StalePayload>()) {
        return AppMenuState::Payload{SharedPayload(lastPayload_)};
    }
    return state;
}

// While the runner is busy the update command itself may still be working, so a payload observed
// then is not allowed to declare it failed.
bool AppDelegate::allowUpdateFailure() const {
    const auto& state = actionRunner_->state();
    return !state || !state->isRunning();
}

// ---- Drawing -------------------------------------------------------------

void AppDelegate::render() {
    present(settle());
    if (releaseAfterRender_) {
        releaseAfterRender_ = false;
        // Large payloads coming faster than this would each fault in again
        // what the last release handed back: the one that waits goes once
        // they slow down.
        const double since = lastRelease_ ? loop_.uptime() - *lastRelease_ : releaseInterval;
        if (since >= releaseInterval) {
            releaseFreedMemory();
        } else if (!releaseTimer_) {
            releaseTimer_ =
                loop_.startTimer(releaseInterval - since, false,
                                 whileAlive([](AppDelegate& self) { self.releaseFreedMemory(); }));
        }
    }
}

void AppDelegate::releaseFreedMemory() {
    releaseTimer_.reset();
    lastRelease_ = loop_.uptime();
    if (deps_.platform.releaseFreedMemory) {
        deps_.platform.releaseFreedMemory();
    }
}

// Combines a menu state with the other facts that affect the drawing. Comparing two of these
// values is how present detects a change.
MenuFacts AppDelegate::shownMenuFor(const AppMenuState& state) const {
    return MenuFacts{state,
                     actionRunner_->state(),
                     updateAction_,
                     updatePresentation_,
                     clientLog_->writeFailure().has_value(),
                     loginItemEnabled()};
}

MenuFacts AppDelegate::settle() {
    updatePresentation_.expire(loop_.now());
    static const CliUpdatePresentation none;
    const CliUpdatePresentation& shownPresentation =
        shownMenu_ ? shownMenu_->updatePresentation : none;
    if (updatePresentation_ != shownPresentation && deps_.updateDefaults != nullptr) {
        if (!storePresentation(*deps_.updateDefaults, deps_.variant.appEnv, updatePresentation_)) {
            recordUpdatePersistenceFailure("ENCODE_FAILED");
        }
    }
    if (updatePresentation_.isInstalling()) {
        scheduleRefresh(installingRefresh);
    } else {
        scheduleRefresh(lastPayload_ ? lastPayload_->refreshSeconds : defaultRefreshSeconds);
    }
    return shownMenuFor(currentState());
}

void AppDelegate::present(MenuFacts next, bool always) {
    if (deps_.presenter != nullptr) {
        deps_.presenter->renderIcon(
            statusIconState(next.state, next.actionState, updateAction_, next.updatePresentation));
    }
    // A stale payload's text counts the time since the last answer.
    if (!always && shownMenu_ == next && !next.state.is<AppMenuState::StalePayload>()) {
        return;
    }
    // Laid out only for a presenter to show (--print-menu has none), and
    // only once its menu is seen; the facts and the time are this render's.
    if (deps_.presenter != nullptr) {
        deps_.presenter->showMenuWhenSeen(
            [facts = next, name = deps_.variant.displayName(), now = loop_.now()] {
                return layoutMenu(menuContentFor(facts, name, now));
            });
    }
    ++menuRebuilds_;
    if (menuIsOpen_) {
        updatePresentation_.didShowMenu();
    }
    // Nothing else moves while the menu is handed over; the facts are not
    // gathered again (the login item's status is a file lookup).
    next.updatePresentation = updatePresentation_;
    shownMenu_ = std::move(next);
}

// ---- The menu ------------------------------------------------------------

MenuLayout AppDelegate::menuLayout(const AppMenuState& state) const {
    // Lays out a given state without drawing it or recording it as shown.
    return layoutMenu(
        menuContentFor(shownMenuFor(state), deps_.variant.displayName(), loop_.now()));
}

// Unlike menuAboutToShow, this marks the menu as open and its update progress as seen, besides
// asking for fresh data.
void AppDelegate::menuWillOpen() {
    menuIsOpen_ = true;
    updatePresentation_.didShowMenu();
    requestSnapshotRefresh();
    refresh(PollTrigger::menuOpen);
}

void AppDelegate::menuAboutToShow(std::function<void()> refreshed) {
    if (!menuIsOpen_) {
        // Some hosts (libdbusmenu-gtk's) show their menu without saying that
        // it opened or closed: an update outcome shown at an earlier showing
        // has been seen and closed since, and the one shown now is seen. Drawn
        // again as a close draws it: the showing's own refresh may not run.
        updatePresentation_.didCloseMenu();
        updatePresentation_.didShowMenu();
        loop_.postToMain(whileAlive([](AppDelegate& self) { self.render(); }));
    }
    const bool asked = requestSnapshotRefresh();
    refresh(PollTrigger::menuOpen);
    if (!refreshed) {
        return;
    }
    if (pollInFlight_ || asked) {
        awaitingOpeningRefresh_.push_back(std::move(refreshed));
        return;
    }
    refreshed();
}

void AppDelegate::menuDidClose() {
    menuIsOpen_ = false;
    updatePresentation_.didCloseMenu();
    // Posted, so the redraw happens after the close event has been handled.
    loop_.postToMain(whileAlive([](AppDelegate& self) { self.render(); }));
}

// ---- Actions -------------------------------------------------------------

void AppDelegate::perform(const MenuAction& action) {
    const auto* update = action.verb.as<MenuVerb::Update>();
    if (update != nullptr) {
        if (!update->update->canStart()) {
            return;
        }
        if (actionRunner_->state() && actionRunner_->state()->isRunning()) {
            return;
        }
        updateAction_ = action;
        updateGeneration_ += 1;
        updateInherited_ = false;
        static const std::vector<MenuItem> noItems;
        updatePresentation_.start(*update->update, lastPayload_ ? lastPayload_->items : noItems,
                                  located_ ? located_->cliPath : std::string(), loop_.now());
    }
    actionRunner_->located = located_;
    actionRunner_->perform(action);
    if (update != nullptr) {
        // Reopen the menu once this click's tracking has ended, so the update
        // row's progress is seen.
        loop_.postToMain(whileAlive([](AppDelegate& self) {
            if (!self.menuIsOpen_ && self.deps_.presenter != nullptr) {
                self.deps_.presenter->openMenu();
            }
        }));
    }
}

void AppDelegate::toggleLaunchAtLogin() {
    if (deps_.loginItem.toggle) {
        deps_.loginItem.toggle();
    }
    // The menu flipped the entry's tick when it was chosen; whether the
    // toggle worked or not, the entry shows the login item as it now is.
    present(settle(), true);
}

// Builds the support text from the last payload, the last failure and the log. The runner reaches
// it through its diagnostics callback when the user copies diagnostics; before the first payload
// the CLI version is left unset.
std::string AppDelegate::diagnosticsReport() const {
    DiagnosticsInput input;
    input.appVersion = deps_.appVersion;
    input.appEnv = deps_.variant.appEnv;
    input.system = clientLog_->osVersion();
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
