#pragma once

// The application controller and main loop: polls the CLI or draws its
// snapshot on timers, directory changes, menu opens and finished actions;
// judges and keeps the answers; recomputes the state; hands the menu content
// to the presenter; performs menu actions. It reaches time, threads, timers
// and watchers only through the EventLoop, and the CLI only through the
// injected locateCli / runMenu / isRunning. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ActionRunner.hpp"
#include "AppState.hpp"
#include "CliLocator.hpp"
#include "CliUpdatePresentation.hpp"
#include "ClientLog.hpp"
#include "EventLoop.hpp"
#include "MenuContent.hpp"
#include "MenuSnapshot.hpp"
#include "ProcessRunner.hpp"
#include "SnapshotSkip.hpp"
#include "UserDefaults.hpp"
#include "Variant.hpp"

namespace hearthmill {

// What one poll asks the CLI to do.
struct MenuRun {
    std::vector<std::string> arguments;
    std::string refreshId;
};

inline constexpr const char* menuRefreshIdEnvironmentKey = "HEARTHMILL_MENU_REFRESH_ID";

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
    using RunResult = platform::ProcessRunner::Result;

    static constexpr double pollTimeout = 90;
    static constexpr double retryDelay = 5;
    static constexpr double menuOpenDebounce = 5;
    static constexpr double stalenessInterval = 15;
    static constexpr double installingRefresh = 5;

    struct Dependencies {
        EventLoop* loop = nullptr;
        Variant variant;
        std::string appVersion;
        std::unique_ptr<ClientLog> clientLog;
        UserDefaults* updateDefaults = nullptr; // none: nothing is stored
        std::shared_ptr<ActionRunner> actionRunner;
        std::function<std::optional<Located>()> locateCli;
        std::function<RunResult(const Located&, const MenuRun&)> runMenu;
        std::function<bool(std::int32_t)> isRunning;
        std::function<std::string()> newId;
        LoginItemOperations loginItem;
        MenuPresenter* presenter = nullptr;
    };

    // The real operations: discovery over this process's environment, the
    // process runner with the given limit, the process table.
    static std::function<std::optional<Located>()> defaultLocateCli(const Variant& variant);
    static std::function<RunResult(const Located&, const MenuRun&)>
    defaultRunMenu(double timeout = pollTimeout);

    static std::shared_ptr<AppDelegate> make(Dependencies dependencies);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Lifecycle.
    void applicationDidFinishLaunching(bool registerLoginItem = true);
    void applicationWillTerminate();

    // Scheduler.
    void refresh(PollTrigger trigger);
    void poll(PollTrigger trigger, std::optional<SnapshotSkip> skip);
    void pollNow(PollTrigger trigger, std::optional<SnapshotSkip> skip);
    void scheduleRefresh(double seconds);
    void watchDirectories(const std::vector<std::string>& paths);
    void requestSnapshotRefresh();
    AppMenuState currentState() const;
    void render();

    // The status menu's notifications.
    void menuWillOpen();
    void menuDidClose();

    // Actions from the menu.
    void perform(const MenuAction& action);
    // The "Launch at Login" entry.
    void toggleLaunchAtLogin();

    // The text "Copy Diagnostics" puts on the clipboard.
    std::string diagnosticsReport() const;

    // The menu content for a state (without showing it).
    MenuContent menuContent(const AppMenuState& state) const;

    // Called after every finished poll has been handled (tests, --print-menu).
    std::function<void()> onPollHandled;

    // Read-only views of the poll state.
    bool pollInFlight() const { return pollInFlight_; }
    std::optional<PollTrigger> queuedPollTrigger() const { return queuedPollTrigger_; }
    const std::optional<MenuPayload>& lastPayload() const { return lastPayload_; }
    std::optional<Instant> lastSuccessAt() const { return lastSuccessAt_; }
    std::int64_t consecutivePollFailures() const { return consecutivePollFailures_; }
    const std::optional<std::string>& lastFailureDetail() const { return lastFailureDetail_; }
    std::optional<bool> cliLocated() const { return cliLocated_; }
    const std::optional<Located>& located() const { return located_; }
    bool hasSnapshotSource() const { return snapshotSource_.has_value(); }
    const CliUpdatePresentation& updatePresentation() const { return updatePresentation_; }
    std::int64_t updateGeneration() const { return updateGeneration_; }
    std::optional<double> refreshInterval() const { return refreshInterval_; }
    const std::vector<std::string>& watchedPaths() const { return watchedPaths_; }
    std::size_t watcherCount() const { return watchers_.size(); }
    bool menuIsOpen() const { return menuIsOpen_; }
    const std::string& pollId() const { return pollId_; }
    const ClientLog& clientLog() const { return *clientLog_; }
    ClientLog& clientLog() { return *clientLog_; }
    ActionRunner& actionRunner() { return *actionRunner_; }
    const std::optional<MenuContent>& shownMenu() const { return shownMenu_; }
    int menuRebuilds() const { return menuRebuilds_; }

  private:
    explicit AppDelegate(Dependencies dependencies);

    struct SnapshotSource {
        SnapshotFiles files;
        SnapshotIdentity identity;
    };

    void runFirstLaunchLoginItem();
    void restoreUpdatePresentation();
    void installRunnerCallbacks();
    void handlePollResult(const std::optional<RunResult>& result, std::int64_t generation);
    std::pair<ClientDiagnostic, std::optional<CliRefreshReport>>
    handlePayloadText(const std::string& text, std::int64_t generation);
    void recordPollFailure(const std::string& message);
    void draw(const MenuSnapshot& snapshot, PollTrigger trigger, Instant now, double startedUptime);
    void rebuildMenu(const AppMenuState& state);
    void recordUpdatePersistenceFailure(std::string_view code);
    bool allowUpdateFailure() const;
    bool loginItemEnabled() const;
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

    std::optional<Located> located_;
    std::optional<bool> cliLocated_;
    std::optional<std::string> answeredCli_;
    std::optional<MenuPayload> lastPayload_;
    std::optional<Instant> lastSuccessAt_;
    std::optional<std::int64_t> lastContractMismatch_;
    std::int64_t consecutivePollFailures_ = 0;
    std::optional<std::string> lastFailureDetail_;
    std::optional<SnapshotSource> snapshotSource_;
    std::optional<std::pair<std::string, std::int64_t>> drawnSnapshot_;

    std::unique_ptr<TimerHandle> refreshTimer_;
    std::optional<double> refreshInterval_;
    std::unique_ptr<TimerHandle> stalenessTimer_;
    std::unique_ptr<TimerHandle> retryTimer_;
    std::vector<std::unique_ptr<DirectoryWatcher>> watchers_;
    std::vector<std::string> watchedPaths_;

    std::optional<AppMenuState> renderedState_;
    bool renderedLaunchAtLogin_ = false;
    std::optional<ActionRunState> renderedActionState_;
    CliUpdatePresentation renderedUpdatePresentation_;
    bool renderedLoggingFailure_ = false;
    bool launched_ = false;

    CliUpdatePresentation updatePresentation_;
    std::optional<MenuAction> updateAction_;
    std::int64_t updateGeneration_ = 0;
    bool menuIsOpen_ = false;

    std::optional<MenuContent> shownMenu_;
    int menuRebuilds_ = 0;
};

} // namespace hearthmill
