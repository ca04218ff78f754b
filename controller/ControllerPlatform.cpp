#include "controller/ControllerPlatform.hpp"

#include "platform/FileSystem.hpp"
#include "platform/LocatorEnvironment.hpp"
#include "platform/OpenRequest.hpp"
#include "platform/ProcessLiveness.hpp"
#include "platform/ProcessRunner.hpp"

namespace hearthmill {

ControllerPlatform realControllerPlatform(const Variant& variant, double pollTimeout) {
    ControllerPlatform p;
    p.locateCli = [variant] {
        return CliLocator::locate(platform::realLocatorEnvironment(), variant);
    };
    p.runMenu = [pollTimeout](const CliLocator::Located& located, const MenuRun& run) {
        return platform::ProcessRunner::run(
            located.cliPath, run.arguments, located.searchPath, pollTimeout,
            {{menuRefreshIdEnvironmentKey, run.refreshId}}, run.stop.get());
    };
    p.isExecutable = [](const std::string& path) { return platform::isExecutableFile(path); };
    p.cliFileStamp = [](const std::optional<std::string>& path) {
        return platform::cliFileStamp(path);
    };
    p.readSnapshot = [](const std::string& path) { return platform::snapshotFileData(path); };
    p.modifiedTime = [](const std::string& path) { return platform::modificationTime(path); };
    p.isRunning = [](std::int32_t pid) { return platform::processIsRunning(pid); };
    p.writeOpenRequest = [](const SnapshotFiles& files, Instant now) {
        platform::writeOpenRequest(files, now);
    };
    return p;
}

} // namespace hearthmill
