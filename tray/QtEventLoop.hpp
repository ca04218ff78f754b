#pragma once

#include <QObject>

#include <memory>

#include "controller/EventLoop.hpp"

class QSocketNotifier;

namespace hearthmill {

namespace platform {
class DirectoryWatchSet;
}

// The app's EventLoop over the Qt main loop. Queued calls reach the main
// thread even while a menu is open; workers are plain threads, so a hung CLI
// never holds a pool slot or delays quitting.
class QtEventLoop final : public EventLoop {
  public:
    QtEventLoop();
    ~QtEventLoop() override;

    void postToMain(Task task) override;
    void runOnWorker(Task task, WorkerPriority priority) override;
    std::unique_ptr<TimerHandle> startTimer(double seconds, bool repeating, Task tick) override;
    Instant now() override;
    double uptime() override;
    std::unique_ptr<DirectoryEvents> openDirectoryEvents(const std::string& path,
                                                         Task onEvent) override;

  private:
    // Every watched directory shares one inotify instance. Declared first so
    // it outlives the notifier on its descriptor.
    std::shared_ptr<platform::DirectoryWatchSet> watches_;
    QObject context_;
    QSocketNotifier* watchNotifier_ = nullptr;
};

} // namespace hearthmill
