#pragma once

// The application controller and main loop: polls the CLI or draws its
// snapshot on timers, directory changes, menu opens and finished actions;
// keeps the answers; recomputes the state; lays the menu out once and hands
// the layout to the presenter; performs menu actions. It reaches time,
// threads, timers and watchers only through the EventLoop, and the CLI,
// files and processes only through the injected ControllerPlatform. Main
// thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/ActionRunner.hpp"
#include "controller/Completion.hpp"
#include "controller/ControllerPlatform.hpp"
#include "controller/EventLoop.hpp"
#include "controller/MenuContent.hpp"
#include "controller/MenuContentChoice.hpp"
#include "controller/MenuLayout.hpp"
#include "controller/MenuPresenter.hpp"
#include "core/AppState.hpp"
#include "core/CliLocator.hpp"
#include "core/CliUpdatePresentation.hpp"
#include "core/ClientLog.hpp"
#include "core/MenuSnapshot.hpp"
#include "core/SnapshotSkip.hpp"
#include "core/UserDefaults.hpp"
#include "core/Variant.hpp"

namespace hearthmill {

// The login item as the controller sees it.
struct LoginItemOperations {
    std::function<bool()> isEnabled;
    std::function<bool()> registerItem;
    std::function<void()> toggle;
    // Where the app runs from, for the first-launch decision.
    std::string bundlePath;
};

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
  public:
    using Located = CliLocator::Located;

    static constexpr double pollTimeout = 90;
    static constexpr double retryDelay = 5;
    static constexpr double menuOpenDebounce = 5;
    static constexpr double stalenessInterval = 15;
    // The staleness timer runs on the monotonic clock, which stops while the
    // machine sleeps; a wall-clock step this much beyond its period between
    // two ticks counts as a resume.
    static constexpr double resumeJumpSlack = 30;
    static constexpr double installingRefresh = 5;
    // From this many items a payload's decoding leaves megabytes freed but
    // resident; they are handed back after it is shown.
    static constexpr std::size_t largePayloadItems = 1000;
    // Freed memory goes back at most this often (seconds of uptime). Below
    // the one second between a snapshot writer's payloads: at exactly their
    // period, the release that waits kept a fixed lag behind each payload
    // and the freed heap stayed resident for most of every second.
    static constexpr double releaseInterval = 0.5;
    // At quit, how long the in-flight poll's worker is waited for. It ends
    // within the runner's kill delay unless the machine is very busy; a worker
    // still running while the process tears down would post into a gone loop.
    static constexpr double pollStopWait = 3.0;

    struct Dependencies {
        EventLoop* loop = nullptr;
        Variant variant;
        std::string appVersion;
        std::unique_ptr<ClientLog> clientLog;
        UserDefaults* updateDefaults = nullptr; // none: nothing is stored
        std::shared_ptr<ActionRunner> actionRunner;
        ControllerPlatform platform;
        std::function<std::string()> newId;
        LoginItemOperations loginItem;
        MenuPresenter* presenter = nullptr;
    };

    static std::shared_ptr<AppDelegate> make(Dependencies dependencies);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Lifecycle.
    void applicationDidFinishLaunching(bool registerLoginItem = true);
    void applicationWillTerminate();

    // Suspend and resume, from the session's sleep signal where there is one
    // (the staleness timer notices a resume without it, and may notice it
    // before the signal comes). On waking, a refresh runs at once as a timer
    // trigger would; a payload that was fresh when the machine went to sleep
    // counts as fresh until that refresh answers or fails.
    void machineWillSleep();
    void machineDidWake();

    // Scheduler.
    void refresh(PollTrigger trigger);
    void poll(PollTrigger trigger, std::optional<SnapshotSkip> skip);
    void pollNow(PollTrigger trigger, std::optional<SnapshotSkip> skip);
    void scheduleRefresh(double seconds);
    void watchDirectories(const std::vector<std::string>& paths);
    AppMenuState currentState() const;
    void render();

    // The status menu's notifications.
    void menuWillOpen();
    void menuDidClose();
    // A host is about to show its own rendering of the menu but will not say
    // when it closes: the opening refresh runs, and the menu does not count
    // as open. `refreshed` is called once that refresh is in: at once when
    // it drew the snapshot or was debounced, else when the poll it started
    // or waits for has been handled, or the CLI has answered the open
    // request with a new snapshot.
    void menuAboutToShow(std::function<void()> refreshed = {});

    // Actions from the menu.
    void perform(const MenuAction& action);
    // The "Launch at Login" entry.
    void toggleLaunchAtLogin();

    // The menu's layout for a state (without showing it).
    MenuLayout menuLayout(const AppMenuState& state) const;

    // Called after every finished poll has been handled (tests, --print-menu).
    std::function<void()> onPollHandled;

    // Read-only views of the poll state.
    bool pollInFlight() const { return pollInFlight_; }
    std::optional<PollTrigger> queuedPollTrigger() const { return queuedPollTrigger_; }
    const std::shared_ptr<const MenuPayload>& lastPayload() const { return lastPayload_; }
    std::optional<Instant> lastSuccessAt() const { return lastSuccessAt_; }
    std::int64_t consecutivePollFailures() const { return consecutivePollFailures_; }
    const std::optional<std::string>& lastFailureDetail() const { return lastFailureDetail_; }
    std::optional<bool> cliLocated() const { return cliLocated_; }
    bool hasSnapshotSource() const { return snapshotSource_.has_value(); }
    const CliUpdatePresentation& updatePresentation() const { return updatePresentation_; }
    std::optional<double> refreshInterval() const { return refreshInterval_; }
    std::size_t watcherCount() const { return watchers_.size(); }
    bool menuIsOpen() const { return menuIsOpen_; }
    const std::string& pollId() const { return pollId_; }
    ActionRunner& actionRunner() { return *actionRunner_; }
    int menuRebuilds() const { return menuRebuilds_; }

