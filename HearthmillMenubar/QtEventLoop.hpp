#pragma once

#include <QObject>

#include "EventLoop.hpp"

namespace hearthmill {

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
    QObject context_;
};

} // namespace hearthmill
