/*
 * Turns one directory's raw events into a debounced callback through a single timer. The lambdas
 * hold the shared state weakly, since it owns the timer and the watch that hold them; strong
 * pointers would form a cycle.
 */
#include "controller/EventLoop.hpp"

namespace hearthmill {

struct DirectoryWatcher::Shared {
    EventLoop* loop = nullptr;
    Task onChange;
    std::unique_ptr<TimerHandle> debounce;
    std::unique_ptr<DirectoryEvents> events;
};

std::unique_ptr<DirectoryWatcher> DirectoryWatcher::open(EventLoop& loop, const std::string& path,
                                                         Task onChange) {
    auto shared = std::make_shared<Shared>();
    shared->loop = &loop;
    shared->onChange = std::move(onChange);
    std::weak_ptr<Shared> weak = shared;
    shared->events = loop.openDirectoryEvents(path, [weak] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // Every event restarts the delay, so a burst of writes gives one call.
        if (self->debounce && self->debounce->restart()) {
            return;
        }
        // Reached on the first event or when restart fails; assigning drops the old handle, which
        // stops its timer. Events at 0, 0.05 and 0.08 s give one call at 0.18 s.
        self->debounce = self->loop->startTimer(debounceSeconds, false, [weak] {
            auto inner = weak.lock();
            if (!inner) {
                return;
            }
            Task callback = inner->onChange;
            if (callback) {
                callback();
            }
        });
    });
    if (!shared->events) {
        return nullptr;
    }
    return std::unique_ptr<DirectoryWatcher>(new DirectoryWatcher(std::move(shared)));
}

DirectoryWatcher::DirectoryWatcher(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

bool DirectoryWatcher::active() const {
    return shared_ && shared_->events && shared_->events->active();
}

DirectoryWatcher::~DirectoryWatcher() {
    if (shared_) {
        // A running callback may still hold the state, so both are dropped here rather than left
        // to its release.
        shared_->debounce.reset();
        shared_->events.reset();
    }
}

} // namespace hearthmill
