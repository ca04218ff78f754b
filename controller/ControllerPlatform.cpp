/*
 * Binds the controller's operations to the real platform. Members are small lambdas that call a
 * platform function when invoked, so building the struct starts no process. Stoppable commands are
 * prepared first and run later: the CliRun's run blocks in a process runner, while stop, called
 * from another thread, raises a flag they share.
 */
#include "controller/ControllerPlatform.hpp"

#include <memory>
#include <utility>

#include "platform/BackgroundProcessRunner.hpp"
#include "platform/FileSystem.hpp"
#include "platform/LocatorEnvironment.hpp"
#include "platform/MemoryRelease.hpp"
#include "platform/OpenRequest.hpp"
#include "platform/ProcessLiveness.hpp"
#include "platform/ProcessRunner.hpp"
#include "platform/RunCancellation.hpp"
#include "platform/RunStop.hpp"
#include "platform/TerminalLauncher.hpp"

namespace hearthmill {

namespace {

using Located = CliLocator::Located;

// A run over one of the platform's stop flags (RunStop, RunCancellation).
template <class Stop, class Run> CliRun stoppable(std::shared_ptr<Stop> stop, Run run) {
    // The three functions hold the same flag, so it lives until the last of them is gone, and a
    // stop asked before run starts is still set when it does.
    CliRun job;
    job.run = [stop, run = std::move(run)](const Located& cli) { return run(cli, *stop); };
    job.stop = [stop] { stop->request(); };
    job.stopRequested = [stop] { return stop->requested(); };
    return job;
}

} // namespace

ControllerPlatform realControllerPlatform(const Variant& variant, double pollTimeout,
                                          std::shared_ptr<platform::RunStop> quitStop) {
    ControllerPlatform p;
    // The variant is copied in because the function can outlive the caller's reference; the
    // environment is fetched anew at each call.
    p.locateCli = [variant] {
        return CliLocator::locate(platform::realLocatorEnvironment(), variant);
    };
    p.prepareMenu = [pollTimeout, quitStop = std::move(quitStop)](const MenuRun& menu) {
        // With quitStop, all polls share that one flag, so a request reaches the current poll and
        // stays set for later ones. Without it each poll gets its own, and stopping one leaves the
        // next untouched.
        return stoppable(quitStop ? quitStop : std::make_shared<platform::RunStop>(),
                         [pollTimeout, menu](const Located& cli, const platform::RunStop& stop) {
                             return platform::ProcessRunner::run(
                                 cli.cliPath, menu.arguments, cli.searchPath, pollTimeout,
                                 {{menuRefreshIdEnvironmentKey, menu.refreshId}}, &stop);
                         });
    };
    p.isExecutable = [](const std::string& path) { return platform::isExecutableFile(path); };
    p.cliFileStamp = [](const std::optional<std::string>& path) {
        return platform::cliFileStamp(path);
    };
    p.readSnapshot = [](const std::string& path) { return platform::snapshotFileData(path); };
    p.modifiedTime = [](const std::string& path) { return platform::modificationTime(path); };
    p.isRunning = [](std::int32_t pid) { return platform::processIsRunning(pid); };
    p.writeOpenRequest = [](const SnapshotFiles& files, Instant now) {
        return platform::writeOpenRequest(files, now);
    };
    p.releaseFreedMemory = [] { platform::releaseFreedMemory(); };
    return p;
}

ActionRunner::Operations realActionOperations() {
    ActionRunner::Operations ops;
    // Only a background command is cancelled; a foreground one ends within
    // its limit.
    ops.prepareCommand = [](const Argv& argv, bool background) {
        return stoppable(
            std::make_shared<platform::RunCancellation>(),
            [argv, background](const Located& cli, const platform::RunCancellation& token) {
                if (background) {
                    return platform::BackgroundProcessRunner::run(
                        cli.cliPath, argv, cli.searchPath, ActionRunner::backgroundTimeout, token);
                }
                // The token is not passed on here: stop still turns stopRequested true, but the
                // child runs until it ends or reaches foregroundTimeout.
                return platform::ProcessRunner::run(cli.cliPath, argv, cli.searchPath,
                                                    ActionRunner::foregroundTimeout, {});
            });
    };
    ops.runClickReport = [](const Located& cli, const Argv& argv) {
        return platform::ProcessRunner::run(cli.cliPath, argv, cli.searchPath,
                                            ActionRunner::clickReportTimeout, {});
    };
    ops.openTerminal = [](const std::string& commandLine) -> std::optional<std::int64_t> {
        // Tests whether a code is present, not its value: 0 comes back as 0.
        if (auto code = platform::TerminalLauncher::open(commandLine)) {
            return *code;
        }
        return std::nullopt;
    };
    return ops;
}

} // namespace hearthmill
