#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "controller/EventLoop.hpp"
#include "tests/support/ChildProbe.hpp"
#include "tests/support/TemporaryFolder.hpp"
#include "tray/QtEventLoop.hpp"

namespace hearthmill {
namespace {

// Spins the Qt loop until `done` or the timeout.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so a result that arrives in the last round still
    // counts as success.
    while (!done()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

TEST(QtEventLoop, WorkerResultComesBackOnTheMainThread) {
    QtEventLoop loop;
    const auto mainThread = std::this_thread::get_id();
    // Atomic because the worker thread writes it while the test thread exists. `delivered` and
    // `deliveredOn` can be plain, as the posted callback writes them on the same thread that reads
    // them.
    std::atomic<bool> ranOffMain{false};
    bool delivered = false;
    std::thread::id deliveredOn;
    loop.runOnWorker(
        [&] {
            ranOffMain = std::this_thread::get_id() != mainThread;
            loop.postToMain([&] {
                delivered = true;
                deliveredOn = std::this_thread::get_id();
            });
        },
        WorkerPriority::utility);
    ASSERT_TRUE(spinUntil([&] { return delivered; }));
    EXPECT_TRUE(ranOffMain);
    EXPECT_EQ(deliveredOn, mainThread);
}

TEST(QtEventLoop, OneShotFiresOnceAndRepeatingUntilDroppedEvenFromItsOwnTick) {
    QtEventLoop loop;
    int once = 0;
    int repeats = 0;
    auto single = loop.startTimer(0.01, false, [&] { ++once; });
    // Declared ahead of the assignment so that the callback can capture the handle and drop it
    // from inside its own third tick.
    std::unique_ptr<TimerHandle> repeating;
    repeating = loop.startTimer(0.01, true, [&] {
        if (++repeats == 3) {
            repeating.reset();
        }
    });
    ASSERT_TRUE(spinUntil([&] { return repeats >= 3 && once >= 1; }));
    // Another 100 ms of pumping gives a one-shot that fires twice, or a dropped timer that ticks
    // on, time to spoil the exact counts below.
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(repeats, 3);
}

// A debounce replaces its pending timer at every event, from another
// timer's tick or its own; the replaced one never fires.
TEST(QtEventLoop, TimersReplacedFromAnotherTickOrTheirOwnNeverFireAgain) {
    QtEventLoop loop;
    int stale = 0;
    int fired = 0;
    int ticks = 0;
    std::unique_ptr<TimerHandle> pending;
    std::unique_ptr<TimerHandle> driver;
    driver = loop.startTimer(0.005, true, [&] {
        ++ticks;
        pending = loop.startTimer(ticks < 5 ? 10.0 : 0.005, false, [&] {
            ++fired;
            // Replaced inside its own tick.
            pending = loop.startTimer(10.0, false, [&] { ++stale; });
        });
        if (ticks == 5) {
            driver.reset();
        }
    });
    ASSERT_TRUE(spinUntil([&] { return fired == 1; }));
    spinUntil([] { return false; }, 100);
    pending.reset();
    EXPECT_EQ(ticks, 5);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(stale, 0);
}

// A debounce restarts its timer rather than making another: the tick moves
// a whole period past the restart, and a one-shot that fired arms again.
TEST(QtEventLoop, ARestartedTimerFiresOnceAWholePeriodAfterTheRestart) {
    QtEventLoop loop;
    int fired = 0;
    QElapsedTimer sinceRestart;
    qint64 firedAfter = -1;
    auto timer = loop.startTimer(0.15, false, [&] {
        ++fired;
        firedAfter = sinceRestart.elapsed();
    });
    spinUntil([] { return false; }, 100);
    ASSERT_TRUE(timer->restart());
    sinceRestart.start();
    ASSERT_TRUE(spinUntil([&] { return fired == 1; }));
    EXPECT_GE(firedAfter, 140);
    spinUntil([] { return false; }, 250);
    EXPECT_EQ(fired, 1);

    ASSERT_TRUE(timer->restart());
    ASSERT_TRUE(spinUntil([&] { return fired == 2; }));
    timer->cancel();
    EXPECT_FALSE(timer->restart());
}

TEST(QtEventLoop, RealDirectoryWritesAreDebouncedIntoOneChange) {
    testing::TemporaryFolder dir;
    QtEventLoop loop;
    int changes = 0;
    auto watcher = DirectoryWatcher::open(loop, dir.path().string(), [&] { ++changes; });
    ASSERT_NE(watcher, nullptr);
    for (int i = 0; i < 5; ++i) {
        std::ofstream(dir.file("f" + std::to_string(i))) << "x";
    }
    ASSERT_TRUE(spinUntil([&] { return changes > 0; }));
    spinUntil([] { return false; }, 300);
    // Five writes in a burst: far fewer callbacks than writes (one unless
    // the machine stalls the burst past the delay).
    EXPECT_LE(changes, 2);
}

// Watchers share the loop's one inotify instance, and a file being written
// in a watched directory is no change to it.
TEST(QtEventLoop, WatchersShareOneDescriptorAndHearOnlyEntryChanges) {
    testing::TemporaryFolder dir;
    std::ofstream(dir.file("transcript")) << "start\n";
    QtEventLoop loop;
    // Counted after the loop exists but before the first watcher, so the one extra descriptor
    // allowed below covers what the first watcher may open; 300 separate instances would exceed it
    // by far.
    const std::size_t before = testing::openDescriptorCount();
    int changes = 0;
    std::vector<std::unique_ptr<DirectoryWatcher>> watchers;
    for (int i = 0; i < 300; ++i) {
        watchers.push_back(DirectoryWatcher::open(loop, dir.path().string(), [&] { ++changes; }));
        ASSERT_NE(watchers.back(), nullptr) << i;
    }
    EXPECT_LE(testing::openDescriptorCount(), before + 1);

    for (int i = 0; i < 10; ++i) {
        std::ofstream(dir.file("transcript"), std::ios::app) << "line\n";
    }
    spinUntil([] { return false; }, 300);
    EXPECT_EQ(changes, 0);

    std::ofstream(dir.file("new")) << "x";
    // All 300 watchers share one counter, so a single new file has to raise it by one for each
    // watcher.
    ASSERT_TRUE(spinUntil([&] { return changes >= 300; }));
}

TEST(QtEventLoop, MissingDirectoryGivesNoWatcher) {
    QtEventLoop loop;
    EXPECT_EQ(DirectoryWatcher::open(loop, "/nonexistent/hearthmill-test", [] {}), nullptr);
}

} // namespace
} // namespace hearthmill
