#pragma once

// Performs what a chosen menu entry asks: one CLI command at a time in the
// foreground or background, click reports on a serial queue, Terminal, URLs,
// files and the clipboard. Main thread only, except the workers it starts.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "controller/CliRun.hpp"
#include "controller/Completion.hpp"
#include "controller/EventLoop.hpp"
#include "core/ActionRunState.hpp"
#include "core/CliLocator.hpp"
#include "core/ClientDiagnostic.hpp"
#include "core/CommandResult.hpp"
#include "core/MenuModel.hpp"
#include "core/RunVerdict.hpp"

namespace hearthmill {

class ActionRunner : public std::enable_shared_from_this<ActionRunner> {
  public:
    using Located = CliLocator::Located;

    static constexpr double foregroundTimeout = 120;
    static constexpr double backgroundTimeout = 600;
    static constexpr double clickReportTimeout = 5;
    static constexpr std::size_t clickReportQueueLimit = 8;
    static constexpr double stopWaitSeconds = 3;

    static constexpr const char* cliMissingMessage =
        "Hearthmill CLI wasn't found. Reinstall it, then retry.";

    // Everything that reaches the outside world; the assembly gives the real
    // ones (realActionOperations) and tests give fakes.
    struct Operations {
        // A foreground or background command; stop() cancels a background one.
        std::function<CliRun(const Argv&, bool background)> prepareCommand;
        std::function<CommandResult(const Located&, const Argv&)> runClickReport;
        // Opens a terminal running the shell command line (the CLI's, with its
        // search path as PATH); nullopt when it started,
        // else an Apple Events style error code for the guidance text. Runs on
        // a worker: it may block while it watches the emulator start.
        std::function<std::optional<std::int64_t>(const std::string& commandLine)> openTerminal;
        // Replaces bringForward when set.
        std::function<bool(const std::string& tty, std::int32_t pid)> focusSession;
        std::function<void(const std::string& url)> openURL;
        std::function<void(const std::string& path)> openFile;
        std::function<void(const std::string& text)> copyText;
        // A modal alert: message text and informative text.
        std::function<void(const std::string& message, const std::string& informative)> showAlert;
        std::function<std::string()> newRequestId;
    };

    ActionRunner(EventLoop& loop, Operations operations);
    ~ActionRunner();
    ActionRunner(const ActionRunner&) = delete;
    ActionRunner& operator=(const ActionRunner&) = delete;

    std::optional<Located> located;
    std::function<void()> onRunFinished;
    std::function<std::string()> diagnostics;
    std::function<void(const ClientDiagnostic&, const std::string& requestId)> onDiagnostic;
    std::function<void()> onStateChanged;

    const std::optional<ActionRunState>& state() const { return state_; }

    void perform(const MenuAction& action);
    void stop();

    // Click-report operations waiting or running.
    std::size_t clickReportOperations() const;

    // Whether a focus request brought the agent forward. A Linux desktop
    // offers no dependable way to raise another program's window, so this
    // answers false and the caller's fallback opens a terminal instead.
    bool bringForward(const std::string& tty, std::int32_t appPid);
    void openTerminal(const Argv& argv);

  private:
    struct ClickQueue {
        mutable std::mutex lock;
        std::deque<std::pair<Located, Argv>> waiting;
        bool running = false;  // an operation is executing
        bool draining = false; // a worker owns the queue
    };

    bool isRunningState() const { return state_ && state_->isRunning(); }
    void setState(std::optional<ActionRunState> state);
    void runCli(const Argv& argv, const MenuAction& action, bool background);
    void finishRun(const MenuAction& action, const RunVerdict& verdict);
    void finishTerminalOpen(const std::string& command, std::optional<std::int64_t> error);
    void reportClick(const Argv& argv);
    void sendDiagnostic(const ClientDiagnostic& diagnostic);
    static void
    drainClickReports(const std::weak_ptr<ActionRunner>& weak, EventLoop* loop,
                      const std::shared_ptr<ClickQueue>& queue,
                      const std::function<CommandResult(const Located&, const Argv&)>& run);
    void openTerminalFor(const MenuVerb::Terminal& verb);
    void focusOrOpenTerminal(const MenuVerb::Focus& verb);
    void retryRun();
    void dismissRun();

    EventLoop& loop_;
    Operations operations_;
    std::optional<ActionRunState> state_;
    // Cancels the command that runs, if any.
    std::function<void()> stopRun_;
    std::shared_ptr<Completion> completion_;
    std::shared_ptr<ClickQueue> clickQueue_ = std::make_shared<ClickQueue>();
};

// "https://…", "mailto:…": a scheme, a colon and no white space or controls.
bool looksLikeUrl(const std::string& text);

} // namespace hearthmill
