#pragma once

// The directory events of both event loops, over the app's one watch set:
// each handle is a subscription, ended when the handle goes (or already
// ended with the set).

#include <memory>
#include <string>

#include "controller/EventLoop.hpp"
#include "platform/DirectoryWatchSet.hpp"

namespace hearthmill {

// Null when the path cannot be watched.
std::unique_ptr<DirectoryEvents>
subscribeDirectoryEvents(const std::shared_ptr<platform::DirectoryWatchSet>& watches,
                         const std::string& path, Task onEvent);

} // namespace hearthmill
