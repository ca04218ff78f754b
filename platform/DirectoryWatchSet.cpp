#include "platform/DirectoryWatchSet.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/SystemLog.hpp"

namespace hearthmill::platform {

namespace {

// Entry changes only: a transcript being appended to must not run the CLI
// at every write.
constexpr std::uint32_t entryChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// What the queued events say, by watch descriptor.
struct PendingEvents {
    std::set<int> changed;
    std::set<int> gone;
    bool overflowed = false;
};

void note(const inotify_event& event, PendingEvents& pending) {
    // Tested first because an overflow event carries wd -1 and belongs to no directory.
    if (event.mask & IN_Q_OVERFLOW) {
        pending.overflowed = true;
    } else if (event.mask & IN_IGNORED) {
        pending.gone.insert(event.wd);
    } else {
        pending.changed.insert(event.wd);
    }
}

// Reads every queued event, without blocking.
PendingEvents readPendingEvents(int fd) {
    PendingEvents pending;
    alignas(inotify_event) char buffer[16384];
    // A read hands over every queued event that fits; one that leaves room
    // for the largest event emptied the queue, and no read more is needed.
    constexpr ssize_t room = sizeof buffer - (sizeof(inotify_event) + NAME_MAX + 1);
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return pending;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event event{};
            std::memcpy(&event, buffer + at, sizeof event);
            at += static_cast<ssize_t>(sizeof event + event.len);
            note(event, pending);
        }
        if (n <= room) {
            return pending;
        }
    }
}

} // namespace

DirectoryWatchSet::DirectoryWatchSet(std::size_t maxDirectories, Writer systemLog)
    : maxDirectories_(maxDirectories), systemLog_(std::move(systemLog)) {
    if (!systemLog_) {
        systemLog_ = [](std::string_view message) { writeSystemLog(message); };
    }
}

DirectoryWatchSet::~DirectoryWatchSet() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool DirectoryWatchSet::ensureInstance() {
    if (fd_ < 0) {
        // Tried again at the next add when descriptors or instances ran out.
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    return fd_ >= 0;
}

std::optional<DirectoryWatchSet::Subscription> DirectoryWatchSet::add(const std::string& path,
                                                                      Callback onEvent) {
    struct stat st {};
    // stat follows symbolic links, so two spellings of one directory give the same device and
    // inode and find the same watch below.
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    int wd = -1;
    for (const auto& [watch, directory] : directories_) {
        if (directory.device == st.st_dev && directory.inode == st.st_ino) {
            wd = watch;
            break;
        }
    }
    if (wd < 0) {
        // The bound applies to directories not watched yet; another subscriber to a known one is
        // accepted even when the set is full.
        if (directories_.size() >= maxDirectories_) {
            if (!toldBound_) {
                toldBound_ = true;
                systemLog_("watching only the first " + std::to_string(maxDirectories_) +
                           " directories the menu names");
            }
            return std::nullopt;
        }
        if (!ensureInstance()) {
            return std::nullopt;
        }
        wd = inotify_add_watch(fd_, path.c_str(), entryChanges);
        if (wd < 0) {
            return std::nullopt; // ENOSPC, EACCES, ...: this path only
        }
        auto& directory = directories_[wd];
        // inotify returns the existing descriptor when the path now leads to an inode already
        // watched; such an entry has subscribers and keeps its recorded identity.
        if (directory.subscribers.empty()) {
            // Identified by what the watch is on, should the path have moved
            // between the stat and the watch.
            struct stat watched {};
            if (::stat(path.c_str(), &watched) == 0) {
                st = watched;
            }
            directory.device = st.st_dev;
            directory.inode = st.st_ino;
        }
    }
    const Subscription id = nextSubscription_++;
    directories_[wd].subscribers.insert(id);
    subscriptions_.emplace(id, std::make_pair(wd, std::move(onEvent)));
    return id;
}

void DirectoryWatchSet::remove(Subscription subscription) {
    const auto found = subscriptions_.find(subscription);
    if (found == subscriptions_.end()) {
        return;
    }
    const int wd = found->second.first;
    subscriptions_.erase(found);
    const auto directory = directories_.find(wd);
    if (directory == directories_.end()) {
        return; // the directory went away already
    }
    directory->second.subscribers.erase(subscription);
    if (directory->second.subscribers.empty()) {
        // The kernel answers this with an IN_IGNORED event for wd, for which dispatch then finds
        // nothing left to erase.
        inotify_rm_watch(fd_, wd);
        directories_.erase(directory);
    }
}

bool DirectoryWatchSet::watching(Subscription subscription) const {
    const auto found = subscriptions_.find(subscription);
    return found != subscriptions_.end() && found->second.first >= 0;
}

void DirectoryWatchSet::dispatch() {
    if (fd_ < 0) {
        return;
    }
    const PendingEvents pending = readPendingEvents(fd_);
    // Ids are collected before any callback runs, since callbacks may alter the map, and before
    // the loop below resets descriptors, so a deleted directory's subscribers still hear of its
    // deletion.
    std::vector<Subscription> due;
    for (const auto& [id, subscription] : subscriptions_) {
        if (pending.overflowed || pending.changed.contains(subscription.first)) {
            due.push_back(id);
        }
    }
    // A directory that is gone (its removal was reported) frees its slot;
    // its subscribers stay, hearing nothing more, until released.
    for (const int wd : pending.gone) {
        directories_.erase(wd);
        for (auto& [id, subscription] : subscriptions_) {
            if (subscription.first == wd) {
                subscription.first = -1;
            }
        }
    }
    for (const Subscription id : due) {
        const auto found = subscriptions_.find(id);
        if (found == subscriptions_.end()) {
            continue; // removed by an earlier callback
        }
        // A copy, so a callback that removes its own subscription does not destroy the function
        // while it runs.
        Callback callback = found->second.second;
        if (callback) {
            callback();
        }
    }
}

} // namespace hearthmill::platform
