#pragma once

// Everything outside the process that the controller touches, as operations:
// the real ones for the app, fakes in tests (no CLI, files or processes).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/CliLocator.hpp"
#include "core/CommandResult.hpp"
#include "core/MenuModel.hpp"
#include "core/Time.hpp"
#include "core/Variant.hpp"
#include "platform/RunStop.hpp"

namespace hearthmill {

// What one poll asks the CLI to do.
struct MenuRun {
    std::vector<std::string> arguments;
    std::string refreshId;
    // Requested when the app quits while the poll runs.
    std::shared_ptr<platform::RunStop> stop;
};

inline constexpr const char* menuRefreshIdEnvironmentKey = "HEARTHMILL_MENU_REFRESH_ID";

struct ControllerPlatform {
    using Located = CliLocator::Located;

    // Both may block: the poll job calls them on a worker.
    std::function<std::optional<Located>()> locateCli;
    std::function<CommandResult(const Located&, const MenuRun&)> runMenu;
    std::function<bool(const std::string& path)> isExecutable;
    // The CLI file stamp of a path (none without a path or a file).
    std::function<std::optional<std::string>(const std::optional<std::string>& path)> cliFileStamp;

    // The snapshot channel, on the main thread. The snapshot file's bytes:
    // absent when it does not exist, empty when it cannot be read or is too
    // large to be a snapshot.
    std::function<std::optional<std::string>(const std::string& path)> readSnapshot;
    std::function<std::optional<Instant>(const std::string& path)> modifiedTime;
    std::function<bool(std::int32_t pid)> isRunning;
    std::function<void(const SnapshotFiles& files, Instant now)> writeOpenRequest;
};

// Discovery over this process's environment, the process runner with the
// given limit, the file system and the process table.
ControllerPlatform realControllerPlatform(const Variant& variant, double pollTimeout);

} // namespace hearthmill
