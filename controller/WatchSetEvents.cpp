/*
 * Gives each directory subscription an owner: the handle removes its subscription when it is
 * destroyed, and holds the watch set only weakly, so either may go first.
 */
#include "controller/WatchSetEvents.hpp"

namespace hearthmill {

namespace {

class WatchSetEvents final : public DirectoryEvents {
  public:
    WatchSetEvents(std::weak_ptr<platform::DirectoryWatchSet> watches,
                   platform::DirectoryWatchSet::Subscription subscription)
        : watches_(std::move(watches)), subscription_(subscription) {}
    ~WatchSetEvents() override {
        if (auto watches = watches_.lock()) {
            watches->remove(subscription_);
        }
    }
    bool active() const override {
        // Locking keeps the set alive until watching() has answered; once the set is gone, the
        // handle is inactive.
        const auto watches = watches_.lock();
        return watches && watches->watching(subscription_);
    }
    WatchSetEvents(const WatchSetEvents&) = delete;
    WatchSetEvents& operator=(const WatchSetEvents&) = delete;

  private:
    std::weak_ptr<platform::DirectoryWatchSet> watches_;
    platform::DirectoryWatchSet::Subscription subscription_;
};

} // namespace

std::unique_ptr<DirectoryEvents>
subscribeDirectoryEvents(const std::shared_ptr<platform::DirectoryWatchSet>& watches,
                         const std::string& path, Task onEvent) {
    const auto subscription = watches->add(path, std::move(onEvent));
    // Without a subscription there is nothing to remove later, so no handle is made.
    if (!subscription) {
        return nullptr;
    }
    return std::make_unique<WatchSetEvents>(watches, *subscription);
}

} // namespace hearthmill
