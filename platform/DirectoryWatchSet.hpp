#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace hearthmill::platform {

// Entry changes in watched directories (created, removed, moved in or out,
// renamed, and the directory's own removal or move; not writes to the files
// in it), through one inotify instance for the whole app: one watch per
// distinct directory however many paths name it, and at most
// `maxDirectories` directories, so a payload cannot use up the user's
// descriptors or inotify instances. The owner polls fd() and calls
// dispatch() when it is readable. One thread (the main thread) uses it.
class DirectoryWatchSet {
  public:
    using Callback = std::function<void()>;
    using Writer = std::function<void(std::string_view)>;
    using Subscription = std::uint64_t;

    static constexpr std::size_t defaultMaxDirectories = 256;

    // `systemLog` (default: the system log) hears once that the bound was met.
    explicit DirectoryWatchSet(std::size_t maxDirectories = defaultMaxDirectories,
                               Writer systemLog = {});
    ~DirectoryWatchSet();
    DirectoryWatchSet(const DirectoryWatchSet&) = delete;
    DirectoryWatchSet& operator=(const DirectoryWatchSet&) = delete;

    // The inotify descriptor (non-blocking, close-on-exec); -1 until a first
    // watch was added. It never changes once made.
    int fd() const { return fd_; }

    // `onEvent` runs from dispatch() after entry changes in the directory at
    // `path`. None when the path cannot be watched: missing, no permission,
    // the bound met, or the kernel's limits; nothing else is affected.
    std::optional<Subscription> add(const std::string& path, Callback onEvent);
    void remove(Subscription subscription);
    // False once the subscription's directory was removed or moved away.
    bool watching(Subscription subscription) const;

    // Reads every queued event, then calls once each the callbacks of the
    // directories that had one (all of them when the kernel's queue
    // overflowed). Callbacks may add and remove subscriptions.
    void dispatch();

    // Distinct directories watched now.
    std::size_t watchedDirectories() const { return directories_.size(); }

  private:
    struct Directory {
        dev_t device = 0;
        ino_t inode = 0;
        std::set<Subscription> subscribers;
    };

    bool ensureInstance();

    std::size_t maxDirectories_;
    Writer systemLog_;
    bool toldBound_ = false;
    int fd_ = -1;
    Subscription nextSubscription_ = 1;
    std::map<int, Directory> directories_; // by watch descriptor
    std::map<Subscription, std::pair<int, Callback>> subscriptions_;
};

} // namespace hearthmill::platform
