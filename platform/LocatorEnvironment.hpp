#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/CliLocator.hpp"
#include "core/Variant.hpp"
#include "platform/HomeDirectory.hpp"

namespace hearthmill::platform {

// The locator's environment over the real disk, for the given home and
// override path.
CliLocator::Environment realLocatorEnvironment(std::string home,
                                               std::optional<std::string> explicitPath);

// The same for this process: its home, HEARTHMILL_CLI_PATH (whatever its
// value, when set), PNPM_HOME and PATH.
CliLocator::Environment realLocatorEnvironment();

// The resolved path "@" the modification time in seconds since 1970, so a
// reinstalled, updated or relinked CLI reads differently. None without a path
// or when the file's attributes cannot be read.
std::optional<std::string> cliFileStamp(const std::optional<std::string>& path);

// cliFileStamp for a path asked about again and again (each refresh asks):
// the resolved path is kept while nothing changes in the folders its
// resolution looked in, which an inotify instance of its own (never polled,
// so it wakes nobody) reports; the file's attributes are read every time.
// Where the folders cannot be watched it resolves every time. Thread-safe.
class CliFileStamps {
  public:
    CliFileStamps() = default;
    ~CliFileStamps();
    CliFileStamps(const CliFileStamps&) = delete;
    CliFileStamps& operator=(const CliFileStamps&) = delete;

    std::optional<std::string> stamp(const std::optional<std::string>& path);

  private:
    bool stillResolved();
    void forget();
    // False when the folders cannot be watched (or the walk does not end
    // where realpath does).
    bool keep(const std::string& path, const std::string& resolved);

    std::mutex mutex_;
    int fd_ = -1;
    std::string path_;
    std::optional<std::string> resolved_;
    // By watch descriptor: the names looked up in that folder.
    std::map<int, std::set<std::string>> lookups_;
    // The path and resolution that could not be watched, last.
    std::string unwatchable_;
};

// The variant from this process's environment and the build's settings.
Variant detectVariant();

} // namespace hearthmill::platform
