#pragma once

// Everything outside the process that the controller touches, as operations:
// the real ones for the app, fakes in tests (no CLI, files or processes).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/ActionRunner.hpp"
#include "controller/CliRun.hpp"
#include "core/CliLocator.hpp"
#include "core/MenuModel.hpp"
#include "core/Time.hpp"
#include "core/Variant.hpp"
#include "platform/RunStop.hpp"

namespace hearthmill {

// What one poll asks the CLI to do.
struct MenuRun {
    std::vector<std::string> arguments;
    std::string refreshId;
};

inline constexpr const char* menuRefreshIdEnvironmentKey = "HEARTHMILL_MENU_REFRESH_ID";

struct ControllerPlatform {
    using Located = CliLocator::Located;

    // Blocks: the poll job calls it on a worker, then runs the prepared menu
    // run there too. The app stops that run when it quits while it runs.
    std::function<std::optional<Located>()> locateCli;
    std::function<CliRun(const MenuRun&)> prepareMenu;
    std::function<bool(const std::string& path)> isExecutable;
    // The CLI file stamp of a path (none without a path or a file).
    std::function<std::optional<std::string>(const std::optional<std::string>& path)> cliFileStamp;

    // The snapshot channel, on the main thread. The snapshot file's bytes:
    // absent when it does not exist, empty when it cannot be read or is too
    // large to be a snapshot.
    std::function<std::optional<std::string>(const std::string& path)> readSnapshot;
    std::function<std::optional<Instant>(const std::string& path)> modifiedTime;
    std::function<bool(std::int32_t pid)> isRunning;
    // Whether the request was written.
    std::function<bool(const SnapshotFiles& files, Instant now)> writeOpenRequest;
    // After a large payload replaced the last one: frees what decoding left
    // resident, so the app's memory follows what it keeps.
    std::function<void()> releaseFreedMemory;
};

// Discovery over this process's environment, the process runner with the
// given limit, the file system and the process table. `quitStop`, when
// given, also stops every poll's child once requested: a signal handler can
// reach a poll running on its own thread through it.
ControllerPlatform realControllerPlatform(const Variant& variant, double pollTimeout,
                                          std::shared_ptr<platform::RunStop> quitStop = nullptr);

// The process runners and the platform's terminal launcher; the desktop
// operations (URL, file, clipboard, alert) and the request ids are left
// empty.
ActionRunner::Operations realActionOperations();

} // namespace hearthmill
