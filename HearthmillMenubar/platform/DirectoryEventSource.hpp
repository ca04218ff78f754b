#pragma once

#include <optional>
#include <string>

namespace hearthmill::platform {

// Write events of one directory (entries created, removed, renamed or
// written) through inotify. The descriptor is non-blocking and close-on-exec;
// the owner polls it and calls drain() when it is readable.
class DirectoryEventSource {
  public:
    // nullopt when the path cannot be watched (missing, no permission, ...).
    static std::optional<DirectoryEventSource> open(const std::string& path);

    DirectoryEventSource(DirectoryEventSource&& other) noexcept;
    DirectoryEventSource& operator=(DirectoryEventSource&& other) noexcept;
    DirectoryEventSource(const DirectoryEventSource&) = delete;
    DirectoryEventSource& operator=(const DirectoryEventSource&) = delete;
    ~DirectoryEventSource();

    int fd() const { return fd_; }

    // Reads every queued event; true when at least one arrived.
    bool drain();

  private:
    explicit DirectoryEventSource(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace hearthmill::platform
