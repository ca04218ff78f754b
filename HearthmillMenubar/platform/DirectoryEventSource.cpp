/*
 * Turns inotify events on one directory into a yes-or-no answer that something changed. open()
 * sets up the descriptor and its watch; drain() empties the queue without looking at the events,
 * so a caller must examine the directory itself to learn what changed. Each object owns its
 * descriptor, and -1 marks one that was moved from.
 */
#include "DirectoryEventSource.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace hearthmill::platform {

std::optional<DirectoryEventSource> DirectoryEventSource::open(const std::string& path) {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    constexpr std::uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                   IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
    if (inotify_add_watch(fd, path.c_str(), mask) < 0) {
        ::close(fd);
        return std::nullopt;
    }
    return DirectoryEventSource(fd);
}

DirectoryEventSource::DirectoryEventSource(DirectoryEventSource&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

DirectoryEventSource& DirectoryEventSource::operator=(DirectoryEventSource&& other) noexcept {
    if (this != &other) {
        // Overwriting fd_ without this close would leak the old descriptor and its watch.
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

DirectoryEventSource::~DirectoryEventSource() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool DirectoryEventSource::drain() {
    bool any = false;
    // inotify fails a read whose buffer cannot hold the next event; the longest name needs 16 +
    // 256 bytes.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return any;
    }
}

} // namespace hearthmill::platform