  private:
    void stalenessTick();
    // A resume seen, from a sleep that began at `slept`.
    void resumed(Instant slept);
    explicit AppDelegate(Dependencies dependencies);

    struct SnapshotSource {
        SnapshotFiles files;
        SnapshotIdentity identity;
    };
    struct RetryState {
        bool fired = false;
    };

    // A callback that runs `f` on this controller while it exists.
    template <class F> Task whileAlive(F f) {
        return [weak = weak_from_this(), f = std::move(f)] {
            if (auto self = weak.lock()) {
                f(*self);
            }
        };
    }

    void runFirstLaunchLoginItem();
    void restoreUpdatePresentation();
    void installRunnerCallbacks();
    std::optional<std::string> cliStamp(const std::optional<Located>& located) const;
    // Within the menu-open debounce of the last poll's start.
    bool pollStartedRecently() const;
    void startPollJob(CliRun run, std::int64_t generation);
    void handlePollResult(const std::optional<CommandResult>& result, std::int64_t generation);
    void replayQueuedTrigger();
    void adoptPayload(MenuPayload payload, Instant now, const std::string& refreshId,
                      bool observeUpdate);
    void recordPollFailure(const std::string& message);
    void draw(MenuSnapshot snapshot, PollTrigger trigger, Instant now, double startedUptime);
    // Whether the request was written.
    bool requestSnapshotRefresh();
    // Calls what waits for the opening refresh.
    void openingRefreshIn();
    // render(): first settle what is to be shown, then show it.
    MenuFacts settle();
    // `always`: hand the menu over even when nothing it shows changed.
    void present(MenuFacts next, bool always = false);
    MenuFacts shownMenuFor(const AppMenuState& state) const;
    void recordUpdatePersistenceFailure(std::string_view code);
    void releaseFreedMemory();
    bool allowUpdateFailure() const;
    bool loginItemEnabled() const;
    std::string diagnosticsReport() const;
    std::string newId() const;

    Dependencies deps_;
    EventLoop& loop_;
    std::unique_ptr<ClientLog> clientLog_;
    std::shared_ptr<ActionRunner> actionRunner_;
    Instant launchedAt_;

    std::string pollId_;
    PollTrigger pollTrigger_ = PollTrigger::launch;
    double pollStartedUptime_ = 0;
    std::optional<SnapshotSkip> pollSnapshotSkip_;
    bool pollInFlight_ = false;
    std::optional<PollTrigger> queuedPollTrigger_;
    std::optional<Instant> lastPollStartedAt_;
    // Stops the poll's CLI run (at quit).
    std::function<void()> pollStop_;
    std::shared_ptr<Completion> pollDone_;

    std::optional<Located> located_;
    std::optional<bool> cliLocated_;
    std::optional<std::string> answeredCli_;
    // Shared with the menu state and what is shown; replaced, never changed.
    std::shared_ptr<const MenuPayload> lastPayload_;
    // The first payload, or a large one, came in: once it is shown, freed
    // memory goes back (what starting up or the decoding let go of).
    bool releaseAfterRender_ = false;
    std::optional<double> lastRelease_;
    // A release that waits for the interval to pass.
    std::unique_ptr<TimerHandle> releaseTimer_;
    std::optional<Instant> lastSuccessAt_;
    std::optional<double> lastSuccessUptime_;
    std::optional<std::int64_t> lastContractMismatch_;
    std::int64_t consecutivePollFailures_ = 0;
    std::optional<std::string> lastFailureDetail_;
    std::optional<SnapshotSource> snapshotSource_;
    std::optional<std::pair<std::string, std::int64_t>> drawnSnapshot_;

    std::unique_ptr<TimerHandle> refreshTimer_;
    std::optional<double> refreshInterval_;
    std::unique_ptr<TimerHandle> stalenessTimer_;
    std::optional<Instant> lastStalenessTick_;
    std::optional<Instant> sleptAt_;
    bool holdFreshAfterResume_ = false;
    std::vector<std::pair<std::unique_ptr<TimerHandle>, std::shared_ptr<RetryState>>> retryTimers_;
    std::vector<std::unique_ptr<DirectoryWatcher>> watchers_;
    std::vector<std::string> watchedPaths_;
    bool watchesComplete_ = false; // every distinct path of watchedPaths_ got a watcher

    // What the menu on screen was built from.
    std::optional<MenuFacts> shownMenu_;
    int menuRebuilds_ = 0;

    CliUpdatePresentation updatePresentation_;
    std::optional<MenuAction> updateAction_;
    std::int64_t updateGeneration_ = 0;
    // The presentation was read back installing: its command ran in an
    // earlier run of the app.
    bool updateInherited_ = false;
    bool menuIsOpen_ = false;
    std::vector<std::function<void()>> awaitingOpeningRefresh_;
};

} // namespace hearthmill
